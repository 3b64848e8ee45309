# quarrybench's board sequence with the simulated radios: the Wi-Fi chip
# (driver module, a fake supplicant that init starts, two access points on
# both bands), the Bluetooth stack (one handset reported twice) and the GPS
# receiver (satellites coming in). The sequence starts the receiver and the
# scans in the background and its multi report judges all three; the
# supplicant's requests, the stack's calls and the board file follow.
set -eu
. "$(dirname "$0")/../demo.lib.sh"
build=$1
dir=$2/quarrybench-radio
devsim=$build/sim/devsim
prog=$build/quarrybench/quarrybench
# The scan waits 2 s and 3 s, the discovery pauses 1 s.
$devsim init --clock-scale 20 "$dir" >/dev/null
$devsim input "$dir" >/dev/null
# Supported: Bluetooth (21), Wi-Fi (22) and GPS (23).
conf=$dir/vendor/etc/PCBA.conf
qb_cases "$conf" 21 22 23
printf 'key\tPower\t116\n' >> "$conf"
$devsim wifi "$dir" \
  'GET_CAPABILITY channels => Mode[B] Channels: 1 6 11\nMode[A] Channels: 36 40 44' \
  'SCAN_RESULTS => bssid / frequency / signal level / flags / ssid\n02:1a:11:f0:00:01\t2437\t-41\t[WPA2-PSK-CCMP][ESS]\tline-2g\n02:1a:11:f0:00:02\t5180\t-55\t[WPA2-PSK-CCMP][ESS]\tline-5g\n'
$devsim hal "$dir" bluetooth \
  'device=5C:F3:70:11:22:33 reference handset' \
  'device=5C:F3:70:11:22:33 reference handset'
$devsim hal "$dir" gps 'sv=22' 'sv=28,31' 'sv=33,36,29,30,27'

$devsim run "$dir" --timeout 60 -- "$prog" > "$2/quarrybench-radio.out" 2>&1 &
pid=$!
cursor=0

echo "--- \"> Board Auto Test\": the radios are judged on the multi report"
operate "root_menu_loop: mmitest waite key=>volumeup" \
        "test_gps_pretest: pretest" \
        "ui_handle_button: mmitest waite key"
$devsim screenshot "$dir" "$2/quarrybench-radio.png"
echo "--- the multi report; capture $2/quarrybench-radio.png"
operate "=>back" "write_bin: /productinfo/PCBAtest.txt"
echo "--- the background start and the pretests"
$devsim log "$dir" | grep -E "FACTORY.*(eng_bt_wifi|sAPNum|Insert the new bt mac|mmi_bt: [0-9]|pretest|gps callback: sPreTest = [1-9])" |
  sed 's/^.*FACTORY *: /  /' | awk '!seen[$0]++' | head -14
echo "--- the supplicant's requests (it was started by init: exec= in /dev/init/wpa_supplicant)"
sed 's/^/  /' "$dir/dev/sim/wifi.calls"
echo "--- init, driver and supplicant effects"
grep -E 'ctl\.|init_module|delete_module' "$dir/dev/effects" | sed 's/^/  /'
echo "--- the Bluetooth stack's calls"
sed 's/^/  /' "$dir/dev/sim/bluetooth.calls"
echo "--- the board file's radio entries"
$devsim results "$dir" | grep -E 'BLUETOOTH|WIFI|GPS' | head -3 | sed 's/^/  /'
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
$devsim stop "$dir"
