#!/usr/bin/env bash
# The page-API declarations kept honest: the members docs/kestrane.d.ts declares
# are exactly the page script's Object.keys(IOSNative), in order, an example
# page calling every member type-checks with tsc --noEmit --strict, and every
# wrong call in wrong-calls.ts is refused.
#   check-typings.sh KESTRANE_SIM TYPESCRIPT_DIR SOURCE_DIR
set -euo pipefail
sim=$1 typescript=$2 src=$3
here="$src/tests/docs"
# The last line: the launch may log audio lines before it.
actual=$("$sim" "$here/page-api-keys.js" | tail -n 1)
declared=$(node "$here/declared-members.mjs" "$typescript" "$src/docs/kestrane.d.ts")
if [ "$actual" != "$declared" ]; then
  echo "check-typings: the page script defines $actual" >&2
  echo "check-typings: docs/kestrane.d.ts declares $declared" >&2
  exit 1
fi
echo "members: $actual"
node "$typescript/bin/tsc" --noEmit --strict --target es2020 --lib es2020,dom "$here/example-page.ts"
echo "example page type-checks"
node "$typescript/bin/tsc" --noEmit --strict --target es2020 --lib es2020,dom "$here/wrong-calls.ts"
echo "every wrong call is refused"
