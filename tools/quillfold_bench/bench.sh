#!/bin/sh
# Sizes and speed of quillfold on the development corpora against
# general-purpose compressors given a tar of the same files, every program
# timed in the same run on one core (unpacks: the fastest of three runs).
#   bench.sh BUILD_DIR [CORPUS_DIR...]
# Default corpora: ../shared/corpus/dex, so, so64 and apps (the files of
# each are its *.dex, else its *.so; an apps folder holds *.apk). Per corpus:
# bytes of each archive with ratios to xz -9e and to the best peer; pack and
# unpack wall times as ratios to xz -9e and xz -d; peak memory of both; then
# the driver's own MB/s against memcpy. Per app: the APK itself, xz -9e and
# zstd --ultra -22 --long=27 of a tar of the unpacked tree, quillfold -J and
# --zstd=19 of the tree, with pack and unpack times as ratios to xz.
# Not part of `make check`.
set -eu
build=$1
shift
root=$(cd "$(dirname "$0")/../.." && pwd)
[ $# -gt 0 ] || set -- "$root/../shared/corpus/dex" "$root/../shared/corpus/so" \
  "$root/../shared/corpus/so64" "$root/../shared/corpus/apps"
qf=$build/tools/quillfold/quillfold
drv=$build/tools/quillfold_bench/quillfold_driver_bench
[ -x "$qf" ] || { echo "bench: build quillfold first ($qf)"; exit 2; }
for tool in xz zstd brotli unzip tar; do
  command -v $tool >/dev/null 2>&1 || { echo "bench: $tool is missing (tools/packages/*.txt list it)"; exit 2; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# run TAG COMMAND...: wall seconds (to the millisecond: small apps take a
# few) and peak KiB into $work/TAG.t
run() {
  tag=$1; shift
  t0=$(date +%s%N)
  /usr/bin/time -f "%M" -o "$work/$tag.m" "$@" >/dev/null 2>"$work/$tag.err" ||
    { echo "bench: $tag failed:"; cat "$work/$tag.err"; exit 1; }
  t1=$(date +%s%N)
  echo "$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", (b - a) / 1e9 }') $(cat "$work/$tag.m")" \
    > "$work/$tag.t"
}
# run_x TAG DIR COMMAND...: an unpack, run three times (DIR, when not
# empty, made afresh before each) keeping the fastest wall time and the
# largest peak: one unpack takes a fraction of a second, and a single run
# on a shared machine is often slowed by what ran just before it.
run_x() {
  tag=$1 out=$2; shift 2
  fastest="" peak_kib=0
  for try in 1 2 3; do
    [ -z "$out" ] || { rm -rf "$out"; mkdir -p "$out"; }
    run "$tag" "$@"
    t=$(cut -d' ' -f1 "$work/$tag.t") m=$(cut -d' ' -f2 "$work/$tag.t")
    if [ -z "$fastest" ] || awk -v a="$t" -v b="$fastest" 'BEGIN { exit !(a < b) }'; then fastest=$t; fi
    [ "$m" -le "$peak_kib" ] || peak_kib=$m
  done
  echo "$fastest $peak_kib" > "$work/$tag.t"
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
    run_x "qf-$n-x" "$work/c/x-$n" "$qf" -x -f "$work/c/$n.qf" -C "$work/c/x-$n"
    for f in $files; do cmp -s "$dir/$f" "$work/c/x-$n/$f" || { echo "bench: $f differs"; exit 1; }; done
    raw=$(grep -c "raw fallback" "$work/qf-$n-c.err" || true)
    add "quillfold-$n" "$(wc -c < "$work/c/$n.qf")" "$(secs qf-$n-c)" "$(secs qf-$n-x)" \
      "$(peak qf-$n-c)" "$(peak qf-$n-x)"
  done

  peer() {  # name ext compress-command decompress-command
    run "$1-c" sh -c "$3 < '$work/c/corpus.tar' > '$work/c/p.$2'"
    run_x "$1-x" "" sh -c "$4 < '$work/c/p.$2' > /dev/null"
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

# One app: unpacked with unzip, the tree packed by quillfold and, as a tar
# (sorted names, owner 0, mtime 0), by xz and zstd; every unpacked tree is
# checked with diff -r against the original.
bench_app() {
  apk=$1
  rm -rf "$work/a"; mkdir -p "$work/a/tree"
  unzip -q -d "$work/a/tree" "$apk"
  (cd "$work/a/tree" && tar --sort=name --owner=0 --group=0 --numeric-owner --mtime=@0 \
    -cf "$work/a/app.tar" .)
  nfiles=$(find "$work/a/tree" -type f | wc -l)
  tree=$(find "$work/a/tree" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
  rows=""
  add() { rows="$rows$1 $2 $3 $4
"; }
  add apk "$(wc -c < "$apk")" 0 0
  run "app-xz-c" sh -c "xz -9e -T1 -c < '$work/a/app.tar' > '$work/a/app.tar.xz'"
  run_x "app-xz-x" "" sh -c "xz -dc < '$work/a/app.tar.xz' > /dev/null"
  add "xz-9e" "$(wc -c < "$work/a/app.tar.xz")" "$(secs app-xz-c)" "$(secs app-xz-x)"
  run "app-zstd-c" sh -c "zstd -q --ultra -22 --long=27 -T1 -c < '$work/a/app.tar' > '$work/a/app.tar.zst'"
  run_x "app-zstd-x" "" sh -c "zstd -q -d --long=27 -c < '$work/a/app.tar.zst' > /dev/null"
  add "zstd-22-long27" "$(wc -c < "$work/a/app.tar.zst")" "$(secs app-zstd-c)" "$(secs app-zstd-x)"
  for mode in "J:-J" "zstd19:--zstd=19"; do
    n=${mode%%:*}; opt=${mode#*:}
    run "app-qf-$n-c" "$qf" -c -T 1 $opt -f "$work/a/$n.qf" -C "$work/a/tree" .
    run_x "app-qf-$n-x" "$work/a/x-$n" "$qf" -x -f "$work/a/$n.qf" -C "$work/a/x-$n"
    diff -r "$work/a/tree" "$work/a/x-$n" >/dev/null || { echo "bench: $apk: the $n tree differs"; exit 1; }
    rm -rf "$work/a/x-$n"
    add "quillfold-$n" "$(wc -c < "$work/a/$n.qf")" "$(secs app-qf-$n-c)" "$(secs app-qf-$n-x)"
  done
  whole=$(sed -n 's/^quillfold: \(.*\) of .* files kept whole.*/\1/p' "$work/app-qf-J-c.err")
  echo "app: $(basename "$apk"), $nfiles files (${whole:-0} kept whole), tree $tree bytes," \
    "tar $(wc -c < "$work/a/app.tar") bytes"
  printf "%-18s %10s %7s %7s %8s %9s\n" archive bytes "/apk" "/xz-9e" "pack/xz" "unpack/xz"
  apk_b=$(printf "%s" "$rows" | grep '^apk ' | cut -d' ' -f2)
  xz_line=$(printf "%s" "$rows" | grep '^xz-9e ')
  printf "%s" "$rows" | while read -r name bytes c x; do
    echo "$name $bytes $c $x $apk_b $xz_line" | awk '{
      if ($1 == "apk") { printf "%-18s %10d %7.3f %7.3f %8s %9s\n", $1, $2, $2 / $5, $2 / $7, "-", "-"; next }
      printf "%-18s %10d %7.3f %7.3f %8.2f %9.2f\n", $1, $2, $2 / $5, $2 / $7,
        $3 / ($8 > 0 ? $8 : 0.001), $4 / ($9 > 0 ? $9 : 0.001) }'
  done
  echo "(xz -9e: pack $(echo "$xz_line" | cut -d' ' -f3) s, unpack $(echo "$xz_line" | cut -d' ' -f4) s;" \
    "quillfold's times include reading and writing the tree's files)"
  echo
}

bench_apps() {
  dir=$1
  if [ ! -d "$dir" ]; then echo "bench: no app corpus at $dir: skipped"; echo; return; fi
  for apk in "$dir"/*.apk; do bench_app "$apk"; done
}

for d in "$@"; do
  if ls "$d"/*.apk >/dev/null 2>&1; then bench_apps "$d"; else bench_corpus "$d"; fi
done
