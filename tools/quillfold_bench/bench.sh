#!/bin/sh
# Sizes and speed of quillfold on the development corpora against
# general-purpose compressors given a tar of the same files, every program
# timed in the same run on one core.
#   bench.sh BUILD_DIR [CORPUS_DIR...]
# Default corpora: ../shared/corpus/dex, so and so64 (the files of each are
# its *.dex, else its *.so). Per corpus: bytes of each archive with ratios to
# xz -9e and to the best peer; pack and unpack wall times as ratios to xz -9e
# and xz -d; peak memory of both; then the driver's own MB/s against memcpy.
# Not part of `make check`.
set -eu
build=$1
shift
root=$(cd "$(dirname "$0")/../.." && pwd)
[ $# -gt 0 ] || set -- "$root/../shared/corpus/dex" "$root/../shared/corpus/so" "$root/../shared/corpus/so64"
qf=$build/tools/quillfold/quillfold
drv=$build/tools/quillfold_bench/quillfold_driver_bench
[ -x "$qf" ] || { echo "bench: build quillfold first ($qf)"; exit 2; }
for tool in xz zstd brotli; do
  command -v $tool >/dev/null 2>&1 || { echo "bench: $tool is missing (tools/packages/*.txt list it)"; exit 2; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# run TAG COMMAND...: wall seconds and peak KiB into $work/TAG.t
run() {
  tag=$1; shift
  /usr/bin/time -f "%e %M" -o "$work/$tag.t" "$@" >/dev/null 2>"$work/$tag.err" ||
    { echo "bench: $tag failed:"; cat "$work/$tag.err"; exit 1; }
}
secs() { cut -d' ' -f1 "$work/$1.t"; }
peak() { cut -d' ' -f2 "$work/$1.t"; }

bench_corpus() {
  dir=$1
  if [ ! -d "$dir" ]; then echo "bench: no corpus at $dir: skipped"; echo; return; fi
  ext=dex
  ls "$dir"/*.dex >/dev/null 2>&1 || ext=so
  files=$(cd "$dir" && ls *.$ext)
  input=$(cd "$dir" && cat $files | wc -c)
  rm -rf "$work/c"; mkdir -p "$work/c"
  (cd "$dir" && tar cf "$work/c/corpus.tar" $files)
  rows=""
  # name bytes pack_s unpack_s pack_kib unpack_kib
  add() { rows="$rows$1 $2 $3 $4 $5 $6
"; }

  for mode in "J:-J" "zstd19:--zstd=19"; do
    n=${mode%%:*}; opt=${mode#*:}
    run "qf-$n-c" "$qf" -c -T 1 -f "$work/c/$n.qf" $opt -C "$dir" $files
    mkdir -p "$work/c/x-$n"
    run "qf-$n-x" "$qf" -x -f "$work/c/$n.qf" -C "$work/c/x-$n"
    for f in $files; do cmp -s "$dir/$f" "$work/c/x-$n/$f" || { echo "bench: $f differs"; exit 1; }; done
    raw=$(grep -c "raw fallback" "$work/qf-$n-c.err" || true)
    add "quillfold-$n" "$(wc -c < "$work/c/$n.qf")" "$(secs qf-$n-c)" "$(secs qf-$n-x)" \
      "$(peak qf-$n-c)" "$(peak qf-$n-x)"
  done

  peer() {  # name ext compress-command decompress-command
    run "$1-c" sh -c "$3 < '$work/c/corpus.tar' > '$work/c/p.$2'"
    run "$1-x" sh -c "$4 < '$work/c/p.$2' > /dev/null"
    add "$1" "$(wc -c < "$work/c/p.$2")" "$(secs $1-c)" "$(secs $1-x)" "$(peak $1-c)" "$(peak $1-x)"
  }
  peer "xz-9e" xz "xz -9e -T1 -c" "xz -dc"
  # The branch filters xz offers for ARM code, each before LZMA2 at 9e; the
  # smallest one is kept.
  best_bcj="" best_bcj_size=0
  for bcj in arm armthumb arm64; do
    xz --$bcj --lzma2=preset=9e -T1 -c < "$work/c/corpus.tar" > "$work/c/b.xz"
    s=$(wc -c < "$work/c/b.xz")
    if [ -z "$best_bcj" ] || [ "$s" -lt "$best_bcj_size" ]; then best_bcj=$bcj best_bcj_size=$s; fi
  done
  peer "xz-$best_bcj-9e" xz "xz --$best_bcj --lzma2=preset=9e -T1 -c" "xz -dc"
  peer "zstd-22-long27" zst "zstd -q --ultra -22 --long=27 -T1 -c" "zstd -q -d --long=27 -c"
  peer "brotli-q11" br "brotli -q 11 -c" "brotli -d -c"

  xz_line=$(printf "%s" "$rows" | grep '^xz-9e ')
  best=$(printf "%s" "$rows" | grep -v '^quillfold' | sort -k2 -n | head -1)
  echo "corpus: $dir, $(echo $files | wc -w) .$ext files, $input bytes" \
    "(raw fallback members: $raw); best peer: ${best%% *}"
  printf "%-20s %10s %8s %8s %8s %9s %10s %10s\n" archive bytes "/xz-9e" "/best" \
    "pack/xz" "unpack/xz" "pack KiB" "unpack KiB"
  printf "%s" "$rows" | while read -r name bytes c x pc px; do
    echo "$name $bytes $c $x $pc $px $xz_line $best" | awk '{
      printf "%-20s %10d %8.3f %8.3f %8.2f %9.2f %10d %10d\n", $1, $2, $2 / $8, $2 / $14,
        $3 / ($9 > 0 ? $9 : 0.01), $4 / ($10 > 0 ? $10 : 0.01), $5, $6 }'
  done
  xs=$(echo "$xz_line" | cut -d' ' -f3) xx=$(echo "$xz_line" | cut -d' ' -f4)
  echo "(xz -9e: pack $xs s, unpack $xx s; pack/unpack of quillfold include reading and writing the files)"
  if [ -x "$drv" ]; then "$drv" "$ext" "$dir"; fi
  echo
}

for d in "$@"; do bench_corpus "$d"; done
