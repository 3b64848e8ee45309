# quarrybench on the simulated device: start-up, the board automatic
# sequence driven by a scripted operator (devsim operate keys in only once a
# prompt waits), screen captures of the root menu, an item and the board
# report, both result files decoded per item, and a reboot from the menu.
set -eu
. "$(dirname "$0")/../demo.lib.sh"
build=$1
dir=$2/quarrybench-run
devsim=$build/sim/devsim
prog=$build/quarrybench/quarrybench
$devsim init "$dir" >/dev/null
$devsim input "$dir" >/dev/null
# Supported: LCD (0), key (3), vibrator and backlight (4, 5), RTC (24),
# LED (44); keys power, volume down and volume up.
conf=$dir/vendor/etc/PCBA.conf
qb_cases "$conf" 0 3 4 5 24 44
printf 'key\tPower\t116\nkey\tVolumeDown\t114\nkey\tVolumeUp\t115\n' >> "$conf"

$devsim run "$dir" --timeout 120 -- "$prog" > "$2/quarrybench-run.out" 2>&1 &
pid=$!
cursor=0

operate "root_menu_loop: mmitest waite key"
$devsim screenshot "$dir" "$2/quarrybench-root.png"
echo "--- root menu shown; capture $2/quarrybench-root.png"

echo "--- board automatic sequence"
operate "root_menu_loop: mmitest waite key=>volumeup" \
        "ui_handle_button: mmitest waite key=>volumedown" \
        "mmitest Do id=44" "ui_handle_button: mmitest waite key"
sleep 0.8  # the LED worker shows its first colour after 500 ms
$devsim screenshot "$dir" "$2/quarrybench-led.png"
echo "--- the LED item waiting for its verdict; capture $2/quarrybench-led.png"
operate "=>volumedown" \
        "test_key_start: mmitest waite key=>power" \
        "test_key_start: mmitest waite key=>volumedown" \
        "test_key_start: mmitest waite key=>volumeup" \
        "test_rtc_start: mmitest rtc elapsed" \
        "ui_handle_button: mmitest waite key=>back" \
        "write_bin: /productinfo/PCBAtest.txt"

echo "--- board test report"
operate "root_menu_loop: mmitest waite key=>volumedown" \
        "root_menu_loop: mmitest waite key=>volumedown" \
        "root_menu_loop: mmitest waite key=>volumedown" \
        "root_menu_loop: mmitest waite key=>volumedown" \
        "root_menu_loop: mmitest waite key=>volumedown" \
        "root_menu_loop: mmitest waite key=>volumedown" \
        "root_menu_loop: mmitest waite key=>volumeup" \
        "show_pcba_test_result: mmitest waite key"
$devsim screenshot "$dir" "$2/quarrybench-report.png"
echo "--- the report; capture $2/quarrybench-report.png"
$devsim log "$dir" | grep -E "FACTORY.*PCBA_RESULT_MENU: -" | sed 's/^.*PCBA_RESULT_MENU: /  report row: /'

echo "--- the runner's log of the sequence"
$devsim log "$dir" | grep FACTORY | grep -E "pmenu|Do id|Test Time|solved|rtc elapsed|write_bin" |
  sed 's/^.*FACTORY *: /  /'

echo "--- both result files decoded by devsim results (rows neither supported nor tested left out)"
$devsim results "$dir" | grep -v ' no  *NA$' | sed 's/^/  /'
echo "--- the board file copied off the device, as the factory line reads it"
cp "$dir/productinfo/PCBAtest.txt" "$2/PCBAtest-copy.txt"
$devsim results --file "$2/PCBAtest-copy.txt" | grep -E 'records|overall' | sed 's/^/  /'

echo "--- back to the root menu, then \"< Reboot\""
operate "show_pcba_test_result: mmitest waite key=>power" \
        "root_menu_loop: mmitest waite key=>volumedown" \
        "root_menu_loop: mmitest waite key=>volumedown" \
        "root_menu_loop: mmitest waite key=>volumedown" \
        "root_menu_loop: mmitest waite key=>volumeup" \
        "phone_reboot: ==== phone_reboot enter"
wait $pid || true
echo "--- effects: $($devsim effects "$dir" | grep -E 'reboot' | sed 's/^[0-9]* //')"
$devsim stop "$dir"
