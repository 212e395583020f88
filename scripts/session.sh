# Shell functions shared by scripts/test and scripts/run: a virtual display
# and the project's Wine prefix, both ended again by session_stop. Only the
# processes started here are ended.
MC_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export WINEPREFIX="${WINEPREFIX:-$MC_ROOT/build/wine}"
export WINEDEBUG=-all
# No HTML engine, no .NET, and no desktop entries written for the Linux side.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
MC_XVFB_PID=""
MC_OWN_DISPLAY=""

session_start_display() {
    if [ -n "${DISPLAY:-}" ] && [ -z "${MC_FORCE_XVFB:-}" ]; then
        return 0
    fi
    local n
    for n in $(seq 71 99); do
        [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
        Xvfb ":$n" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
        MC_XVFB_PID=$!
        local i
        for i in $(seq 1 50); do
            [ -e "/tmp/.X11-unix/X$n" ] && break
            sleep 0.1
        done
        if kill -0 "$MC_XVFB_PID" 2>/dev/null; then
            export DISPLAY=":$n"
            MC_OWN_DISPLAY=1
            return 0
        fi
    done
    echo "no free display for Xvfb" >&2
    return 1
}

session_start_wine() {
    mkdir -p "$WINEPREFIX"
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        echo "[session] creating the Wine prefix $WINEPREFIX (about 15 s)" >&2
        /usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1 || true
    fi
    # Keep one server alive so each program starts in a fraction of a second,
    # and start Wine's own background processes here, detached from our
    # output: a process that inherits CTest's pipes would hold them open.
    # A server that is already running (the one that just made the prefix)
    # ends a few seconds after its last program, and a program starting at
    # that moment loses its connection: wait for it to end, then start ours.
    local try status
    for try in 1 2 3; do
        status=0
        /usr/lib/wine/wineserver64 -p >/dev/null 2>&1 </dev/null || status=$?
        [ "$status" -ne 2 ] && break
        timeout 20 /usr/lib/wine/wineserver64 -w >/dev/null 2>&1 </dev/null || break
    done
    /usr/lib/wine/wine64 wineboot >/dev/null 2>&1 </dev/null || true
    # Wine starts its RPC service and the desktop process on first use, from
    # whichever program needs them first: a test that did so sometimes held
    # CTest's pipe until its timeout although it had passed. Start both here.
    /usr/lib/wine/wine64 net start rpcss >/dev/null 2>&1 </dev/null || true
    setsid /usr/lib/wine/wine64 explorer.exe /desktop >/dev/null 2>&1 </dev/null &
    # Wine links the user's desktop to the Linux home folder: shortcuts made
    # by programs under test stay inside the prefix instead.
    local desktop
    for desktop in "$WINEPREFIX"/drive_c/users/*/Desktop; do
        if [ -L "$desktop" ]; then
            rm -f "$desktop"
            mkdir -p "$desktop"
        fi
    done
}

session_stop() {
    /usr/lib/wine/wineserver64 -k >/dev/null 2>&1 || true
    if [ -n "$MC_XVFB_PID" ]; then
        kill "$MC_XVFB_PID" 2>/dev/null || true
        wait "$MC_XVFB_PID" 2>/dev/null || true
    fi
}
