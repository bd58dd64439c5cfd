#!/usr/bin/env bash
# The README's first command as a newcomer runs it: scripts/run --virtual-card on a build folder
# with nothing built in it, which configures it and builds what the run needs (the plug-in among
# it), and then the README's trial on what it started (readme_trial_test.sh: a network link and no
# name server, the PIN, the invoice, its delivery and the proof of audit). A real configure and
# build from empty (where ccache is installed it hands back what the suite's own build compiled the
# same way): only where CI is set.
#
#   first_command_test.sh SOURCE_DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$1" && pwd)

if [ -z "${CI:-}" ]; then
  echo "builds korvena from empty: only where CI is set; skipped"
  exit 77
fi
if [ "$(id -u)" -ne 0 ] || ! unshare -n true 2>/dev/null; then
  echo "needs root for a network namespace; skipped"
  exit 77
fi

# An empty build folder beside the tree's own (build-*/, which git ignores), as a newcomer's would
# be: the compiler cache takes paths relative to the tree, so what the suite's build compiled the
# same way is not compiled again.
build=$(mktemp -d "$source_dir/build-first-command.XXXXXX")
trap 'rm -rf "$build"' EXIT
started=$(date +%s)
# The trial's wait for korvena to answer includes the whole build.
KORVENA_TRIAL_START_S=${KORVENA_TRIAL_START_S:-3600} "$here/readme_trial_test.sh" "$source_dir" "$build"
status=$?
echo "the first command built from an empty folder and was tried in $(($(date +%s) - started)) s"
[ $status -eq 0 ] || exit $status
[ -e "$build/libpavise.so" ] || { echo "FAILED: no plug-in beside the program"; exit 1; }
[ ! -e "$build/tests/e2e/test_e2e" ] || { echo "FAILED: the run built more than it needs (the tests)"; exit 1; }
echo "the README's first command on an empty build folder gave a korvena that reached the back end"
