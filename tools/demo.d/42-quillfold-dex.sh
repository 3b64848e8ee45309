#!/bin/sh
# quillfold on real DEX files: pack the DEX corpus (files the DEX driver
# cannot rebuild exactly are kept whole by the raw fallback), list it with
# stream statistics, unpack, compare, and set the sizes beside xz -9 of a tar.
set -eu
build=$1
work=$2/quillfold-dex
q=$build/tools/quillfold/quillfold
root=$(cd "$(dirname "$0")/../.." && pwd)
dir=${QUILLFOLD_CORPUS:-$root/../shared/corpus}/dex
if [ ! -d "$dir" ]; then
  echo "SKIP: no DEX corpus at $dir"
  exit 0
fi
rm -rf "$work"
mkdir -p "$work/out"
files=$(cd "$dir" && ls *.dex)

echo "\$ quillfold -c -J -f dex.qf -C corpus/dex *.dex"
"$q" -c -J -f "$work/dex.qf" -C "$dir" $files 2>&1 | tee "$work/create.log"
echo
echo "\$ quillfold -t -v --stats -f dex.qf"
"$q" -t -v --stats -f "$work/dex.qf" | head -40
echo
echo "\$ quillfold -x -f dex.qf -C out"
"$q" -x -f "$work/dex.qf" -C "$work/out"
same=0
for f in $files; do cmp -s "$dir/$f" "$work/out/$f" && same=$((same + 1)); done
echo "$same of $(echo $files | wc -w) files identical"
echo
(cd "$dir" && tar cf "$work/dex.tar" $files)
xz -9 -T1 -c "$work/dex.tar" > "$work/dex.tar.xz"
total=$(cat "$work/dex.tar" | wc -c)
printf "%-24s %10s\n" "" bytes
printf "%-24s %10d\n" "tar of the files" "$total"
printf "%-24s %10d\n" "tar | xz -9" "$(wc -c < "$work/dex.tar.xz")"
printf "%-24s %10d\n" "quillfold -J" "$(wc -c < "$work/dex.qf")"
awk -v a="$(wc -c < "$work/dex.qf")" -v b="$(wc -c < "$work/dex.tar.xz")" \
  'BEGIN { printf "quillfold is %.1f%% smaller than xz -9\n", 100 * (1 - a / b) }'

# The same for the files the DEX driver codes (refused ones are raw above).
refused=$(sed -n 's/^quillfold: \(.*\): not codable by its format driver.*/\1/p' "$work/create.log")
[ -n "$refused" ] || exit 0
coded=$(for f in $files; do echo "$refused" | grep -qx "$f" || echo "$f"; done)
echo
echo "without the refused file(s): $(echo $refused)"
"$q" -c -J -f "$work/coded.qf" -C "$dir" $coded
(cd "$dir" && tar cf - $coded) | xz -9 -T1 -c > "$work/coded.tar.xz"
printf "%-24s %10d\n" "tar | xz -9" "$(wc -c < "$work/coded.tar.xz")"
printf "%-24s %10d\n" "quillfold -J" "$(wc -c < "$work/coded.qf")"
awk -v a="$(wc -c < "$work/coded.qf")" -v b="$(wc -c < "$work/coded.tar.xz")" \
  'BEGIN { printf "quillfold is %.1f%% smaller than xz -9\n", 100 * (1 - a / b) }'
