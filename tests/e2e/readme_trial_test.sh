#!/usr/bin/env bash
# The README's trial, as a newcomer follows it, on a machine without internet: scripts/run
# --virtual-card in a network namespace with loopback only, then the README's curl session as
# written. It must sign the invoice, with the trial's own time server.
#
#   readme_trial_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
source_dir=$(cd "$1" && pwd)
build_dir=$(cd "$2" && pwd)

if [ "$(id -u)" -ne 0 ] || ! unshare -n true 2>/dev/null; then
  echo "needs root for a network namespace; skipped"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The session block under "Trying it without a card", as written.
awk '/^## Trying it without a card/ {found=1} found && /^```sh$/ {inside=1; next} inside && /^```$/ {exit} inside {print}' \
  "$source_dir/README.md" >"$work/session.sh"
grep -q 'api/v3/invoices' "$work/session.sh" || { echo "no curl session found in the README"; exit 1; }

cat >"$work/inside.sh" <<'INNER'
set -u
source_dir=$1 build_dir=$2 work=$3
ip link set lo up || exit 1
unset KORVENA_NTP_SERVERS http_proxy https_proxy HTTP_PROXY HTTPS_PROXY
cd "$source_dir"
KORVENA_BUILD_DIR=$build_dir scripts/run --virtual-card >"$work/run.out" 2>"$work/run.err" </dev/null &
run=$!
stop() { kill -TERM "$run" 2>/dev/null; wait "$run" 2>/dev/null; }
ready=0
for _ in $(seq 600); do
  curl -s -m 5 localhost:8080/api/v3/status 2>/dev/null | grep -q '"uid"' && { ready=1; break; }
  kill -0 "$run" 2>/dev/null || break
  sleep 0.5
done
if [ $ready -ne 1 ]; then
  echo "korvena with the virtual card did not answer"; tail -n 30 "$work/run.err"; stop; exit 1
fi
cd "$work" && bash session.sh >"$work/session.out" 2>&1
status=$?
stop
exit $status
INNER

unshare -n bash "$work/inside.sh" "$source_dir" "$build_dir" "$work"
status=$?
cat "$work/session.out" 2>/dev/null
fail() { echo "FAILED: $*"; grep -v '^\[debug\]' "$work/run.err" | tail -n 30; exit 1; }
[ $status -eq 0 ] || fail "the session ended with $status"
grep -q '"0100"' "$work/session.out" || fail "the PIN was not verified"
grep -qE 'KVTS0001-KVTS0001-[0-9]+' "$work/session.out" || fail "no signed invoice number"
grep -q 'END OF FISCAL INVOICE' "$work/session.out" || fail "no receipt text"
grep -q '^time server: the SNTP responder on 127.0.0.1:' "$work/run.err" || fail "the run did not say which time server it uses"
grep -qi 'synchroniz' "$work/session.out" && fail "a time synchronisation error"
echo "the README's trial signed an invoice with loopback only"
