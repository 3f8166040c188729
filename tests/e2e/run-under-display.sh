#!/bin/sh
# Runs one command under a private X display (Xvfb, 1920x1080, 24-bit) and a private session
# bus, then cleans both up and exits with the command's status.
#   run-under-display.sh COMMAND [ARG...]
set -u

if [ "$#" -eq 0 ]; then
    echo "usage: $0 COMMAND [ARG...]" >&2
    exit 2
fi

workdir=$(mktemp -d "${TMPDIR:-/tmp}/telva-display.XXXXXX") || exit 1
xvfb_pid=""
bus_pid=""

cleanup() {
    [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null
        wait "$xvfb_pid" 2>/dev/null
    fi
    rm -rf "$workdir"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Xvfb picks a free display itself and writes its number to the given descriptor.
exec 3>"$workdir/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset >"$workdir/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
tries=0
while [ ! -s "$workdir/display" ]; do
    tries=$((tries + 1))
    if [ "$tries" -gt 100 ] || ! kill -0 "$xvfb_pid" 2>/dev/null; then
        echo "Xvfb did not start:" >&2
        cat "$workdir/xvfb.log" >&2
        exit 1
    fi
    sleep 0.1
done
DISPLAY=":$(head -n 1 "$workdir/display")"
export DISPLAY

# A session bus of our own: application uniqueness and the exported menu bar need one.
dbus-daemon --session --nofork --nopidfile --print-address=4 4>"$workdir/bus" >/dev/null 2>&1 &
bus_pid=$!
tries=0
while [ ! -s "$workdir/bus" ]; do
    tries=$((tries + 1))
    if [ "$tries" -gt 100 ] || ! kill -0 "$bus_pid" 2>/dev/null; then
        echo "dbus-daemon did not start" >&2
        exit 1
    fi
    sleep 0.1
done
DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$workdir/bus")
export DBUS_SESSION_BUS_ADDRESS
GDK_BACKEND=x11
export GDK_BACKEND

"$@"
status=$?
exit "$status"
