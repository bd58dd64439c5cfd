#!/usr/bin/env bash
# `cmake --install BUILD_DIR --prefix DIR` of a tree configured for another prefix: the installed
# korvena, its plug-in and its entries are below DIR, and the user unit starts that korvena.
#
#   install_prefix_test.sh BUILD_DIR
set -uo pipefail
build_dir=$(cd "$1" && pwd)
app_id=example.korvena.Korvena
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)

fail() { echo "FAILED: $*"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build_dir" --prefix "$prefix" >"$work/install.out" 2>&1 || fail "cmake --install: $(cat "$work/install.out")"
[ -x "$prefix/bin/korvena" ] || fail "no $prefix/bin/korvena"
[ -f "$prefix/lib/$multiarch/korvena/libpavise.so" ] || fail "no plug-in in $prefix/lib/$multiarch/korvena"
[ -f "$prefix/etc/xdg/autostart/$app_id.desktop" ] || fail "no autostart entry in $prefix/etc"
unit=$prefix/lib/systemd/user/korvena.service
[ -f "$unit" ] || fail "no user unit in $prefix/lib/systemd/user"
grep -qx "ExecStart=$prefix/bin/korvena" "$unit" || fail "the user unit starts $(grep '^ExecStart=' "$unit"), not $prefix/bin/korvena"
# The user manager's reading: the command it would start is there.
mkdir -p -m 700 "$work/run"
XDG_RUNTIME_DIR=$work/run systemd-analyze verify --user "$unit" >"$work/verify.out" 2>&1
grep -Ei 'korvena.*(not executable|no such file)' "$work/verify.out" && fail "systemd-analyze verify: $(cat "$work/verify.out")"
echo "installed below $prefix; the user unit starts $prefix/bin/korvena"
