#!/usr/bin/env bash
# The README's trial, as a newcomer follows it, on a machine without internet: scripts/run
# --virtual-card in a network namespace with loopback and one Ethernet link of its own (a veth
# pair, leading nowhere, and no name server that answers), then the README's curl session as
# written. It must sign the invoice with the trial's own time server, read it back by its request
# id, deliver its package to the back-end test server through the plug-in (the token over mutual
# TLS with the card first), and have the back end's proof of audit arrive with an online
# notification, which needs the trial's own internet probe.
#
#   readme_trial_test.sh SOURCE_DIR BUILD_DIR [PROGRAM]
#
# PROGRAM is the korvena to run (the installed /usr/bin/korvena, say); the build's by default. The
# trial runs in a new home (KORVENA_TRIAL_HOME, made when missing; a temporary one by default), so
# that it starts as a newcomer's first run does: no token kept from a back end run before.
# KORVENA_TRIAL_START_S: how long scripts/run may take to build and start korvena (300 s unless set).
set -uo pipefail
source_dir=$(cd "$1" && pwd)
build_dir=$(cd "$2" && pwd)
program=${3:-}

if [ "$(id -u)" -ne 0 ] || ! unshare -n true 2>/dev/null; then
  echo "needs root for a network namespace; skipped"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
home=${KORVENA_TRIAL_HOME:-$work/home}
mkdir -p "$home"
# The session block under "Trying it without a card", as written.
awk '/^## Trying it without a card/ {found=1} found && /^```sh$/ {inside=1; next} inside && /^```$/ {exit} inside {print}' \
  "$source_dir/README.md" >"$work/session.sh"
grep -q 'api/v3/invoices' "$work/session.sh" || { echo "no curl session found in the README"; exit 1; }

cat >"$work/inside.sh" <<'INNER'
set -u
source_dir=$1 build_dir=$2 work=$3 program=$4 home=$5
ip link set lo up || exit 1
# A link that is up makes korvena count as online, so it takes the back end on loopback.
ip link add trial0 type veth peer name trial1 && ip addr add 10.251.9.1/30 dev trial0 \
  && ip addr add 10.251.9.2/30 dev trial1 && ip link set trial1 up && ip link set trial0 up || exit 1
unset KORVENA_NTP_SERVERS KORVENA_PROBE_HOST KORVENA_PROGRAM http_proxy https_proxy HTTP_PROXY HTTPS_PROXY
[ -n "$program" ] && export KORVENA_PROGRAM=$program
cd "$source_dir"
KORVENA_BUILD_DIR=$build_dir KORVENA_TRIAL_HOME=$home scripts/run --virtual-card >"$work/run.out" 2>"$work/run.err" </dev/null &
run=$!
stop() { kill -TERM "$run" 2>/dev/null; wait "$run" 2>/dev/null; }
ready=0
for _ in $(seq $((${KORVENA_TRIAL_START_S:-300} * 2))); do
  curl -s -m 5 localhost:8080/api/v3/status 2>/dev/null | grep -q '"uid"' && { ready=1; break; }
  kill -0 "$run" 2>/dev/null || break
  sleep 0.5
done
if [ $ready -ne 1 ]; then
  echo "korvena with the virtual card did not answer"; tail -n 30 "$work/run.err"; stop; exit 1
fi
cd "$work" && bash session.sh >"$work/session.out" 2>&1
status=$?
# Without the PIN verified nothing reaches the back end: no waiting for it.
grep -q '"0100"' "$work/session.out" || { stop; exit $status; }
# Read back by its request id: the same invoice as signed.
curl -s -m 10 localhost:8080/api/v3/invoices/demo-1 >"$work/readback.json"
# Delivered: the back end opened the invoice's package, which korvena then moved to trash.
number=$(jq -r .invoiceNumber "$work/invoice.json" 2>/dev/null)
card=$home/.local/share/korvena/KRVN/localhost:8443/KVTS0001
log=$home/backend/requests.log
for _ in $(seq 600); do
  jq -se --arg n "$number" 'any(.[]; .endpoint == "audit" and .audit.invoiceNumber == $n and .answer == 200)' \
    "$log" >/dev/null 2>&1 && ls "$card/trash" 2>/dev/null | grep -qF "$number" && { touch "$work/delivered"; break; }
  kill -0 "$run" 2>/dev/null || break
  sleep 0.5
done
# The proof of audit: the back end's answer, with the online notification after the delivery
# (a minute apart by default).
for _ in $(seq 600); do
  [ -s "$card/KVTS0001.poa" ] && { touch "$work/audited"; break; }
  kill -0 "$run" 2>/dev/null || break
  sleep 0.5
done
stop
exit $status
INNER

unshare -n bash "$work/inside.sh" "$source_dir" "$build_dir" "$work" "$program" "$home"
status=$?
cat "$work/session.out" 2>/dev/null
fail() { echo "FAILED: $*"; grep -v '^\[debug\]' "$work/run.err" | tail -n 30; exit 1; }
[ $status -eq 0 ] || fail "the session ended with $status"
grep -q '"0100"' "$work/session.out" || fail "the PIN was not verified"
grep -qE 'KVTS0001-KVTS0001-[0-9]+' "$work/session.out" || fail "no signed invoice number"
grep -q 'END OF FISCAL INVOICE' "$work/session.out" || fail "no receipt text"
grep -q '^time server: the SNTP responder on 127.0.0.1:' "$work/run.err" || fail "the run did not say which time server it uses"
grep -qi 'synchroniz' "$work/session.out" && fail "a time synchronisation error"
number=$(jq -r .invoiceNumber "$work/invoice.json")
[ "$(jq -r .invoiceNumber "$work/readback.json" 2>/dev/null)" = "$number" ] || fail "demo-1 did not read back as $number"
log=$home/backend/requests.log
jq -se 'any(.[]; .endpoint == "token" and .clientCertificate.trusted == true and .answer == 200)' "$log" >/dev/null \
  || fail "no token fetched with the card's certificate"
[ -e "$work/delivered" ] || fail "the package of $number was not delivered to the back end"
grep -q '^internet probe: localhost' "$work/run.err" || fail "the run did not say which internet probe it uses"
[ -e "$work/audited" ] || fail "no proof of audit (KVTS0001.poa) from the back end"
echo "the README's trial signed, read back, delivered an invoice and had its proof of audit with loopback only${program:+ ($program)}"
