#!/bin/sh
# quillfold on a whole unpacked app: one app of the corpus (or, on a fresh
# clone without ../shared, a small app made here from the test fixtures:
# DEX files from the test DEX builder, an ARM shared object, resources with
# names longer than the archive's 64-byte name field), packed, listed with
# --stats, unpacked and compared, and its size set beside the APK and a tar
# under xz -9e.
set -eu
build=$1
work=$2/quillfold-app
q=$build/tools/quillfold/quillfold
root=$(cd "$(dirname "$0")/../.." && pwd)
apps=${QUILLFOLD_CORPUS:-$root/../shared/corpus}/apps
rm -rf "$work"
mkdir -p "$work/app" "$work/out"

apk=""
if [ -d "$apps" ]; then
  apk=$apps/settings-8.0.10.apk
  [ -f "$apk" ] || apk=$(ls "$apps"/*.apk 2>/dev/null | head -1)
fi
if [ -n "$apk" ] && [ -f "$apk" ]; then
  echo "\$ unzip -q -d app $(basename "$apk")"
  unzip -q -d "$work/app" "$apk"
else
  echo "no app corpus at $apps: a small app made from the test fixtures"
  mkdir -p "$work/fixtures"
  "$build/tests/quillfold_dex/quillfold_dex_fuzz_replay" --dump "$work/fixtures"
  cp "$work/fixtures/fixture-0.dex" "$work/app/classes.dex"
  cp "$work/fixtures/fixture-1.dex" "$work/app/classes2.dex"
  cp "$work/fixtures/fixture-2.dex" "$work/app/classes3.dex"
  mkdir -p "$work/app/lib/armeabi-v7a"
  cat > "$work/native.c" <<'SRC'
int shade(int x);
int lift(int x) { return shade(x) * 3 + 1; }
int fold(int a, int b) { return lift(a) ^ lift(b); }
const char banner[] = "quillfold demo library";
SRC
  if (cd "$work" && clang --target=armv7a-linux-androideabi21 -mthumb -O2 -fPIC -shared \
      -nostdlib -fuse-ld=lld -Wl,--allow-shlib-undefined -o app/lib/armeabi-v7a/libdemo.so \
      native.c 2>/dev/null); then :; else echo "(no clang with lld: the app has no shared object)"; fi
  mkdir -p "$work/app/res/drawable-mdpi-v4" "$work/app/res/values" "$work/app/META-INF"
  for name in common_google_signin_btn_icon_dark_normal_background.9.png \
              common_google_signin_btn_icon_light_normal_background.9.png \
              common_google_signin_btn_text_dark_normal_background.9.png; do
    head -c 500 /dev/urandom > "$work/app/res/drawable-mdpi-v4/$name"
  done
  for i in $(seq 1 200); do echo "  <string name=\"label_$i\">Label $i</string>"; done \
    > "$work/app/res/values/strings.xml"
  printf 'Manifest-Version: 1.0\nCreated-By: quillfold demo\n' > "$work/app/META-INF/MANIFEST.MF"
  printf 'demo manifest\n' > "$work/app/AndroidManifest.xml"
  apk=$work/demo.apk
  (cd "$work/app" && zip -q -r -9 "$apk" .)
fi
echo "$(find "$work/app" -type f | wc -l) files; names over 63 bytes:" \
  "$(cd "$work/app" && find . -type f | sed 's|^\./||' | awk 'length > 63' | wc -l)"
echo
echo "\$ quillfold -c -J -f app.qf -C app ."
"$q" -c -J -f "$work/app.qf" -C "$work/app" . 2>&1
echo
echo "\$ quillfold -t -v -f app.qf | grep 'stored as' | head -3"
"$q" -t -v -f "$work/app.qf" | grep 'stored as' | head -3
echo
echo "\$ quillfold -t --stats -f app.qf | tail -6"
"$q" -t --stats -f "$work/app.qf" | tail -6
echo
echo "\$ quillfold -x -f app.qf -C out && diff -r app out"
"$q" -x -f "$work/app.qf" -C "$work/out"
diff -r "$work/app" "$work/out" && echo "identical"
echo
(cd "$work/app" && tar --sort=name --owner=0 --group=0 --numeric-owner --mtime=@0 -cf "$work/app.tar" .)
xz -9e -T1 -c "$work/app.tar" > "$work/app.tar.xz"
a=$(wc -c < "$apk") x=$(wc -c < "$work/app.tar.xz") p=$(wc -c < "$work/app.qf")
printf "%-24s %10s\n" "" bytes
printf "%-24s %10d\n" "the APK" "$a"
printf "%-24s %10d\n" "tar of the tree | xz -9e" "$x"
printf "%-24s %10d\n" "quillfold -J" "$p"
awk -v p="$p" -v x="$x" -v a="$a" \
  'BEGIN { printf "quillfold -J is %.3f of xz -9e and %.3f of the APK\n", p / x, p / a }'
