# quarrybench's "> Phone Info Test" screen from the "> Phone Information"
# menu: serial numbers and station results from a phase-check record on the
# "miscdata" partition, the IMEIs the modem gave at start-up, the Bluetooth
# address taken from its factory copy, a Wi-Fi address made from the
# kernel's random source, and the chip UID. A screen capture, the lines the
# screen drew and the MAC files it left.
set -eu
. "$(dirname "$0")/../demo.lib.sh"
build=$1
dir=$2/quarrybench-phoneinfo
devsim=$build/sim/devsim
prog=$build/quarrybench/quarrybench
$devsim init --clock-scale 10 "$dir" >/dev/null
$devsim input "$dir" >/dev/null
$devsim prop "$dir" persist.modem.l.enable 1 >/dev/null
$devsim prop "$dir" ro.modem.l.count 2 >/dev/null
$devsim prop "$dir" ro.product.partitionpath /dev/block/by-name/ >/dev/null
script=$2/phoneinfo-modem-script.txt
cat > "$script" <<'SCRIPT'
AT+CGMR => +CGMR: QB_MODEM_W21.5|OK
/dev/stty_lte4 AT+CGSN => 869876543210987|OK
AT+CGSN => 861234567890123|OK
AT+SPCAPABILITY=51,0 => +SPCAPABILITY: 51,0,2|OK
SCRIPT
$devsim modem "$dir" --script "$script" >/dev/null

# A 492-byte phase-check record (magic "51PS"): two serials, three
# stations, the third failed (bit 2 of the failed mask at offset 488).
rec=$dir/dev/block/by-name/miscdata
mkdir -p "$(dirname "$rec")"
head -c 492 /dev/zero > "$rec"
patch() { printf "$2" | dd of="$rec" bs=1 seek="$1" conv=notrunc status=none; }
patch 0 '51PS'
patch 4 'WDMK0012345678'
patch 68 'WDMK0087654321'
patch 132 '\003'
patch 136 'PCBA'
patch 151 'MMI'
patch 166 'CALI'
patch 488 '\004'
printf 'aa:bb:cc:dd:ee:ff\n' > "$dir/productinfo/btmac.txt"
rm -f "$dir/data/misc/wifi/wifimac.txt"
mkdir -p "$dir/sys/class/misc/wdmk_efuse_otp"
printf 'uid: 4A3F0B22C17E\n' > "$dir/sys/class/misc/wdmk_efuse_otp/uid"

$devsim run "$dir" --timeout 60 -- "$prog" > "$2/quarrybench-phoneinfo.out" 2>&1 &
pid=$!
cursor=0

echo "--- \"> Phone Information\", then \"> Phone Info Test\""
operate "modem_init_func: modem start-up done" \
        "root_menu_loop: mmitest waite key=>volumedown" \
        "root_menu_loop: mmitest waite key=>volumedown" \
        "root_menu_loop: mmitest waite key=>volumedown" \
        "root_menu_loop: mmitest waite key=>volumedown" \
        "root_menu_loop: mmitest waite key=>volumedown" \
        "root_menu_loop: mmitest waite key=>volumeup" \
        "show_phone_info_menu: mmitest waite key=>volumedown" \
        "show_phone_info_menu: mmitest waite key=>volumedown" \
        "show_phone_info_menu: mmitest waite key=>volumeup" \
        "ui_wait_button: mmitest waite key"
$devsim screenshot "$dir" "$2/quarrybench-phoneinfo.png"
echo "--- the identity screen; capture $2/quarrybench-phoneinfo.png"
$devsim log "$dir" | grep 'item_shown_line' | sed 's/^.*item_shown_line: /  /'
operate "=>power" "show_phone_info_menu: mmitest waite key=>power" "root_menu_loop: mmitest waite key"
echo "--- the MAC address files it left"
echo "  /data/misc/bluedroid/btmac.txt: $(cat "$dir/data/misc/bluedroid/btmac.txt")"
echo "  /data/misc/wifi/wifimac.txt: $(cat "$dir/data/misc/wifi/wifimac.txt")"
grep -E 'chmod' "$dir/dev/effects" | sed 's/^[0-9]* /  effect: /'
kill $pid 2>/dev/null || true
wait $pid 2>/dev/null || true
$devsim stop "$dir"
