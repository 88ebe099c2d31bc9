# Starts and stops what the target's tests need: an X server (Xvfb), a PulseAudio daemon
# with a null sink, and a warm wineserver. Sourced by the test and run scripts.
kiv_services_start() {
    export DISPLAY=${KIV_DISPLAY:-:77}
    if ! xdpyinfo -display "$DISPLAY" >/dev/null 2>&1; then
        Xvfb "$DISPLAY" -screen 0 1280x1024x24 -nolisten tcp </dev/null >/dev/null 2>&1 &
        KIV_XVFB_PID=$!
        for _ in $(seq 1 100); do
            xdpyinfo -display "$DISPLAY" >/dev/null 2>&1 && break
            sleep 0.1
        done
    fi
    export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$KIV_CACHE/run}
    mkdir -p "$XDG_RUNTIME_DIR"
    chmod 700 "$XDG_RUNTIME_DIR"
    if ! pactl info >/dev/null 2>&1; then
        pulseaudio --daemonize=yes --exit-idle-time=-1 --disallow-exit --system=no \
            -n --load="module-null-sink sink_name=kivnull" \
            --load="module-native-protocol-unix" </dev/null >/dev/null 2>&1 || true
        for _ in $(seq 1 50); do
            pactl info >/dev/null 2>&1 && break
            sleep 0.1
        done
        pactl set-default-sink kivnull >/dev/null 2>&1 || true
        KIV_PULSE_STARTED=1
    fi
    kiv_printer_start
    wineserver -p </dev/null >/dev/null 2>&1
    wine wineboot </dev/null >/dev/null 2>&1 || true
    # The desktop process keeps the standard handles of the program that starts it; start it
    # from a keeper whose handles are /dev/null so that it never holds a test's output open.
    local keeper="$KIV_BUILD/target/winDesktopKeeper.exe" pidfile="$WINEPREFIX/.keeper.pid"
    if [ -f "$keeper" ] && ! { [ -f "$pidfile" ] && kill -0 "$(cat "$pidfile")" 2>/dev/null; }; then
        setsid wine "$keeper" </dev/null >/dev/null 2>&1 &
        echo $! >"$pidfile"
        KIV_KEEPER_STARTED=1
    fi
}

# The print tests need a default queue before Wine lists the printers: a cups-pdf queue
# writes each job as a PDF into the job owner's ~/PDF. Left running for later runs.
kiv_printer_start() {
    command -v cupsd >/dev/null 2>&1 || return 0
    lpstat -r 2>/dev/null | grep -q "is running" || cupsd </dev/null >/dev/null 2>&1 || return 0
    for _ in $(seq 1 50); do
        lpstat -r 2>/dev/null | grep -q "is running" && break
        sleep 0.1
    done
    lpstat -p KivPDF >/dev/null 2>&1 ||
        lpadmin -p KivPDF -E -v cups-pdf:/ -m lsb/usr/cups-pdf/CUPS-PDF_opt.ppd >/dev/null 2>&1
    lpstat -d 2>/dev/null | grep -q ": KivPDF$" || lpadmin -d KivPDF >/dev/null 2>&1 || true
}

kiv_services_stop() {
    if [ -n "${KIV_KEEPER_STARTED:-}" ]; then
        kill "$(cat "$WINEPREFIX/.keeper.pid")" 2>/dev/null || true
        rm -f "$WINEPREFIX/.keeper.pid"
    fi
    wineserver -k </dev/null >/dev/null 2>&1 || true
    if [ -n "${KIV_PULSE_STARTED:-}" ]; then
        pulseaudio --kill >/dev/null 2>&1 || true
    fi
    if [ -n "${KIV_XVFB_PID:-}" ]; then
        kill "$KIV_XVFB_PID" 2>/dev/null || true
    fi
}

# A null sink of a script's own on the shared sound server, so that nothing else playing is
# recorded. Its name comes from the given stem and the Wine prefix, never from the run: Wine
# keeps a record of every sound device it has seen in the prefix and goes through all of
# them each time a program opens its sound, so a name made afresh on each run would make
# every later start of a program slower. A sink of that name that a killed run left behind
# is taken away first. Prints the sink's name and the number of its module.
kiv_own_sink() { # stem
    local sink module old
    sink="$1_$(printf '%s' "$WINEPREFIX" | md5sum | cut -c1-8)"
    for old in $(pactl list short modules 2>/dev/null |
        awk -v want="sink_name=$sink" 'index($0 "\t", want "\t") {print $1}'); do
        pactl unload-module "$old" >/dev/null 2>&1
    done
    module=$(pactl load-module module-null-sink sink_name="$sink") || return 1
    [ -n "$module" ] || return 1
    echo "$sink $module"
}
