#!/bin/sh
# Runs a test inside its own D-Bus session bus with an unlocked Secret Service (gnome-keyring), so
# the credential store is the real one and nothing touches the user's own keyring.
# Usage: with-keyring.sh <test executable> [arguments]
set -eu
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT INT TERM
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
dbus-run-session -- sh -c '
    eval "$(printf velmora-tests | gnome-keyring-daemon --unlock --components=secrets)"
    export GNOME_KEYRING_CONTROL
    exec "$@"
' sh "$@"
