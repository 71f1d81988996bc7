#!/usr/bin/env bash
# Runs a test program as on a person's desktop, without touching the one it runs in: a virtual X server
# with a window manager, and a session bus of its own under a scratch home. The bus starts the keyring
# on demand, as in a session where nothing unlocked one at login. By default the bus does not see the X
# server, so the keyring cannot prompt there; with --keyring-prompts the bus runs on the X server and the
# keyring's own prompts show on it, for the test to answer as a person does. The screen is 1600 x 1000, or
# KIVO_DESKTOP_SCREEN (as 1280x800).
# Usage: on_desktop.sh [--keyring-prompts] <program> [arguments...]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
outside=(dbus-run-session --)
inside=()
if [[ "${1-}" == --keyring-prompts ]]; then
    shift
    inside=("${outside[@]}")
    outside=()
fi
scratch="$(mktemp -d "${TMPDIR:-/tmp}/kivo-desktop-home-XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
mkdir -m 0700 "$scratch/run"
# xvfb-run -a takes the first free display from its start, and two desktops started at the same moment
# (ctest runs several) both find the same one free; a start of their own keeps them apart.
display=$((100 + RANDOM % 5000))
env -u DISPLAY -u DBUS_SESSION_BUS_ADDRESS HOME="$scratch" XDG_DATA_HOME="$scratch/data" \
    XDG_RUNTIME_DIR="$scratch/run" \
    "${outside[@]}" xvfb-run -a -n "$display" -s "-screen 0 ${KIVO_DESKTOP_SCREEN:-1600x1000}x24" "${inside[@]}" "$here/with_window_manager.sh" "$@"
