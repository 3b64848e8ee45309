#!/bin/sh
# Sizes and speed of quillfold on a DEX corpus against general-purpose
# compressors given a tar of the same files, one process run each.
#   bench.sh BUILD_DIR [CORPUS_DIR]   (default corpus: ../shared/corpus/dex)
# Prints a size table with each archive's ratio to the best peer, compress
# and extract throughput and peak memory, then the driver's own throughput.
set -eu
build=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
dir=${2:-$root/../shared/corpus/dex}
qf=$build/tools/quillfold/quillfold
drv=$build/tools/quillfold_bench/quillfold_dex_bench
[ -d "$dir" ] || { echo "bench: no corpus at $dir"; exit 2; }
[ -x "$qf" ] || { echo "bench: build quillfold first ($qf)"; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
files=$(cd "$dir" && ls *.dex)
input=$(cd "$dir" && cat $files | wc -c)
(cd "$dir" && tar cf "$work/corpus.tar" $files)

# run NAME OUTFILE COMMAND...: wall seconds and peak KiB into $work/NAME.t
run() {
  tag=$1; shift
  /usr/bin/time -f "%e %M" -o "$work/$tag.t" "$@" >/dev/null 2>"$work/$tag.err" ||
    { echo "bench: $tag failed:"; cat "$work/$tag.err"; exit 1; }
}
secs() { cut -d' ' -f1 "$work/$1.t"; }
peak() { cut -d' ' -f2 "$work/$1.t"; }

rows=""
add() { rows="$rows$1 $2 $3 $4 $5
"; }  # name bytes compress_s extract_s extract_peak_kib

for mode in "J:-J" "zstd22:--zstd=22" "plain:--plain"; do
  n=${mode%%:*}; opt=${mode#*:}
  run "qf-$n-c" "$qf" -c -f "$work/$n.qf" $opt -C "$dir" $files
  mkdir -p "$work/x-$n"
  run "qf-$n-x" "$qf" -x -f "$work/$n.qf" -C "$work/x-$n"
  for f in $files; do cmp -s "$dir/$f" "$work/x-$n/$f" || { echo "bench: $f differs"; exit 1; }; done
  add "quillfold-$n" "$(wc -c < "$work/$n.qf")" "$(secs qf-$n-c)" "$(secs qf-$n-x)" "$(peak qf-$n-x)"
done

peer() {  # name ext compress-command decompress-command
  name=$1; ext=$2
  run "$name-c" sh -c "$3 < '$work/corpus.tar' > '$work/p.$ext'"
  run "$name-x" sh -c "$4 < '$work/p.$ext' > /dev/null"
  add "$name" "$(wc -c < "$work/p.$ext")" "$(secs $name-c)" "$(secs $name-x)" "$(peak $name-x)"
}
peer "xz-9e" xz "xz -9e -T1 -c" "xz -dc"
peer "zstd-22-long27" zst "zstd -q --ultra -22 --long=27 -T1 -c" "zstd -q -d --long=27 -c"
if command -v brotli >/dev/null 2>&1; then
  peer "brotli-q11-w24" br "brotli -q 11 -w 24 -c" "brotli -d -c"
else
  echo "(brotli is not installed: peer skipped; tools/packages/dex.txt lists it)"
fi

best=$(printf "%s" "$rows" | grep -v '^quillfold' | sort -k2 -n | head -1)
best_name=${best%% *}
best_size=$(echo "$best" | cut -d' ' -f2)
largest=$(cd "$dir" && ls -l $files | awk '{ if ($5 > m) m = $5 } END { print m }')
echo "corpus: $dir, $(echo $files | wc -w) files, $input bytes (largest $largest)"
printf "%-18s %10s %9s %10s %10s %12s\n" archive bytes "/$best_name" "comp MB/s" "extr MB/s" "extr peak KiB"
printf "%s" "$rows" | while read -r name bytes c x p; do
  awk -v n="$name" -v b="$bytes" -v best="$best_size" -v c="$c" -v x="$x" -v p="$p" -v total="$input" \
    'BEGIN { printf "%-18s %10d %9.3f %10.1f %10.1f %12d\n", n, b, b / best, total / 1e6 / (c > 0 ? c : 0.01), total / 1e6 / (x > 0 ? x : 0.01), p }'
done
if [ -x "$drv" ]; then "$drv" "$dir"; fi
