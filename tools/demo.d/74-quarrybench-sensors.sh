# quarrybench's pressure item against a scripted sensor: the simulated
# sensor service (devsim sensors) lists the board's sensors; the pressure
# sensor reads 850 hPa for three seconds, then 1013.2 hPa, which passes the
# item. A screen capture while it shows the out-of-range value, the item's
# log and the board file's entry.
set -eu
. "$(dirname "$0")/../demo.lib.sh"
build=$1
dir=$2/quarrybench-sensors
devsim=$build/sim/devsim
prog=$build/quarrybench/quarrybench
$devsim init "$dir" >/dev/null
$devsim input "$dir" >/dev/null
conf=$dir/vendor/etc/PCBA.conf
qb_cases "$conf" 36
printf 'key\tPower\t116\nsensor\tPressure\tBMP280 Pressure\n' >> "$conf"
$devsim sensors "$dir" \
  "sensor 1 1 0.2 BMI160 Accelerometer" \
  "sensor 6 6 0.1 BMP280 Pressure" \
  "every 500 6 850 until 3000" \
  "at 3200 6 1013.2"

$devsim run "$dir" --timeout 60 -- "$prog" > "$2/quarrybench-sensors.out" 2>&1 &
pid=$!
cursor=0

echo "--- \"> Test Pressure\" from the board's single-item menu"
operate "root_menu_loop: mmitest waite key=>volumedown" \
        "root_menu_loop: mmitest waite key=>volumedown" \
        "root_menu_loop: mmitest waite key=>volumeup" \
        "show_pcba_test_menu: mmitest waite key=>volumeup" \
        "ui_handle_button: mmitest waite key"
sleep 1.5
$devsim screenshot "$dir" "$2/quarrybench-pressure.png"
echo "--- the pressure item showing 850 hPa (red); capture $2/quarrybench-pressure.png"
operate "test_psensor_start: mmitest casetime psensor" \
        "show_pcba_test_menu: mmitest waite key=>power" \
        "write_bin: /productinfo/PCBAtest.txt"
echo "--- the item's log"
$devsim log "$dir" | grep -E "FACTORY.*(sensor|Sensor|casetime)" | sed 's/^.*FACTORY *: /  /' | head -12
echo "--- the sensor service's calls"
sed 's/^/  /' "$dir/dev/sim/sensors.calls"
echo "--- the board file's pressure entry"
$devsim results "$dir" | grep -i 'pressure' | sed 's/^/  /'
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
$devsim stop "$dir"
