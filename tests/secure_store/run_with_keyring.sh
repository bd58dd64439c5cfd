#!/bin/sh
# Runs a command inside a private D-Bus session with an unlocked Secret Service whose keyrings
# live in a temporary home, so the user's own keyring is never touched.
set -eu
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
dbus-run-session -- sh -c '
  printf "korvena-test" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  "$@"' sh "$@"
