#!/usr/bin/env bash
# Which korvena a build is: `korvena --version` tells the version the build was configured with,
# and each commit gives a version of its own that dpkg orders after the one before; a new release
# orders after every build of the one before, and a tree without git history still has one.
#
#   version_test.sh SOURCE_DIR BUILD_DIR VERSION
set -uo pipefail
source_dir=$(cd "$1" && pwd)
build_dir=$(cd "$2" && pwd)
version=$3
fail() { echo "FAILED: $*"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# In a home of its own: a korvena that took the option for none would start there, and end.
said=$(HOME=$work XDG_DATA_HOME=$work XDG_CONFIG_HOME=$work QT_QPA_PLATFORM=offscreen timeout 20 \
  "$build_dir/korvena" --version 2>/dev/null)
[ "$said" = "korvena $version" ] || fail "korvena --version says \"$said\", the build is $version"

if ! git -C "$source_dir" rev-parse --verify -q HEAD >/dev/null; then
  echo "no git history in $source_dir; skipped"
  exit 77
fi
versionOf() { cmake -DSOURCE_DIR="$1" -P "$source_dir/cmake/build_number.cmake" 2>&1; }
[ "$(versionOf "$source_dir")" = "$version" ] || fail "the tree is $(versionOf "$source_dir") now, the build $version: configure again"

tree=$work/tree
git clone -q --no-checkout "$source_dir" "$tree" && git -C "$tree" checkout -q --detach "$(git -C "$source_dir" rev-parse HEAD)" \
  || fail "a clone of $source_dir"
commit() { git -C "$tree" -c user.name=test -c user.email=test@example.com commit -q --allow-empty "$@"; }
first=$(versionOf "$tree")
[ "$first" = "$version" ] || fail "the clone is $first, the tree $version"
commit -m "one more"
second=$(versionOf "$tree")
release=${version%%+*}
count=${first#*+}
count=${count%%.*}
[ "$second" = "$release+$((count + 1)).g$(git -C "$tree" rev-parse --short=10 HEAD)" ] \
  || fail "the next commit is $second after $first"
dpkg --compare-versions "$second" gt "$first" || fail "dpkg does not order $second after $first"

sed -i "s/^project(korvena VERSION $release /project(korvena VERSION 99.0.0 /" "$tree/CMakeLists.txt"
commit -a -m "release 99.0.0"
next=$(versionOf "$tree")
[ "$next" = "99.0.0+0.g$(git -C "$tree" rev-parse --short=10 HEAD)" ] || fail "the new release's commit is $next"
dpkg --compare-versions "$next" gt "$second" || fail "dpkg does not order $next after $second"

plain=$work/plain
mkdir -p "$plain" && git -C "$source_dir" archive HEAD | tar -x -C "$plain" || fail "git archive"
[ "$(versionOf "$plain")" = "$release+0" ] || fail "a tree without history is $(versionOf "$plain")"
dpkg --compare-versions "$first" gt "$release+0" || fail "dpkg does not order $first after $release+0"
echo "korvena $version; the next commit $second, a new release $next, a tree without history $release+0"
