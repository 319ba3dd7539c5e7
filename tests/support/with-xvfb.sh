#!/bin/sh
# Runs a command (a test program and its arguments) on a fresh Xvfb server with openbox as its
# EWMH window manager, in a fresh HOME, on a private D-Bus session bus (dbus-run-session); stops
# them all and removes everything afterwards. The bus is there whether or not the machine has
# dbus-x11 (with it, Qt would otherwise start a bus of its own for the display), so that Qt's
# D-Bus thread runs in every test run as on a desktop, and nothing reaches the user's own bus.
# Xvfb picks a free display number itself (-displayfd), so runs in parallel (ctest -j) do not
# meet. Exports DISPLAY, QB_TEST_XVFB=1 (tests that need the server fail, rather than skip,
# when it is not there) and QB_TEST_SCREEN (the screen's size, WIDTHxHEIGHT).
set -u

screen=1280x800
root=$(mktemp -d "${TMPDIR:-/tmp}/qb-xvfb-XXXXXX") || exit 2
xvfb=
wm=
cleanup() {
    [ -n "$wm" ] && kill "$wm" 2>/dev/null && wait "$wm" 2>/dev/null
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
    rm -rf "$root"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

export HOME="$root/home"
export XDG_RUNTIME_DIR="$root/run"
export XDG_CONFIG_HOME="$HOME/.config"
export XDG_CACHE_HOME="$HOME/.cache"
export XDG_DATA_HOME="$HOME/.local/share"
export QB_TEST_XVFB=1
export QB_TEST_SCREEN=$screen
unset DBUS_SESSION_BUS_ADDRESS XAUTHORITY
mkdir -p "$HOME" || exit 2
mkdir -m 700 "$XDG_RUNTIME_DIR" || exit 2

# Xvfb writes the display number it took, and a newline, once it accepts clients.
Xvfb -displayfd 3 -screen 0 "${screen}x24" -nolisten tcp -noreset \
    3>"$root/display" >"$root/xvfb.log" 2>&1 &
xvfb=$!
i=0
while [ $i -lt 400 ] && ! grep -q '^[0-9][0-9]*$' "$root/display" 2>/dev/null; do
    if ! kill -0 "$xvfb" 2>/dev/null; then
        break
    fi
    i=$((i + 1))
    sleep 0.025
done
if ! grep -q '^[0-9][0-9]*$' "$root/display" 2>/dev/null; then
    echo "with-xvfb.sh: Xvfb did not come up; its log:" >&2
    cat "$root/xvfb.log" >&2
    exit 2
fi
export DISPLAY=":$(cat "$root/display")"

openbox --sm-disable >"$root/openbox.log" 2>&1 &
wm=$!
# openbox claims the screen (_NET_SUPPORTING_WM_CHECK) before it is done starting, and a window
# mapped in between can go unmanaged. It is ready once it manages a probe window: map one (xev),
# wait until it is in _NET_CLIENT_LIST, and close it again; a probe that was missed is retried.
client_count() {
    xprop -root _NET_CLIENT_LIST 2>/dev/null | sed -n 's/.*# //p' | tr ',' '\n' | grep -c 0x
}
ready=no
attempt=0
while [ $ready = no ] && [ $attempt -lt 10 ] && kill -0 "$wm" 2>/dev/null; do
    attempt=$((attempt + 1))
    xev -name qb-wm-probe >/dev/null 2>&1 &
    probe=$!
    i=0
    while [ $i -lt 80 ]; do
        if [ "$(client_count)" -gt 0 ]; then
            ready=yes
            break
        fi
        i=$((i + 1))
        sleep 0.025
    done
    kill "$probe" 2>/dev/null
    wait "$probe" 2>/dev/null
done
# The tests begin with no window managed.
i=0
while [ $ready = yes ] && [ $i -lt 400 ] && [ "$(client_count)" -gt 0 ]; do
    i=$((i + 1))
    sleep 0.025
done
if [ $ready = no ]; then
    echo "with-xvfb.sh: openbox did not come up; its log:" >&2
    cat "$root/openbox.log" >&2
fi

dbus-run-session -- "$@"
rc=$?
exit $rc
