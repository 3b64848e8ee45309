# kestrino: the production-line test agent on a simulated device. The
# simulated PC link serves the agent's socket, takes its hello and sends
# command 0 (the version line), a command without a handler and the debug
# log switch; the replies are shown as hex and, where they are text, as text.
set -eu
build=$1
dir=$2/kestrino-device
devsim=$build/sim/devsim
agent=$build/kestrino/kestrino
$devsim init "$dir" >/dev/null
cp "$build/sim/hal/lights/lights.default.so" "$dir/vendor/lib/hw/lights.default.so"
$devsim prop "$dir" ro.build.version.release 8.1.0
for svc in bootanim surfaceflinger; do $devsim prop "$dir" init.svc.$svc running; done

server_out=$2/kestrino-pclink.out
$devsim pclink "$dir" --timeout 60 > "$server_out" 2>&1 &
server=$!
i=0
until grep -q "serving" "$server_out" 2>/dev/null; do
  i=$((i + 1))
  [ $i -lt 100 ] || { echo "pclink server did not start"; cat "$server_out"; exit 1; }
  sleep 0.1
done
$devsim run "$dir" --timeout 60 -- "$agent" > "$2/kestrino-agent.out" 2>&1 &
agent_run=$!
finish() {
  kill "$agent_run" 2>/dev/null || true
  $devsim pclink "$dir" stop 2>/dev/null || kill "$server" 2>/dev/null || true
  wait "$agent_run" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  $devsim stop "$dir"
}
trap finish EXIT

echo "\$ devsim pclink DIR send 0 00        # version line"
$devsim pclink "$dir" send 0 00 --timeout 20
echo
echo "\$ devsim pclink DIR send 4           # no handler for id 4"
$devsim pclink "$dir" send 4
echo
echo "\$ devsim pclink DIR send 0 01        # debug log file on"
$devsim pclink "$dir" send 0 01
$devsim pclink "$dir" send 7 0102 >/dev/null
echo "/data/kestrno.log now has $(wc -l < "$dir/data/kestrno.log") lines, for example:"
grep -m 3 'test_DoTest' "$dir/data/kestrno.log"
echo
echo "--- what the PC side saw"
cat "$server_out"
echo "--- start-up as the effects record it"
$devsim effects "$dir" | grep -v ' shell echo' | cut -d' ' -f2- | head -12
echo "--- the agent's log, first lines"
$devsim log "$dir" | grep -E 'Kestrno|KESTRINO|kestrino' | cut -c20- | head -16
