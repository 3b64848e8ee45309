# quarrybench with the simulated modem: its start-up sequence reads the
# version, calibration texts and IMEI over the AT channel, then a scripted
# operator runs the SIM check and the telephony test from the board's
# single-item menu; devsim modem shows the AT transcript.
set -eu
. "$(dirname "$0")/../demo.lib.sh"
build=$1
dir=$2/quarrybench-modem
devsim=$build/sim/devsim
prog=$build/quarrybench/quarrybench
# The telephony test pauses 3 s and polls the network every 2 s.
$devsim init --clock-scale 20 "$dir" >/dev/null
$devsim input "$dir" >/dev/null
$devsim prop "$dir" persist.modem.l.enable 1 >/dev/null
$devsim prop "$dir" ro.modem.l.count 1 >/dev/null
# Supported: SIM (15) and telephony (26).
conf=$dir/vendor/etc/PCBA.conf
qb_cases "$conf" 15 26
printf 'key\tPower\t116\n' >> "$conf"
script=$2/modem-script.txt
cat > "$script" <<'SCRIPT'
# The modem's answers: PATTERN => ANSWER (lines separated by "|")
AT+CGMR => +CGMR: QB_MODEM_W21.5|OK
AT+SGMR=1,0,3,* => +SGMR: 0x0f|OK
AT+CGSN => 861234567890123|OK
AT+SPCAPABILITY=51,0 => +SPCAPABILITY: 51,0,2|OK
AT+EUICC? => +EUICC: 0|OK
AT+SFUN=4 => <delay 1500>|OK
AT+CREG? => +CREG: 2,2|OK ;; +CREG: 2,1|OK
SCRIPT
$devsim modem "$dir" --script "$script" >/dev/null
echo "--- the modem's script"
grep -v '^#' "$script" | sed 's/^/  /'

$devsim run "$dir" --timeout 120 -- "$prog" > "$2/quarrybench-modem.out" 2>&1 &
pid=$!
cursor=0

operate "modem_init_func: modem start-up done" "root_menu_loop: mmitest waite key"
echo "--- start-up read from the modem"
$devsim log "$dir" | grep FACTORY | grep -E "read_text|s_modem_conf|start-up done" | sed 's/^.*FACTORY *: /  /'

echo "--- board single-item menu: SIM check, then the telephony test (operator passes the call)"
operate "root_menu_loop: mmitest waite key=>volumedown" \
        "root_menu_loop: mmitest waite key=>volumedown" \
        "root_menu_loop: mmitest waite key=>volumeup" \
        "show_pcba_test_menu: mmitest waite key=>volumeup" \
        "sim_state: sim 0 state = 0" \
        "show_pcba_test_menu: mmitest waite key=>volumedown" \
        "show_pcba_test_menu: mmitest waite key=>volumeup" \
        "ui_handle_button: mmitest waite key"
$devsim screenshot "$dir" "$2/quarrybench-tel.png"
echo "--- the telephony test waiting for the operator; capture $2/quarrybench-tel.png"
operate "=>volumedown" \
        "show_pcba_test_menu: mmitest waite key=>power" \
        "write_bin: /productinfo/PCBAtest.txt"

echo "--- the AT transcript (devsim modem)"
$devsim modem "$dir" | sed 's/^/  /'
echo "--- SIM and telephony results (devsim results)"
$devsim results "$dir" | grep -E 'records|id  name| (SIM|TEL) ' | sed 's/^/  /'
kill $pid 2>/dev/null || true
wait $pid 2>/dev/null || true
$devsim stop "$dir"
