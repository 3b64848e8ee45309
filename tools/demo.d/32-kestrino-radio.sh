# kestrino's radio commands on a simulated board: the FM driver with two
# stations (one too weak to count), the Bluetooth stack reporting a handset
# twice, the fake supplicant with three access points and the GPS receiver
# with four satellites. The PC side opens, polls and closes each radio with
# separate commands; the FM seek check's result is read back with command 3.
set -eu
build=$1
dir=$2/kestrino-radio
devsim=$build/sim/devsim
agent=$build/kestrino/kestrino
# Bluetooth waits whole seconds for its adapter, Wi-Fi 2 s and 3 s.
$devsim init --clock-scale 20 "$dir" >/dev/null
cp "$build/sim/hal/lights/lights.default.so" "$dir/vendor/lib/hw/lights.default.so"
$devsim audio "$dir" fm "station 900 110" "station 1017 78" >/dev/null
$devsim hal "$dir" bluetooth 'rssi=-58' \
  'device=5C:F3:70:11:22:33 reference handset' \
  'device=5C:F3:70:11:22:33 reference handset' >/dev/null
$devsim wifi "$dir" \
  'SCAN_RESULTS => bssid / frequency / signal level / flags / ssid\n02:1a:11:f0:00:01\t2437\t-41\t[WPA2-PSK-CCMP][ESS]\tline-a\n02:1a:11:f0:00:02\t5180\t-55\t[ESS]\tline-b\n02:1a:11:f0:00:03\t2462\t-70\t[ESS]\tline-c\n' >/dev/null
$devsim hal "$dir" gps 'sv=33.5,36,29,41' >/dev/null

server_out=$2/kestrino-radio-pclink.out
$devsim pclink "$dir" --timeout 60 > "$server_out" 2>&1 &
server=$!
i=0
until grep -q "serving" "$server_out" 2>/dev/null; do
  i=$((i + 1))
  [ $i -lt 100 ] || { echo "pclink server did not start"; cat "$server_out"; exit 1; }
  sleep 0.1
done
$devsim run "$dir" --timeout 60 -- "$agent" > "$2/kestrino-radio-agent.out" 2>&1 &
agent_run=$!
finish() {
  kill "$agent_run" 2>/dev/null || true
  $devsim pclink "$dir" stop 2>/dev/null || kill "$server" 2>/dev/null || true
  wait "$agent_run" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  $devsim stop "$dir"
}
trap finish EXIT
send() {
  echo "\$ devsim pclink DIR send $*"
  $devsim pclink "$dir" send "$@" --timeout 20
}
wait_log() {
  tries=0
  until $devsim log "$dir" | grep -q "$1"; do
    tries=$((tries + 1))
    [ $tries -lt 500 ] || { echo "no \"$1\" in the log"; exit 1; }
    sleep 0.02
  done
}

echo "--- FM (13): play 101.7 MHz, its strength; close; the seek check from 87.5 MHz"
send 13 0103f9
send 13 02
send 13 20
send 3 15
echo "--- the FM driver's requests"
sed 's/^/  /' "$dir/dev/sim/fm.calls"
echo "--- Bluetooth (15): open, open again (fails), discover, first device, with strength"
send 15 01
send 15 01
send 15 02
wait_log "BT_DISCOVERY_STOPPED"
send 15 02
send 15 03
send 15 05
send 15 04
echo "--- Wi-Fi (16): open, scan, addresses, addresses and levels, close"
send 16 01
send 16 02
send 16 03
send 16 05
send 16 04
echo "--- GNSS (22): open, start, satellites, C/N0 list, close"
send 22 01
send 22 02
wait_log "prn: 4"
send 22 03
send 22 05
send 22 04
