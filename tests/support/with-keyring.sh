#!/bin/sh
# Runs a command (a test program and its arguments) inside a private D-Bus session with a fresh,
# unlocked gnome-keyring as its Secret Service, in a fresh HOME; removes everything afterwards.
# Sets QB_TEST_KEYRING=1 so that tests which need the Secret Service fail, rather than skip,
# when it is not there. Each run has its own bus, runtime folder and keyring, so runs in
# parallel (ctest -j) do not meet.
set -u

root=$(mktemp -d "${TMPDIR:-/tmp}/qb-keyring-XXXXXX") || exit 2
trap 'rm -rf "$root"' EXIT
trap 'exit 130' INT TERM

export HOME="$root/home"
export XDG_RUNTIME_DIR="$root/run"
export XDG_DATA_HOME="$HOME/.local/share"
export XDG_CONFIG_HOME="$HOME/.config"
export XDG_CACHE_HOME="$HOME/.cache"
export QB_TEST_KEYRING=1
unset DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL SSH_AUTH_SOCK
mkdir -p "$HOME" || exit 2
mkdir -m 700 "$XDG_RUNTIME_DIR" || exit 2

dbus-run-session -- sh -c '
    printf "qb-test-password" |
        gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>"$HOME/keyring.log" &
    keyring=$!

    # Wait for the daemon to own its name first (asking the name itself could start a second,
    # locked daemon through D-Bus activation), then for its unlocked default keyring.
    ready=no
    i=0
    while [ $i -lt 200 ]; do
        if dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
                org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
                grep -q "boolean true" &&
            dbus-send --session --print-reply --dest=org.freedesktop.secrets \
                /org/freedesktop/secrets org.freedesktop.Secret.Service.ReadAlias \
                string:default 2>/dev/null | grep -q "/collection/"; then
            ready=yes
            break
        fi
        i=$((i + 1))
        sleep 0.05
    done
    if [ $ready = no ]; then
        echo "with-keyring.sh: gnome-keyring did not come up; its log:" >&2
        cat "$HOME/keyring.log" >&2
    fi

    "$@"
    rc=$?
    kill $keyring 2>/dev/null
    wait $keyring 2>/dev/null
    exit $rc
' with-keyring "$@"
