#!/bin/sh
# Sizes and speed of quillfold on a shared object corpus against
# general-purpose compressors (with their ARM branch filters) given a tar of
# the same files, one process run each.
#   bench.sh BUILD_DIR [CORPUS_DIR]   (default corpus: ../shared/corpus/so)
# Prints a size table with each archive's ratio to the best peer, compress and
# extract throughput, then the share of each stream group and the driver's
# own throughput.
set -eu
build=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
dir=${2:-$root/../shared/corpus/so}
qf=$build/tools/quillfold/quillfold
drv=$build/tools/quillfold_native_bench/quillfold_native_bench
[ -d "$dir" ] || { echo "bench: no corpus at $dir"; exit 2; }
[ -x "$qf" ] || { echo "bench: build quillfold first ($qf)"; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
files=$(cd "$dir" && ls *.so)
input=$(cd "$dir" && cat $files | wc -c)
(cd "$dir" && tar cf "$work/corpus.tar" $files)

run() {  # LABEL COMMAND...: wall seconds into $work/LABEL.t
  label=$1; shift
  /usr/bin/time -f "%e" -o "$work/$label.t" "$@" >/dev/null 2>"$work/$label.err" ||
    { echo "bench: $label failed:"; cat "$work/$label.err"; exit 1; }
}
secs() { cat "$work/$1.t"; }
rows=""
add() { rows="$rows$1 $2 $3 $4
"; }

for mode in "J:-J" "plain:--plain"; do
  n=${mode%%:*}; opt=${mode#*:}
  run "qf-$n-c" "$qf" -c --strict -f "$work/$n.qf" $opt -C "$dir" $files
  mkdir -p "$work/x-$n"
  run "qf-$n-x" "$qf" -x -f "$work/$n.qf" -C "$work/x-$n"
  for f in $files; do cmp -s "$dir/$f" "$work/x-$n/$f" || { echo "bench: $f differs"; exit 1; }; done
  add "quillfold-$n" "$(wc -c < "$work/$n.qf")" "$(secs qf-$n-c)" "$(secs qf-$n-x)"
done

peer() {  # NAME EXT COMPRESS DECOMPRESS
  name=$1; ext=$2
  run "$name-c" sh -c "$3 < '$work/corpus.tar' > '$work/p.$ext'"
  run "$name-x" sh -c "$4 < '$work/p.$ext' > /dev/null"
  add "$name" "$(wc -c < "$work/p.$ext")" "$(secs $name-c)" "$(secs $name-x)"
}
peer "xz-armthumb-9e" xz "xz --armthumb --lzma2=preset=9e -T1 -c" "xz -dc"
peer "xz-arm-9e" xz "xz --arm --lzma2=preset=9e -T1 -c" "xz -dc"
if xz --arm64 -c </dev/null >/dev/null 2>&1; then
  peer "xz-arm64-9e" xz "xz --arm64 --lzma2=preset=9e -T1 -c" "xz -dc"
fi
peer "xz-9e" xz "xz -9e -T1 -c" "xz -dc"
peer "zstd-22-long27" zst "zstd -q --ultra -22 --long=27 -T1 -c" "zstd -q -d --long=27 -c"
if command -v brotli >/dev/null 2>&1; then
  peer "brotli-q11" br "brotli -q 11 -c" "brotli -d -c"
else
  echo "(brotli is not installed: peer skipped; tools/packages/native.txt lists it)"
fi

best=$(printf "%s" "$rows" | grep -v '^quillfold' | sort -k2 -n | head -1)
best_name=${best%% *}
best_size=$(echo "$best" | cut -d' ' -f2)
echo "corpus: $dir, $(echo $files | wc -w) files, $input bytes"
printf "%-18s %10s %9s %10s %10s\n" archive bytes "/$best_name" "comp MB/s" "extr MB/s"
printf "%s" "$rows" | while read -r name bytes c x; do
  awk -v n="$name" -v b="$bytes" -v best="$best_size" -v c="$c" -v x="$x" -v total="$input" \
    'BEGIN { printf "%-18s %10d %9.3f %10.1f %10.1f\n", n, b, b / best, total / 1e6 / (c > 0 ? c : 0.01), total / 1e6 / (x > 0 ? x : 0.01) }'
done
echo
echo "stream groups (quillfold --stats, plain):"
"$qf" -t --stats -f "$work/plain.qf" | awk '
  $1 ~ /^[0-9]+$/ {
    s = $1 + 0; b = $2 + 0; total += b
    if (s == 50) g = "text"
    else if (s >= 2 && s <= 5) g = "exidx/extab"
    else if (s >= 10 && s <= 14) g = "relocations"
    else if (s == 16 || (s >= 18 && s <= 22) || s == 36) g = "dynsym/dynstr/hash"
    else if (s >= 23 && s <= 29) g = "eh_frame"
    else if (s >= 51 && s <= 55) g = "gcc_except_table"
    else if (s == 2050) g = "headers"
    else if (s == 46 || s == 47) g = "gap bytes"
    else if (s == 0) g = "unknown sections"
    else g = "other sections"
    bytes[g] += b
  }
  END { for (g in bytes) printf "  %-20s %10d %6.2f%%\n", g, bytes[g], 100 * bytes[g] / total }' | sort -k2 -n -r
if [ -x "$drv" ]; then "$drv" "$dir"; fi
