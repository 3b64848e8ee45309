# quarrybench's touch panel and camera items on the simulated board: a
# touch panel in multi-touch protocol B (devsim touch) traced along its
# border for "> Test TP", then the back camera's preview from the simulated
# camera test library for "> Test Back Camera", with a capture of each
# screen and the board file's entries.
set -eu
. "$(dirname "$0")/../demo.lib.sh"
build=$1
dir=$2/quarrybench-camera-touch
devsim=$build/sim/devsim
prog=$build/quarrybench/quarrybench
$devsim init "$dir" >/dev/null
$devsim input "$dir" >/dev/null
$devsim touch "$dir" panel event2 focaltech_ts b | sed 's/^/  /'
# The camera test library, found by the board's platform name.
$devsim prop "$dir" ro.board.platform wdmk9863 >/dev/null
mkdir -p "$dir/vendor/lib/hw"
cp "$build/sim/camera/eng_camera.so" "$dir/vendor/lib/hw/camera.wdmk9863.so"
# Supported: the touch panel (1) and the back camera (7); a touch screen
# configured, so the item looks for its controller.
conf=$dir/vendor/etc/PCBA.conf
qb_cases "$conf" 1 7
printf 'key\tPower\t116\nsensor\tTs\tfocaltech\n' >> "$conf"

$devsim run "$dir" --timeout 90 -- "$prog" > "$2/quarrybench-camera-touch.out" 2>&1 &
pid=$!
cursor=0

echo "--- \"> Test TP\": one finger along the whole border"
operate "root_menu_loop: mmitest waite key=>volumedown" \
        "root_menu_loop: mmitest waite key=>volumedown" \
        "root_menu_loop: mmitest waite key=>volumeup" \
        "show_pcba_test_menu: mmitest waite key=>volumeup" \
        "open 'focaltech_ts' OK" \
        "ui_wait_button: mmitest waite key"
$devsim touch "$dir" --device event2 --no-lift trace | sed 's/^/  /'
operate "rect_cnt=28"
sleep 0.3
$devsim screenshot "$dir" "$2/quarrybench-tp-grid.png"
echo "  every border cell green; capture $2/quarrybench-tp-grid.png"

echo "--- \"> Test Back Camera\": the preview between title and buttons"
operate "show_pcba_test_menu: mmitest waite key=>volumedown" \
        "show_pcba_test_menu: mmitest waite key=>volumeup" \
        "ui_handle_button: mmitest waite key" \
        "fram size=(960, 720)"
sleep 1
$devsim screenshot "$dir" "$2/quarrybench-camera-preview.png"
echo "  capture $2/quarrybench-camera-preview.png"
operate "fram size=(960, 720)=>volumedown" \
        "show_pcba_test_menu: mmitest waite key=>power" \
        "write_bin: /productinfo/PCBAtest.txt"
echo "--- the camera library's calls"
sed 's/^/  /' "$dir/dev/sim/eng_camera.calls"
echo "--- the board file's entries"
$devsim results --file "$dir/productinfo/PCBAtest.txt" | grep -E " (TP|BACK_CAMERA) " | sed "s/^/  /"
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
$devsim stop "$dir"
