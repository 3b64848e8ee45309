# The runner's root menu on the simulated device: configuration, record
# files and supported lists come up, the menu is drawn, devsim presses keys
# and takes screenshots.
set -eu
build=$1
dir=$2/quarrybench
devsim=$build/sim/devsim
demo=$build/tests/quarrybench_core/quarrybench_menu_demo
$devsim init "$dir" >/dev/null
$devsim input "$dir" >/dev/null
$devsim run "$dir" -- "$demo" 5 > "$2/quarrybench-menu.out" 2>&1 &
pid=$!
wait_log() {
  tries=0
  until $devsim log "$dir" | grep -q "$1"; do
    tries=$((tries + 1))
    if [ $tries -gt 500 ] || ! kill -0 $pid 2>/dev/null; then
      echo "the menu program did not show \"$1\":"; cat "$2/quarrybench-menu.out"; exit 1
    fi
    sleep 0.02
  done
}
wait_log "native mmi: show root menu"
wait_log "menu drawn, highlight 0"
echo "--- root menu shown; screenshot $2/quarrybench-root.png"
$devsim screenshot "$dir" "$2/quarrybench-root.png"
for n in 0 1 2; do
  echo "--- devsim key volumedown"
  $devsim key "$dir" volumedown
  wait_log "HIGHLIGHT_DOWN item No = $n"
done
echo "--- devsim key volumeup (select)"
$devsim key "$dir" volumeup
wait_log "chosen:"
echo "--- devsim key power (nothing happens on the root menu)"
$devsim key "$dir" power
wait $pid
$devsim screenshot "$dir" "$2/quarrybench-root-row3.png"
echo "screenshot after the keys: $2/quarrybench-root-row3.png"
echo "--- the runner's log"
$devsim log "$dir" | grep -E "FACTORY" | grep -E "set_menu|ROOT_MENU|lcd_size|max_items|HIGHLIGHT|chosen|pressed key|GO_BACK|parse vetch|show root" | sed 's/^.*FACTORY *: //'
echo "--- record files: $(stat -c '%n %s bytes %a' "$dir/productinfo/PCBAtest.txt" "$dir/productinfo/wholephonetest.txt" | tr '\n' ';')"
$devsim stop "$dir"
