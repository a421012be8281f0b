#!/bin/sh
# The secure box on the simulated device against Node's AES-256-GCM at the
# boundaries of its pieces: the device seals, Node opens and seals again, the
# device opens what Node sealed.
#   interop-pieces.sh KESTRANE_SIM WORK_DIR DRIVER_DIR INTEROP_JS
set -eu
sim=$1 work=$2 drivers=$3 interop=$4
rm -rf "$work"
mkdir -p "$work"
"$sim" "$drivers/interop-seal.js" | sed -n 's/^sealed=//p' > "$work/sealed.json"
[ -s "$work/sealed.json" ] || { echo "no sealed forms from the device"; exit 1; }
node "$interop" pieces "$work/sealed.json" > "$work/node-sealed.json"
cp "$drivers/interop-open.js" "$work/interop-open.js"
"$sim" "$work/interop-open.js"
