#!/bin/sh
# quillfold: pack a directory, list it with sizes and stream statistics,
# unpack it elsewhere and compare byte for byte.
set -eu
build=$1
work=$2/quillfold
q=$build/tools/quillfold/quillfold
rm -rf "$work"
mkdir -p "$work/src/docs" "$work/src/bin" "$work/out"
seq 1 20000 > "$work/src/docs/numbers.txt"
printf 'quillfold demo\n' > "$work/src/README"
cp "$build/quillfold/kernel/libquillfold_kernel.so" "$work/src/bin/"
head -c 100000 /dev/urandom > "$work/src/bin/random.bin"

echo "\$ quillfold -c -f demo.qf -C src ."
"$q" -c -f "$work/demo.qf" -C "$work/src" . 2>&1
echo "archive: $(wc -c < "$work/demo.qf") bytes for $(cat "$work"/src/*/* "$work/src/README" | wc -c) bytes of files"
echo
echo "\$ quillfold -t -v --stats -f demo.qf"
"$q" -t -v --stats -f "$work/demo.qf"
echo
echo "\$ quillfold -x -v -f demo.qf -C out"
"$q" -x -v -f "$work/demo.qf" -C "$work/out"
echo
echo "\$ diff -r src out"
diff -r "$work/src" "$work/out" && echo "identical"
"$q" -d -f "$work/demo.qf" -C "$work/src" && echo "quillfold -d: no differences"
