#!/bin/sh
# The SQLite key store of --state: the folder and file are private, a second
# launch opens what the first sealed, and two processes making the first key at
# once end with one key.
#   state-folder.sh KESTRANE_SIM WORK_DIR SOURCE_DIR
set -eu
sim=$1 work=$2 src=$3
rm -rf "$work"
mkdir -p "$work"
state=$work/state

sealed=$("$sim" --state "$state" "$src/state-seal.js" | sed -n 's/^sealed=//p')
[ -n "$sealed" ] || { echo "no sealed form from the first launch"; exit 1; }
[ "$(stat -c %a "$state")" = 700 ] || { echo "state folder mode $(stat -c %a "$state")"; exit 1; }
[ "$(stat -c %a "$state/keychain.sqlite3")" = 600 ] || { echo "key store mode $(stat -c %a "$state/keychain.sqlite3")"; exit 1; }

{ printf "const sealed = '%s';\n" "$sealed"; cat "$src/state-open.js"; } > "$work/open.js"
"$sim" --state "$state" "$work/open.js"

# Racing first requests on a fresh folder.
race=$work/race
for i in 1 2 3 4; do
  "$sim" --state "$race" "$src/state-seal.js" | sed -n 's/^key=//p' > "$work/key-$i" &
done
wait
keys=$(cat "$work"/key-* | sort -u)
[ "$(printf '%s\n' "$keys" | grep -c .)" = 1 ] || { echo "racing launches made keys: $keys"; exit 1; }
echo "one key: ok"
