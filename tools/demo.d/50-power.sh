# The power hint service: two clients hold the camera scene, the module is
# switched on by the first and off only when the last holder leaves (here by
# dying); the screen state goes to the module and the GNSS extension.
set -eu
build=$1
dir=$2/power-device
devsim=$build/sim/devsim
$devsim init "$dir" >/dev/null
$devsim prop "$dir" persist.sys.power.dbg_flags 1
echo "--- two clients on the \"camera\" scene; every step shows the module calls it caused"
$devsim power "$dir" \
  acquire camera-app preview camera \
  acquire recorder video-record camera \
  dump \
  release camera-app camera \
  die recorder \
  acquire game-app play 0x1003 \
  acquire game-app again 0x1003 \
  release game-app game \
  gnss start \
  interactive off \
  interactive on \
  stats
echo "--- the service's lines in the device log"
$devsim log "$dir" | grep -c "android.hardware.power@2.0-impl" | sed 's/$/ lines/'
$devsim stop "$dir" >/dev/null 2>&1 || true
