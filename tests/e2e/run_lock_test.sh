#!/usr/bin/env bash
# Two scripts/run of one tree at once: the second says that a build of the tree is under way and
# waits for it, touching nothing of the folder meanwhile; once the build has ended it configures,
# and starts its program without holding the folder's lock, so a third run waits for no korvena.
# A second trial with the virtual card in the home of a running one ends without touching it.
#
#   run_lock_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
source_dir=$(cd "$1" && pwd)
build_dir=$(cd "$2" && pwd)
work=$(mktemp -d)
second=
cleanup() {
  [ -z "$second" ] || kill "$second" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAILED: $*"; cat "$work/err" 2>/dev/null; exit 1; }

# The program the second run starts tells whether the folder's lock is free by then.
cat >"$work/program" <<INNER
#!/bin/sh
if flock -n "$build_dir/.build-lock" true; then echo free >"$work/ran"; else echo held >"$work/ran"; fi
INNER
chmod +x "$work/program"

# The first run's build, under way: its lock held.
exec 9>"$build_dir/.build-lock"
flock 9 || fail "the lock of $build_dir"
KORVENA_BUILD_DIR=$build_dir KORVENA_PROGRAM=$work/program "$source_dir/scripts/run" >"$work/out" 2>"$work/err" &
second=$!
said=0
for _ in $(seq 1200); do
  grep -q "a build of $build_dir is under way" "$work/err" && { said=1; break; }
  kill -0 "$second" 2>/dev/null || break
  sleep 0.1
done
[ $said -eq 1 ] || fail "the second run did not say that a build is under way"
kill -0 "$second" 2>/dev/null || fail "the second run did not wait"
[ ! -e "$work/ran" ] || fail "the second run started its program during the first's build"

# The build ends: the second goes on.
exec 9>&-
wait "$second"
status=$?
second=
[ $status -eq 0 ] || fail "the second run ended with $status"
grep -q "has ended; going on" "$work/err" || fail "the second run did not say that it goes on"
[ "$(cat "$work/ran" 2>/dev/null)" = free ] || fail "the program ran with the folder's lock $(cat "$work/ran" 2>/dev/null || echo 'never')"

# A trial with the virtual card runs in a home: a second one there ends before it touches the
# first's card, back end or files.
home=$work/home
mkdir -p "$home"
exec 8>"$home/.trial-lock"
flock 8 || fail "the trial lock of $home"
rm -f "$work/ran"
KORVENA_BUILD_DIR=$build_dir KORVENA_PROGRAM=$work/program KORVENA_TRIAL_HOME=$home \
  "$source_dir/scripts/run" --virtual-card >"$work/out" 2>"$work/err"
status=$?
[ $status -ne 0 ] || fail "a second trial in the same home went on"
grep -q "a trial with the virtual card already runs in $home" "$work/err" || fail "the second trial did not say why it ends"
[ ! -e "$work/ran" ] || fail "the second trial started its program"
[ ! -e "$home/backend" ] && [ ! -e "$home/pcsc" ] || fail "the second trial touched the first's home: $(ls "$home")"
exec 8>&-
echo "a second scripts/run waited for the build under way, then configured and ran; a second trial in one home ended untouched"
