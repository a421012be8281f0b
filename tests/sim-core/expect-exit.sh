#!/bin/sh
# expect-exit.sh CODE TEXT COMMAND...: passes when COMMAND exits with CODE and its
# output (stdout and stderr) contains TEXT.
code=$1 text=$2
shift 2
out=$("$@" 2>&1)
rc=$?
printf '%s\n' "$out"
if [ "$rc" -ne "$code" ]; then
  echo "expect-exit: exit status $rc, expected $code" >&2
  exit 1
fi
case $out in
  *"$text"*) exit 0 ;;
esac
echo "expect-exit: output lacks: $text" >&2
exit 1
