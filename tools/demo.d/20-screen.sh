# The simulated panel: a program draws a title, coloured text rows and a
# rectangle, waits for a key; devsim presses power and takes a screenshot.
set -eu
build=$1
dir=$2/screen
devsim=$build/sim/devsim
probe=$build/tests/screen/screen_probe
$devsim init "$dir" >/dev/null
echo "--- panel: $(grep -v '^#' "$dir/dev/sim/fb0")"
echo "--- devsim input $dir   (the board's keypad and touch panel)"
$devsim input "$dir"
$devsim run "$dir" -- "$probe" demo 20000 > "$2/screen-demo.out" 2>&1 &
pid=$!
tries=0
until $devsim log "$dir" | grep -q "screen demo: waiting for a key"; do
  tries=$((tries + 1))
  if [ $tries -gt 500 ] || ! kill -0 $pid 2>/dev/null; then
    echo "the demo program did not come up:"; cat "$2/screen-demo.out"; exit 1
  fi
  sleep 0.02
done
echo "--- the program waits for a key; the panel shows:"
$devsim screenshot "$dir" "$2/screen-before-key.png"
echo "--- devsim key $dir power"
$devsim key "$dir" power
wait $pid
grep '^key' "$2/screen-demo.out"
echo "--- after the key:"
$devsim screenshot "$dir" "$2/screen.png"
echo "screenshot: $2/screen.png"
$devsim stop "$dir"
