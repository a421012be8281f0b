#!/usr/bin/env bash
# kestrane's command line, with no display and no session bus: whatever runs
# here must end before GTK or WebKit would need them.
#   command-line.sh KESTRANE EXPECTED_VERSION_LINE
set -uo pipefail
kestrane=$1 version=$2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kestrane-cli.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
export XDG_DATA_HOME="$scratch/data" XDG_CACHE_HOME="$scratch/cache"
touch "$scratch/a-file"
failed=0

# run NAME STATUS STDOUT_REGEX STDERR_REGEX ARGS...: the exit status, and each
# stream matched as a whole (a Perl regular expression on the full text, so
# \n is a line end and "." none; "" means empty).
run() {
  local name=$1 status=$2 out=$3 err=$4
  shift 4
  "$kestrane" "$@" >"$scratch/out" 2>"$scratch/err"
  local got=$?
  local ok=1
  [ "$got" -eq "$status" ] || ok=0
  if [ -z "$out" ]; then [ ! -s "$scratch/out" ] || ok=0; else grep -Pzq "$out" "$scratch/out" || ok=0; fi
  if [ -z "$err" ]; then [ ! -s "$scratch/err" ] || ok=0; else grep -Pzq "$err" "$scratch/err" || ok=0; fi
  if [ "$ok" -eq 1 ]; then
    echo "ok   $name"
  else
    failed=1
    echo "FAIL $name: exit $got (want $status)"
    sed 's/^/  stdout: /' "$scratch/out"
    sed 's/^/  stderr: /' "$scratch/err"
  fi
}

# Every option of the program, each of which --help must explain.
options=(--url --web-dir --state --trusted-origin --console --devtools --no-devtools --exit-after --open-urls-to
         --update-origin --ca-file --answer-dialog --notification-permission --self-check --screenshot --version
         --help)
help_regex="\\AUsage:\n"
for o in "${options[@]}"; do help_regex+="(?=(?s:.*)\n  (-h, )?$o(=[^ ]+)? +[A-Z][^\n]+\n)"; done

run "--help lists every option on stdout" 0 "$help_regex" "" --help
run "-h is --help" 0 "\\AUsage:\n(?s:.*)--trusted-origin" "" -h
run "--version" 0 "\\A\\Q$version\\E\n\\z" "" --version
run "--version after other options" 0 "\\A\\Q$version\\E\n\\z" "" --url=https://example.com --console --version
one_line_usage="\\Akestrane: [^\n]+\nTry 'kestrane --help' for the options\\.\n\\z"
run "--bogus is a usage error" 2 "" "$one_line_usage" --bogus
run "-x is a usage error too" 2 "" "$one_line_usage" -x
run "--url without its value" 2 "" "$one_line_usage" --url
run "--exit-after takes a positive number" 2 "" "\\Akestrane: --exit-after needs a positive number\n" --exit-after=0
run "--exit-after with text" 2 "" "$one_line_usage" --exit-after abc
# --url that is no URL the web view loads: one line, before any window.
for bad in "not a url" "example.com" "localhost:8080" "http://" "https:///path" "https://exa mple.com" "" \
           "kestrane-app:index.html" "ftp://example.com/"; do
  run "--url \"$bad\" is a usage error" 2 "" "\\Akestrane: --url needs a URL such as https://app\\.example/: [^\n]*\n" --url "$bad"
done
# Loadable ones get past the command line (and then stop at the unusable data folder).
for good in "https://example.com" "http://127.0.0.1:8080/a b" "kestrane-app://app/index.html" "data:text/html,<p>x</p>" \
            "about:blank" "file:///tmp/page.html"; do
  run "--url \"$good\" is taken" 1 "" "\\Akestrane: cannot use the data folder " --url "$good" --state "$scratch/a-file"
done
run "--web-dir needs a folder" 2 "" "\\Akestrane: --web-dir needs a folder: \\Q$scratch/none\\E\n" --web-dir "$scratch/none"
run "--web-dir on a file" 2 "" "\\Akestrane: --web-dir needs a folder: " --web-dir "$scratch/a-file"
run "--notification-permission takes three words" 2 "" "\\Akestrane: --notification-permission takes granted, denied or ask\n" \
  --notification-permission=maybe
run "--state on a file: one line, exit 1" 1 "" "\\Akestrane: cannot use the data folder \\Q$scratch/a-file\\E: [^\n]+\n\\z" \
  --state "$scratch/a-file"
run "--state=DIR under a file" 1 "" "\\Akestrane: cannot use the data folder \\Q$scratch/a-file/sub: $scratch/a-file\\E is not a folder\n\\z" \
  --state="$scratch/a-file/sub"
# A folder inside the data folder that is a file: the website data's, the cache's.
mkdir -p "$scratch/web-file" "$scratch/cache-file" "$scratch/default-web/kestrane"
touch "$scratch/web-file/web" "$scratch/cache-file/web-cache" "$scratch/default-web/kestrane/web"
run "--state with web as a file" 1 "" \
  "\\Akestrane: cannot use the website data folder \\Q$scratch/web-file/web\\E: it exists and is not a folder\n\\z" \
  --state "$scratch/web-file"
run "--state with web-cache as a file" 1 "" \
  "\\Akestrane: cannot use the cache folder \\Q$scratch/cache-file/web-cache\\E: it exists and is not a folder\n\\z" \
  --state "$scratch/cache-file"
XDG_DATA_HOME="$scratch/default-web" run "the default data folder's web as a file" 1 "" \
  "\\Akestrane: cannot use the website data folder \\Q$scratch/default-web/kestrane/web\\E: [^\n]+\n\\z"
# The default data folder under a file.
XDG_DATA_HOME="$scratch/a-file" run "the default data folder unusable" 1 "" \
  "\\Akestrane: cannot use the data folder \\Q$scratch/a-file/kestrane\\E: [^\n]+\n\\z"
[ ! -e "$scratch/cache/kestrane" ] || { echo "FAIL a refused run made the cache folder"; failed=1; }
exit "$failed"
