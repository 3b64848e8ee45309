# kestrino: the production-line test agent on a simulated device. The
# simulated PC link serves the agent's socket, takes its hello and sends
# command 0 (the version line), a command without a handler, the debug log
# switch and a few board commands (I2C read, battery temperature, flash,
# SIM, real-time clock), the sensor checks against the simulated sensor
# service and the audio commands into the audio test pipe (read here by a
# small shell reader standing in for the audio service); the replies are
# shown as hex and, where they are text, as text. Then the operator's display check on the simulated panel:
# a screenshot while it waits, a volume-down key press as the verdict, and
# the result cell read back with command 3.
set -eu
build=$1
dir=$2/kestrino-device
devsim=$build/sim/devsim
agent=$build/kestrino/kestrino
$devsim init "$dir" >/dev/null
# The board's keypad and touch panel, there before the agent opens them.
$devsim input "$dir" >/dev/null
cp "$build/sim/hal/lights/lights.default.so" "$dir/vendor/lib/hw/lights.default.so"
cp "$build/sim/hal/vibrator/vibrator.default.so" "$dir/vendor/lib/hw/vibrator.default.so"
cp "$build/sim/murel/libmurel.so" "$dir/vendor/lib/libmurel.so"
cp "$build/sim/camera/camera.default.so" "$dir/system/lib/hw/camera.default.so"
# The kernel test module, its node and one register of a device on bus 1.
mkdir -p "$dir/system/lib/modules"
printf '\177ELF kestrno' > "$dir/system/lib/modules/kestrno.ko"
: > "$dir/dev/kestrno"
echo "1 38 0f=5a" > "$dir/dev/sim/kestrno"
echo "300" > "$dir/sys/class/power_supply/battery/temp"
printf '0 AT+EUICC?=0 +EUICC: 0\n1 AT+EUICC?=0 +EUICC: 1\n' > "$dir/dev/sim/murel"
mkdir -p "$dir/proc/driver"
printf 'rtc_time\t: 10:15:58\nrtc_date\t: 2026-12-21\n' > "$dir/proc/driver/rtc"
$devsim prop "$dir" ro.build.version.release 8.1.0
# The sensor service: an accelerometer lying on its side, a silent light sensor.
$devsim sensors "$dir" \
  "sensor 1 1 0.2 BMI160 Accelerometer" \
  "sensor 5 5 0.1 STK3X1X Light" \
  "every 50 1 -9.81 0.5 0" >/dev/null
# The audio test pipe and a reader that prints each command on a line.
mkdir -p "$dir/dev/pipe"
mkfifo "$dir/dev/pipe/mmi.audio.ctrl"
audio_out=$2/kestrino-audio-pipe.out
: > "$audio_out"
( while :; do cat "$dir/dev/pipe/mmi.audio.ctrl"; echo; done >> "$audio_out" 2>/dev/null ) &
audio_reader=$!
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
  kill "$audio_reader" 2>/dev/null || true
  # The reader's cat may wait for a writer: one that opens and closes lets it end.
  timeout 2 sh -c ": > '$dir/dev/pipe/mmi.audio.ctrl'" 2>/dev/null || true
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
echo "\$ devsim pclink DIR send 17 380f0100 # I2C: device 0x38, register 0x0f, bus 1"
$devsim pclink "$dir" send 17 380f0100
echo
echo "\$ devsim pclink DIR send 12 0a      # battery temperature 300: FF FF 28 00"
$devsim pclink "$dir" send 12 0a
echo
echo "\$ devsim pclink DIR send 12 0410    # camera flash, 0x10 x 16 mod 256"
$devsim pclink "$dir" send 12 0410
echo "flash node now holds: $(cat "$dir/sys/class/misc/wdmk_flash/test")"
echo
echo "\$ devsim pclink DIR send 9 00 / 01  # SIM slot 0 present, slot 1 absent"
$devsim pclink "$dir" send 9 00
$devsim pclink "$dir" send 9 01
echo
echo "\$ devsim pclink DIR send 23 01      # real-time clock read"
$devsim pclink "$dir" send 23 01
echo
echo "\$ devsim pclink DIR send 21 01      # the accelerometer switches on and off: 00"
$devsim pclink "$dir" send 21 01
echo "\$ devsim pclink DIR send 21 200101  # measured: -9.81, 0.5, 0 as sign and thousandths"
$devsim pclink "$dir" send 21 200101
echo "\$ devsim pclink DIR send 21 200201  # the light sensor sends nothing: fails"
$devsim pclink "$dir" send 21 200201
echo "\$ devsim pclink DIR send 3 1c / 20  # accelerometer cell 00, light cell 01"
$devsim pclink "$dir" send 3 1c
$devsim pclink "$dir" send 3 20
echo
echo "\$ devsim pclink DIR send 10 10010000 # loop-back, headset microphone to speaker"
$devsim pclink "$dir" send 10 10010000
sleep 0.3
echo "\$ devsim pclink DIR send 11 000201abcd00 # play two samples in two channels"
$devsim pclink "$dir" send 11 000201abcd00
sleep 0.3
echo "\$ devsim pclink DIR send 10 0000    # loop-back stop"
$devsim pclink "$dir" send 10 0000
sleep 0.3
echo "--- the audio test pipe received:"
grep -v '^$' "$audio_out" || true
echo
echo "\$ devsim pclink DIR send 2 20       # display check, judged by the operator"
$devsim pclink "$dir" send 2 20 --timeout 60 > "$2/kestrino-display-check.out" 2>&1 &
check=$!
tries=0
until $devsim log "$dir" | grep -q "testLcd waits"; do
  tries=$((tries + 1))
  if [ $tries -gt 1000 ] || ! kill -0 $check 2>/dev/null; then
    echo "the display check did not come up:"; cat "$2/kestrino-display-check.out"; exit 1
  fi
  sleep 0.02
done
echo "--- the check waits for the operator's key; the panel shows:"
$devsim screenshot "$dir" "$2/kestrino-display-check.png"
echo "--- devsim key DIR volumedown        # the operator saw all five colours"
$devsim key "$dir" volumedown
wait $check
cat "$2/kestrino-display-check.out"
$devsim log "$dir" | grep -m 1 -o 'testLcd pressed vol down pass'
echo "\$ devsim pclink DIR send 3 05       # the display cell: 00 passed"
$devsim pclink "$dir" send 3 05
echo
echo "--- what the PC side saw"
cat "$server_out"
echo "--- start-up as the effects record it"
$devsim effects "$dir" | grep -v ' shell echo' | cut -d' ' -f2- | head -12
echo "--- the agent's log, first lines"
$devsim log "$dir" | grep -E 'Kestrno|KESTRINO|kestrino' | cut -c20- | head -16
