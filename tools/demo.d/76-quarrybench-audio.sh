# quarrybench's FM item on the simulated board: the headset is in (devsim
# audio ... headset 1) and the FM driver hears two stations (devsim audio
# ... fm); the item seeks upward from 87.5 MHz, finds the first one and
# passes it on its signal strength. A screen capture of the result, the
# item's lines, what the driver was asked and the board file's entry.
set -eu
. "$(dirname "$0")/../demo.lib.sh"
build=$1
dir=$2/quarrybench-audio
devsim=$build/sim/devsim
prog=$build/quarrybench/quarrybench
$devsim init "$dir" >/dev/null
$devsim input "$dir" >/dev/null
conf=$dir/vendor/etc/PCBA.conf
qb_cases "$conf" 18
printf 'key\tPower\t116\n' >> "$conf"
$devsim audio "$dir" headset 1
$devsim audio "$dir" fm "station 1017 78" "station 1043 92"

$devsim run "$dir" --timeout 60 -- "$prog" > "$2/quarrybench-audio.out" 2>&1 &
pid=$!
cursor=0

echo "--- \"> Test FM\" from the board's single-item menu"
operate "root_menu_loop: mmitest waite key=>volumedown" \
        "root_menu_loop: mmitest waite key=>volumedown" \
        "root_menu_loop: mmitest waite key=>volumeup" \
        "show_pcba_test_menu: mmitest waite key=>volumeup" \
        "mmitest keyVD solved"
$devsim screenshot "$dir" "$2/quarrybench-fm.png"
echo "--- the FM item with the station it found; capture $2/quarrybench-fm.png"
operate "show_pcba_test_menu: mmitest waite key=>power" \
        "write_bin: /productinfo/PCBAtest.txt"
echo "--- the item's lines"
$devsim log "$dir" | grep -E "FACTORY.*(show_line|fm_start): mmitest" | sed 's/^.*FACTORY *: /  /'
echo "--- what the FM driver was asked"
sed 's/^/  /' "$dir/dev/sim/fm.calls"
echo "--- the board file's FM entry"
$devsim results "$dir" | grep -i 'fm' | sed 's/^/  /'
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
$devsim stop "$dir"
