# Shell helpers the quarrybench demo steps share; a step sources this file
# (". tools/demo.lib.sh") after setting devsim=, dir= and cursor=0.

# qb_cases FILE ID...: writes FILE as a configuration with the 65 case lines,
# the given item ids supported and every other id not.
qb_cases() {
  conf_file=$1
  shift
  : > "$conf_file"
  for id in $(seq 0 64); do
    s=0
    for on in "$@"; do [ "$id" = "$on" ] && s=1; done
    printf '%d\t%d\titem%d\n' "$id" "$s" "$id" >> "$conf_file"
  done
}

# operate STEP...: runs the scripted operator from the log position $cursor
# on, prints what it did and moves $cursor past it; on a step that does not
# come, shows the end of the log and stops the demo.
operate() {
  out=$($devsim operate "$dir" --limit 30000 --cursor "$cursor" "$@") || {
    echo "the scripted operator stopped:"; echo "$out"; $devsim log "$dir" | tail -20; exit 1; }
  echo "$out" | grep -v '^cursor ' | sed 's/^/  operator: /'
  cursor=$(echo "$out" | sed -n 's/^cursor //p')
}
