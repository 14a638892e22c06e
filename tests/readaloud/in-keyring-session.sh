#!/bin/sh
# Runs a test program inside a session bus of its own with an unlocked gnome-keyring and a
# private home, so the user's keyring is never touched. The daemon ends with the bus.
set -eu
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -m700 "$home/run"
export HOME="$home" XDG_RUNTIME_DIR="$home/run" XDG_DATA_HOME="$home/data"
# A locked keyring would wait for a prompt that nobody answers.
exec dbus-run-session -- sh -c 'printf corvane-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec "$0" "$@"' "$@"
