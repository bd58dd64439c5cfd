#!/usr/bin/env bash
# The Debian package that scripts/package built.
#
#   package_test.sh contents SOURCE_DIR BUILD_DIR VERSION   what it holds and asks for
#   package_test.sh install SOURCE_DIR BUILD_DIR VERSION    the same, then installed for real: the
#       README's trial with /usr/bin/korvena, the user unit run by a user service manager, the
#       installed entries checked, removed and purged, the user's data still there. Only where CI
#       is set and as root (it installs into /usr).
set -uo pipefail
mode=$1
source_dir=$(cd "$2" && pwd)
build_dir=$(cd "$3" && pwd)
version=$4
app_id=example.korvena.Korvena
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
deb=$build_dir/korvena_${version}_${arch}.deb

fail() { echo "FAILED: $*"; exit 1; }

if [ "$mode" = install ]; then
  if [ -z "${CI:-}" ] || [ "$(id -u)" -ne 0 ]; then
    echo "installs the package into /usr: only where CI is set, as root; skipped"
    exit 77
  fi
  [ -f "$deb" ] || fail "no $deb: scripts/package builds it"
elif [ ! -f "$deb" ]; then
  echo "no $deb (scripts/package builds it); skipped"
  exit 77
fi

work=$(mktemp -d)
cleanup() {
  if [ "$mode" = install ] && dpkg-query -W -f='${Status}' korvena 2>/dev/null | grep -q 'installed'; then
    apt-get purge -y -q -o DPkg::Lock::Timeout=600 korvena >/dev/null 2>&1
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# What the package holds.
dpkg-deb -I "$deb" >"$work/info" || fail "dpkg-deb -I"
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$work/files" || fail "dpkg-deb -c"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = korvena ] || fail "package name $(field Package)"
[ "$(field Version)" = "$version" ] || fail "package version $(field Version), the program's is $version"
[ "$(field Architecture)" = "$arch" ] || fail "architecture $(field Architecture)"
depends=$(field Depends)
# From the binaries (dpkg-shlibdeps), and what is loaded at run time.
for wanted in libc6 libqt6core6 libqt6quick6 libssl3 libpcsclite1 libqt6keychain1 \
  pcscd libsecret-1-0 fonts-material-design-icons-iconfont qml6-module-qtquick qml6-module-qtquick-controls \
  qml6-module-qtquick-layouts qml6-module-qtquick-window qml6-module-qtquick-dialogs qml6-module-qtquick-shapes; do
  echo "$depends" | tr ',' '\n' | sed 's/^ *//; s/ .*//' | grep -qx "$wanted" || fail "Depends lacks $wanted: $depends"
done
echo "$depends" | grep -q 'libqt6core6 (>= ' || fail "Depends carries no version from dpkg-shlibdeps: $depends"
echo "$(field Recommends)" | grep -qw gnome-keyring || fail "the keyring is not recommended"
for file in /usr/bin/korvena "/usr/lib/$multiarch/korvena/libpavise.so" "/usr/share/applications/$app_id.desktop" \
  "/usr/share/metainfo/$app_id.metainfo.xml" "/etc/xdg/autostart/$app_id.desktop" /usr/lib/systemd/user/korvena.service \
  /usr/share/doc/korvena/copyright /usr/share/doc/korvena/changelog.gz /usr/share/man/man1/korvena.1.gz; do
  grep -qx "$file" "$work/files" || fail "the package lacks $file"
done
for size in 16x16 22x22 24x24 32x32 48x48 64x64; do
  grep -qx "/usr/share/icons/hicolor/$size/apps/$app_id.png" "$work/files" || fail "no $size icon"
done
# Nothing of a user's and nothing beside the program in bin; no script that could remove data.
grep -E '^/(home|root|var|tmp)/|/\.local/|^/usr/bin/.+/' "$work/files" && fail "files outside the program's places"
for script in preinst postinst prerm postrm; do
  grep -qw "$script" "$work/info" && fail "a maintainer script ($script): nothing may run on install or removal"
done
[ "$(dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles)" = "/etc/xdg/autostart/$app_id.desktop" ] \
  || fail "the autostart entry is not a conffile"

# The entries, as the validators and the service manager read them.
mkdir -p "$work/root" && dpkg-deb -x "$deb" "$work/root" || fail "dpkg-deb -x"
validate() {
  local root=$1
  desktop-file-validate "$root/usr/share/applications/$app_id.desktop" || fail "the desktop entry"
  desktop-file-validate "$root/etc/xdg/autostart/$app_id.desktop" || fail "the autostart entry"
  appstreamcli validate --no-net --explain "$root/usr/share/metainfo/$app_id.metainfo.xml" || fail "the AppStream metadata"
  grep -q "<release version=\"$version\"" "$root/usr/share/metainfo/$app_id.metainfo.xml" || fail "the metadata's release is not $version"
}
validate "$work/root"
said=$("$work/root/usr/bin/korvena" --version) || fail "korvena --version ended with $?"
[ "$said" = "korvena $version" ] || fail "korvena --version says \"$said\", the package is $version"
unit=$work/root/usr/lib/systemd/user/korvena.service
for line in 'ExecStart=/usr/bin/korvena' 'Restart=on-failure' 'KillSignal=SIGTERM' 'WantedBy=default.target'; do
  grep -qx "$line" "$unit" || fail "the user unit lacks $line"
done
grep -qE '^UnsetEnvironment=.*\bDISPLAY\b.*\bWAYLAND_DISPLAY\b' "$unit" || fail "the user unit may start korvena with a display"
# The user manager's reading of the unit: nothing ignored; installed, nothing missing either.
verify_unit() {
  mkdir -p -m 700 "$work/run"
  XDG_RUNTIME_DIR=$work/run systemd-analyze verify --user "$1" >"$work/verify.out" 2>&1
  local status=$?
  grep -Ei 'ignoring|unknown|invalid' "$work/verify.out" && fail "systemd-analyze verify: $(cat "$work/verify.out")"
  [ "$2" = any ] || [ $status -eq 0 ] || fail "systemd-analyze verify: $(cat "$work/verify.out")"
}
verify_unit "$unit" any
stop=$(sed -n 's/^TimeoutStopSec=\([0-9]*\)s\?$/\1/p' "$unit")
[ -n "$stop" ] && [ "$stop" -ge 15 ] || fail "TimeoutStopSec leaves the signings under way less than 15 s"
[ "$mode" = contents ] && { echo "the package holds korvena $version and asks for: $depends"; exit 0; }

# Installed for real, from the file alone: whatever it needs must be on the machine already
# (scripts/install-deps), so nothing is fetched.
apt-get install -s -q "$deb" >"$work/apt.plan" 2>&1 || { cat "$work/apt.plan"; fail "apt-get install -s"; }
grep '^Inst ' "$work/apt.plan" | grep -v '^Inst korvena ' && fail "installing it would fetch more (scripts/install-deps lacks them)"
apt-get install -y -q -o DPkg::Lock::Timeout=600 "$deb" >"$work/apt.out" 2>&1 \
  || { cat "$work/apt.out"; fail "apt-get install"; }
[ -x /usr/bin/korvena ] || fail "no /usr/bin/korvena"
validate ""
verify_unit /usr/lib/systemd/user/korvena.service clean
KORVENA_TRIAL_HOME=$work/home "$source_dir/tests/e2e/readme_trial_test.sh" "$source_dir" "$build_dir" /usr/bin/korvena \
  || fail "the trial with /usr/bin/korvena"

# The user unit under a real user service manager, as `systemctl --user enable --now korvena` runs
# it on a till without a desktop: headless, started again after a crash, stopped by SIGTERM with
# the signings under way given their time; a second korvena of the user beside it ends at once,
# and the unit beside the desktop's korvena ends once and is not started again. The manager runs
# in mount and network namespaces of its own; there /run/systemd/system tells it that the machine
# was started by systemd, as a till's is.
service_check() {
  local svc=$work/service
  mkdir -p "$svc/home/.config/systemd/user/korvena.service.d" && mkdir -p -m 700 "$svc/run"
  # Without a journal here, the program's output goes to a file of the test's.
  printf '[Service]\nStandardOutput=append:%s/korvena.log\nStandardError=append:%s/korvena.log\n' "$svc" "$svc" \
    >"$svc/home/.config/systemd/user/korvena.service.d/log.conf"
  # The user's settings file, read by the unit's korvena: its diagnostic log tells the stop.
  mkdir -p "$svc/home/.config/korvena" && echo 'diagnostics = on' >"$svc/home/.config/korvena/korvena.conf"
  cat >"$svc/inside.sh" <<'INNER'
set -u
svc=$1
program=$2
ip link set lo up || exit 1
mkdir -p /run/systemd && mount -t tmpfs tmpfs /run/systemd && mkdir /run/systemd/system || exit 1
export XDG_RUNTIME_DIR=$svc/run HOME=$svc/home
/lib/systemd/systemd --user </dev/null >"$svc/manager.log" 2>&1 &
manager=$!
desktop=
trap 'kill $manager 2>/dev/null; wait $manager 2>/dev/null; [ -z "$desktop" ] || kill $desktop 2>/dev/null' EXIT
sc() { systemctl --user "$@"; }
waitfor() { for _ in $(seq 600); do "$@" && return 0; sleep 0.1; done; return 1; }
running() { sc is-system-running 2>/dev/null | grep -qE '^(running|degraded)$'; }
answering() { [ "$(curl -s -m 2 -o /dev/null -w '%{http_code}' localhost:8080/api/v3/status)" != 000 ]; }
main_pid() { sc show -p MainPID --value korvena; }
restarted() { local pid; pid=$(main_pid); [ "$pid" != 0 ] && [ "$pid" != "$1" ] && answering; }
waitfor running || { echo "the user service manager did not start"; exit 1; }
# A display in the session's environment, as a desktop login leaves it: the unit drops it.
sc set-environment DISPLAY=:77 HOME="$HOME"
sc enable --now korvena || { echo "systemctl --user enable --now korvena failed"; exit 1; }
[ "$(sc is-enabled korvena)" = enabled ] || { echo "not enabled"; exit 1; }
waitfor answering || { echo "korvena under the unit did not answer"; exit 1; }
pid=$(main_pid)
tr '\0' '\n' <"/proc/$pid/environ" | grep -q '^DISPLAY=' && { echo "the unit passed a display"; exit 1; }
grep -q 'no display' "$svc/korvena.log" || { echo "korvena did not run headless"; exit 1; }
kill -KILL "$pid"
waitfor restarted "$pid" || { echo "korvena was not started again after it died"; exit 1; }
# The user starts korvena again, in a terminal without a display: it starts nothing of its own.
pid=$(main_pid)
second=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 60 "$program" 2>&1 >/dev/null)
status=$?
[ $status -eq 3 ] || { echo "a second korvena beside the unit's ended with $status: $second"; exit 1; }
[ "$second" = "korvena already runs (pid $pid)" ] || { echo "a second korvena said: $second"; exit 1; }
[ "$(main_pid)" = "$pid" ] && answering || { echo "the unit's korvena did not outlive the second start"; exit 1; }
sc stop korvena || { echo "systemctl --user stop korvena failed"; exit 1; }
grep -q '\[main\] signal 15: intake stopped' "$svc/korvena.log" || { echo "korvena was not stopped by SIGTERM"; exit 1; }
[ "$(sc show -p Result --value korvena)" = success ] || { echo "the stop was not clean: $(sc show -p Result --value korvena)"; exit 1; }
# The desktop's korvena runs, and the enabled unit is started beside it: the unit's korvena ends
# once with its status and the unit stays down, where it would otherwise start again and again.
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" >"$svc/desktop.log" 2>&1 &
desktop=$!
waitfor answering || { echo "the desktop's korvena did not answer: $(cat "$svc/desktop.log")"; exit 1; }
sc start korvena || { echo "systemctl --user start korvena failed"; exit 1; }
failed() { [ "$(sc show -p ActiveState --value korvena)" = failed ]; }
waitfor failed || { echo "the unit beside a running korvena did not end: $(sc show -p ActiveState,SubState,NRestarts korvena)"; exit 1; }
[ "$(sc show -p ExecMainStatus --value korvena)" = 3 ] || { echo "the unit's korvena ended with $(sc show -p ExecMainStatus --value korvena)"; exit 1; }
[ "$(sc show -p NRestarts --value korvena)" = 0 ] || { echo "the unit was started again: $(sc show -p NRestarts --value korvena)"; exit 1; }
grep -qx "korvena already runs (pid $desktop)" "$svc/korvena.log" || { echo "the unit's korvena did not say who runs"; exit 1; }
kill -0 "$desktop" && answering || { echo "the desktop's korvena did not outlive the unit's start"; exit 1; }
exit 0
INNER
  unshare -m -n --propagation private bash "$svc/inside.sh" "$svc" /usr/bin/korvena >"$svc/out" 2>&1 \
    || fail "the user unit: $(cat "$svc/out"); korvena: $(grep -v '^\[debug\]' "$svc/korvena.log" 2>/dev/null | tail -n 20)"
}
service_check

# Removal and purge leave everything of the user's.
data=$work/home/.local/share/korvena
[ -f "$data/KRVN/localhost:8443/KVTS0001/response/demo-1.json" ] || fail "no invoice in $data"
(cd "$data" && find . | sort) >"$work/data.before"
apt-get remove -y -q -o DPkg::Lock::Timeout=600 korvena >/dev/null 2>&1 || fail "apt-get remove"
[ -e "/etc/xdg/autostart/$app_id.desktop" ] || fail "remove took the autostart conffile, which only purge may take"
apt-get purge -y -q -o DPkg::Lock::Timeout=600 korvena >/dev/null 2>&1 || fail "apt-get purge"
[ ! -e /usr/bin/korvena ] && [ ! -e "/etc/xdg/autostart/$app_id.desktop" ] || fail "purge left the program's files"
(cd "$data" && find . | sort) >"$work/data.after"
diff "$work/data.before" "$work/data.after" || fail "removing the package changed the user's data"
echo "installed, ran, removed and purged korvena $version; the user's data stayed"
