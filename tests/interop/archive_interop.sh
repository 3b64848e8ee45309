#!/bin/sh
# An archive written on the host reads on the target and the other way
# round, in every wrapping; plain archives of the same files are the same
# bytes on both (the format is little-endian and has no pointer-sized field).
# usage: archive_interop.sh HOST_QUILLFOLD TARGET_QUILLFOLD EMULATOR
set -eu
host=$1
target=$2
emu=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

src=$work/src
mkdir -p "$src/lib/armeabi-v7a" "$src/assets"
seq 1 5000 > "$src/assets/numbers.txt"
printf 'hello\n' > "$src/assets/hello.txt"
: > "$src/assets/empty.bin"
# Random bytes: a file with no driver, every byte value likely present.
head -c 16384 /dev/urandom > "$src/lib/armeabi-v7a/bytes.bin"
head -c 70000 /dev/zero | tr '\0' 'q' > "$src/assets/run.dat"

roundtrip() {  # writer reader wrap-flag
  rm -rf "$work/out" "$work/a.qf"
  mkdir "$work/out"
  $1 -c -f "$work/a.qf" $3 -C "$src" assets lib 2>"$work/err" || { cat "$work/err"; exit 1; }
  $2 -x -f "$work/a.qf" -C "$work/out" 2>"$work/err" || { cat "$work/err"; exit 1; }
  diff -r "$src" "$work/out"
}

for wrap in --plain --zstd -J; do
  echo "host -> target ($wrap)"
  roundtrip "$host" "$emu $target" "$wrap"
  echo "target -> host ($wrap)"
  roundtrip "$emu $target" "$host" "$wrap"
done

$host -c -f "$work/host.qf" --plain -C "$src" assets lib 2>/dev/null
$emu $target -c -f "$work/target.qf" --plain -C "$src" assets lib 2>/dev/null
cmp "$work/host.qf" "$work/target.qf"
echo "plain archives identical: $(wc -c < "$work/host.qf") bytes"
