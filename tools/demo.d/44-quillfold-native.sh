#!/bin/sh
# quillfold on real ARM shared objects: pack the .so corpus with the native
# driver, unpack it elsewhere, compare byte for byte, and put the archive's
# size next to xz with its ARM Thumb and ARM branch filters.
set -eu
build=$1
work=$2/quillfold-native
q=$build/tools/quillfold/quillfold
root=$(cd "$(dirname "$0")/../.." && pwd)
dir=${QUILLFOLD_CORPUS:-$root/../shared/corpus}/so
if [ ! -d "$dir" ]; then
  echo "SKIP: no shared object corpus at $dir"
  exit 0
fi
rm -rf "$work"
mkdir -p "$work/out"
files=$(cd "$dir" && ls *.so)
echo "\$ quillfold -c -J --strict -f so.qf -C corpus/so *.so"
"$q" -c -J --strict -f "$work/so.qf" -C "$dir" $files 2>/dev/null
echo "\$ quillfold -x -f so.qf -C out"
"$q" -x -f "$work/so.qf" -C "$work/out"
same=0
for f in $files; do cmp -s "$dir/$f" "$work/out/$f" && same=$((same + 1)); done
echo "$same of $(echo $files | wc -w) files identical after the round trip"
(cd "$dir" && tar cf "$work/so.tar" $files)
input=$(cat "$work/so.tar" | wc -c)
qf=$(wc -c < "$work/so.qf")
thumb=$(xz --armthumb --lzma2=preset=9e -T1 -c "$work/so.tar" | wc -c)
arm=$(xz --arm --lzma2=preset=9e -T1 -c "$work/so.tar" | wc -c)
printf "%-32s %10s\n" "tar of the files" "$input"
printf "%-32s %10s\n" "xz --armthumb --lzma2=preset=9e" "$thumb"
printf "%-32s %10s\n" "xz --arm --lzma2=preset=9e" "$arm"
printf "%-32s %10s  (%s of the best xz)\n" "quillfold -J" "$qf" \
  "$(awk -v a="$qf" -v b="$thumb" -v c="$arm" 'BEGIN { m = b < c ? b : c; printf "%.3f", a / m }')"
