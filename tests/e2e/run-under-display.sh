#!/bin/sh
# Runs one command under a private X display (Xvfb, 1920x1080, 24-bit) and a private session
# bus, then cleans both up and exits with the command's status.
#   run-under-display.sh COMMAND [ARG...]
# As root it first moves into a network namespace of its own with only a loopback interface,
# so that runs which all use the engine port 8892 can go side by side. Set
# TELVA_E2E_SHARED_NETWORK=1 to stay in the machine's network (one run at a time then).
#
# The display is this run's own, and the run fails when it is not: at the start and again when
# the command has ended, the display's lock must still name this run's Xvfb and its socket file
# must still lead to it (see display_problem).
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

if ! command -v xprop >/dev/null 2>&1; then
    echo "run-under-display: xprop (Debian package x11-utils) is needed to check the display" >&2
    exit 1
fi

workdir=$(mktemp -d "${TMPDIR:-/tmp}/telva-display.XXXXXX") || exit 1
xvfb_pid=""
bus_pid=""

# Xvfb removes its lock file and socket file itself when it ends on a signal. An Xvfb that was
# killed outright leaves a lock naming a process that is gone; the next X server to want that
# number sees that and takes it over.
cleanup() {
    [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null
        wait "$xvfb_pid" 2>/dev/null
    fi
    rm -rf "$workdir"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# An X server started with SIGUSR1 ignored sends SIGUSR1 to its parent once it accepts
# connections; this shell is that parent.
xvfb_ready=""
trap 'xvfb_ready=1' USR1

# A display number of our own, locked the way X servers lock one: Xvfb creates
# /tmp/.X<n>-lock holding its pid, atomically, and exits when a live server holds it. It does
# so only without -displayfd, which turns the lock off: two servers on one number then both
# start and the later one replaces the earlier one's socket file.
#
# The socket file is what matters. This shell and its program reach the server through the
# abstract socket of the network namespace, but WebKit's sandboxed helpers run in a network
# namespace of their own and reach the display only through /tmp/.X11-unix/X<n>. A server
# that takes no lock can still replace that file, so ours keep clear of the numbers desktops,
# xvfb-run and earlier forms of this script (with -displayfd, no lock, 100 to 548) pick, and a
# socket file without a lock, which may be such a server's, has its number skipped.
display_base=1000
display_count=1000
display_number=$(($$ % display_count + display_base))
attempts=0
while :; do
    attempts=$((attempts + 1))
    if [ "$attempts" -gt 50 ]; then
        echo "run-under-display: Xvfb did not start on any of 50 display numbers from :$display_number back" >&2
        [ -f "$workdir/xvfb.log" ] && cat "$workdir/xvfb.log" >&2
        exit 1
    fi
    if [ ! -e "/tmp/.X11-unix/X$display_number" ] || [ -e "/tmp/.X$display_number-lock" ]; then
        xvfb_ready=""
        (
            trap '' USR1
            exec Xvfb ":$display_number" -screen 0 1920x1080x24 -nolisten tcp -noreset
        ) >"$workdir/xvfb.log" 2>&1 &
        xvfb_pid=$!
        tries=0
        while [ -z "$xvfb_ready" ] && kill -0 "$xvfb_pid" 2>/dev/null && [ "$tries" -le 100 ]; do
            tries=$((tries + 1))
            sleep 0.1
        done
        [ -n "$xvfb_ready" ] && break
        kill "$xvfb_pid" 2>/dev/null
        wait "$xvfb_pid" 2>/dev/null
        xvfb_pid=""
    fi
    display_number=$(((display_number - display_base + 1) % display_count + display_base))
done
DISPLAY=":$display_number"
export DISPLAY

# What is wrong with the display, or nothing when it is this run's own: the lock names this
# run's Xvfb, the socket file is the one it made, and (as root) a client in a network
# namespace of its own, as WebKit's helpers are, reaches this run's server through that file.
display_lock="/tmp/.X$display_number-lock"
display_socket="/tmp/.X11-unix/X$display_number"
display_socket_inode=""
display_owner="telva-run-$$-$xvfb_pid"
display_problem() {
    if ! kill -0 "$xvfb_pid" 2>/dev/null; then
        echo "this run's Xvfb (pid $xvfb_pid) has ended"
        return
    fi
    holder=$(tr -d ' \n' <"$display_lock" 2>/dev/null)
    if [ "$holder" != "$xvfb_pid" ]; then
        echo "$display_lock names ${holder:-no process}, not this run's Xvfb (pid $xvfb_pid)"
        return
    fi
    inode=$(stat -c %i "$display_socket" 2>/dev/null)
    if [ -z "$inode" ]; then
        echo "$display_socket is gone"
        return
    fi
    if [ -n "$display_socket_inode" ] && [ "$inode" != "$display_socket_inode" ]; then
        echo "$display_socket was replaced (inode $display_socket_inode, now $inode)"
        return
    fi
    if [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null 2>&1; then
        seen=$(unshare --net env DISPLAY="$DISPLAY" xprop -root -notype TELVA_DISPLAY_OWNER 2>&1)
        if [ "$seen" != "TELVA_DISPLAY_OWNER = \"$display_owner\"" ]; then
            echo "$display_socket does not lead to this run's Xvfb (a client there got: $seen)"
        fi
    fi
}
if ! xprop -root -f TELVA_DISPLAY_OWNER 8s -set TELVA_DISPLAY_OWNER "$display_owner"; then
    echo "run-under-display: cannot mark display $DISPLAY" >&2
    exit 1
fi
display_socket_inode=$(stat -c %i "$display_socket" 2>/dev/null)
problem=$(display_problem)
if [ -n "$problem" ]; then
    echo "run-under-display: display $DISPLAY is not this run's own at the start: $problem" >&2
    exit 1
fi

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
problem=$(display_problem)
if [ -n "$problem" ]; then
    echo "run-under-display: display $DISPLAY was not this run's own by the end: $problem;" \
        "WebKit's sandboxed helpers may have used another server or none" >&2
    [ "$status" -eq 0 ] && status=1
fi
exit "$status"
