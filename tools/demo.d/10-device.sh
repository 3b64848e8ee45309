# The simulated device: lay out a tree, run a program on it, show the log
# and the recorded effects.
set -eu
build=$1
dir=$2/device
devsim=$build/sim/devsim
probe=$build/tests/platform/platform_probe
$devsim init "$dir"
echo "--- device tree (two levels)"
(cd "$dir" && find . -maxdepth 2 -mindepth 1 | sort | head -40)
echo "--- a program on the device: a log line, a known shell command, a refused one, a reboot"
$devsim run "$dir" -- "$probe" log
$devsim run "$dir" -- "$probe" shell "echo 0x1b > /sys/class/misc/wdmk_flash/test"
$devsim run "$dir" -- "$probe" shell "rm -rf /" || echo "(refused, as it should be)"
$devsim prop "$dir" ctl.start tessaro
echo "init.svc.tessaro = $($devsim prop "$dir" init.svc.tessaro)"
$devsim run "$dir" -- "$probe" reboot
echo "--- devsim log"
$devsim log "$dir"
echo "--- devsim effects"
$devsim effects "$dir"
$devsim stop "$dir"
