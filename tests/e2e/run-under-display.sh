#!/bin/sh
# Runs one command under a private X display (Xvfb, 1920x1080, 24-bit) and a private session
# bus, then cleans both up and exits with the command's status.
#   run-under-display.sh COMMAND [ARG...]
# As root it first moves into a network namespace of its own with only a loopback interface,
# so that runs which all use the engine port 8892 can go side by side. Set
# TELVA_E2E_SHARED_NETWORK=1 to stay in the machine's network (one run at a time then).
set -u

if [ "$#" -eq 0 ]; then
    echo "usage: $0 COMMAND [ARG...]" >&2
    exit 2
fi

if [ -z "${TELVA_E2E_IN_NAMESPACE:-}" ] && [ -z "${TELVA_E2E_SHARED_NETWORK:-}" ] && [ "$(id -u)" -eq 0 ] &&
    command -v unshare >/dev/null 2>&1; then
    TELVA_E2E_IN_NAMESPACE=1
    export TELVA_E2E_IN_NAMESPACE
    exec unshare --net sh -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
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

# A display number of our own. Xvfb's own choice (-displayfd alone) looks only at the sockets of
# its network namespace, so runs in namespaces side by side would all take :0 and share its
# socket file; a display's lock file is machine-wide, so an Xvfb that loses the race for a
# number exits and the next number is tried. The display is ready when Xvfb writes its number.
display_number=$(( ($$ % 400) + 100 ))
attempts=0
while :; do
    attempts=$((attempts + 1))
    if [ "$attempts" -gt 50 ]; then
        echo "Xvfb did not start:" >&2
        cat "$workdir/xvfb.log" >&2
        exit 1
    fi
    : >"$workdir/display"
    exec 3>"$workdir/display"
    Xvfb ":$display_number" -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset >"$workdir/xvfb.log" 2>&1 &
    xvfb_pid=$!
    exec 3>&-
    tries=0
    while [ ! -s "$workdir/display" ] && kill -0 "$xvfb_pid" 2>/dev/null && [ "$tries" -le 100 ]; do
        tries=$((tries + 1))
        sleep 0.1
    done
    [ -s "$workdir/display" ] && break
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
    xvfb_pid=""
    display_number=$((display_number + 1))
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
