#!/usr/bin/env bash
# Listens to the DirectSound back end under Wine: the demo program plays a 1 kHz tone and a
# noise file through a streamed channel while parec records a null sink's monitor, and
# sox and awk check what was heard: the tone's pitch and level, its 10 ms fade-in, silence
# after its end, no gap in a seek's cross-fade, a stop that fades out, and a show clock that
# moved by the played time. Without a DirectSound library the program gets no back end and
# says so. The run has a null sink of its own, so that nothing else playing on the machine is
# recorded.
# Arguments: the build folder and the source folder.
set -u
build=$1
source "$2/scripts/env.sh"
export DISPLAY=${DISPLAY:-:77}
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$KIV_CACHE/run}
dir=$(mktemp -d)
exec 2>"$dir/stderr.txt"
recorder=
# A null sink of our own: the sound server is shared, and other programs playing meanwhile
# must not be heard in the recording. Wine's stream goes there (PULSE_SINK).
source "$2/scripts/services.sh"
read -r sink module <<<"$(kiv_own_sink kivtest 2>>"$dir/stderr.txt")"
[ -n "${module:-}" ] || { echo "FAILED: no sink of our own (pactl)"; exit 1; }
export PULSE_SINK=$sink
trap '[ -n "$recorder" ] && kill "$recorder" 2>/dev/null; pactl unload-module "$module"; rm -rf "$dir"' EXIT
fail=0
check() { # description, command...
    local what=$1; shift
    if ! "$@"; then echo "FAILED: $what"; fail=1; fi
}
demo="$build/winSoundDemo.exe"
# Wine's stream into the sound server asks for a few milliseconds of latency by default,
# which a busy machine cannot keep: the server then plays silence in between and the
# device's clock falls behind. A longer latency keeps the stream whole.
export PULSE_LATENCY_MSEC=${PULSE_LATENCY_MSEC:-300}
rate=44100

sox -q -D -R -n -r $rate -c 2 -b 16 -e signed-integer "$dir/tone.wav" synth 1.0 sine 1000 vol 0.5
sox -q -D -R -n -r $rate -c 2 -b 16 -e signed-integer "$dir/noise.wav" synth 3.0 whitenoise vol 0.3

# Records the sink's monitor while the demo runs one scenario; the samples as text, one
# frame's left channel per line (full scale 1.0). A short recording latency, so that
# parec's own buffering loses nothing. When the machine stalls Wine's stream long enough
# for it to run dry (Wine warns of each underflow), the server plays silence in between
# that no channel made: such a recording says nothing of the channel, and the scenario is
# recorded again, three times at most.
listen() { # name, scenario, file
    local attempt underflows
    for attempt in 1 2 3; do
        parec -d $sink.monitor --latency-msec=20 --raw --format=s16le --rate=$rate --channels=2 >"$dir/$1.raw" &
        recorder=$!
        sleep 0.5
        WINEDEBUG=warn+pulse timeout 60 wine "$demo" "$(winepath -w "$dir/$1.txt")" "$2" \
            "$(winepath -w "$3")" 2>"$dir/$1.wine.txt"
        echo "exit $?" >>"$dir/$1.txt"
        sleep 0.5
        kill "$recorder" 2>/dev/null
        wait "$recorder" 2>/dev/null
        recorder=
        underflows=$(grep -c "Underflow" "$dir/$1.wine.txt")
        [ "$underflows" -eq 0 ] && break
        echo "$1: Wine's stream ran dry $underflows times in recording $attempt (the machine stalled)"
    done
    sox -t raw -r $rate -e signed-integer -b 16 -c 2 "$dir/$1.raw" -t dat - remix 1 |
        awk '!/^;/ {print $2}' >"$dir/$1.dat"
}

# Analyses a recording: the onset (first sample above 0.01), the end (last one), the peak
# within the first 2 ms and from 12 to 20 ms after the onset, the RMS level in dB and the
# zero crossings per second over the middle half, and the RMS of the 300 ms from 50 ms after
# the end.
analyse() { # file.dat
    awk -v rate=$rate '
        { x[NR] = $1 + 0; if (x[NR] > 0.01 || x[NR] < -0.01) { if (!on) on = NR; off = NR } }
        END {
            if (!on) { print "silent"; exit }
            for (i = on; i < on + rate * 0.002; i++) { a = x[i] < 0 ? -x[i] : x[i]; if (a > p1) p1 = a }
            for (i = on + int(rate * 0.012); i < on + rate * 0.020; i++) { a = x[i] < 0 ? -x[i] : x[i]; if (a > p2) p2 = a }
            len = off - on; from = on + int(len / 4); to = on + int(3 * len / 4)
            for (i = from; i < to; i++) { s += x[i] * x[i]; if ((x[i] >= 0) != (x[i + 1] >= 0)) z++ }
            rms = sqrt(s / (to - from))
            for (i = off + int(rate * 0.05); i < off + rate * 0.35 && i <= NR; i++) { t += x[i] * x[i]; n++ }
            printf "ms %.1f peak2 %.4f peak12 %.4f db %.2f crossings %.0f after %.6f\n",
                len * 1000 / rate, p1, p2, 20 * log(rms) / log(10), z * rate / (to - from),
                n ? sqrt(t / n) : 1
        }' "$1"
}

listen tone tone "$dir/tone.wav"
check "tone: the demo played the file (log: $(grep -v '^sample' "$dir/tone.txt" | tr '\n' ' '))" \
    grep -qx "exit 0" "$dir/tone.txt"
read -r _ ms _ p2 _ p12 _ db _ zc _ after <<<"$(analyse "$dir/tone.dat")"
echo "tone heard: ${ms:-none} ms, peaks $p2 / $p12, $db dB, $zc crossings/s, after $after"
within() { awk -v v="$1" -v lo="$2" -v hi="$3" 'BEGIN { exit !(v != "" && v >= lo && v <= hi) }'; }
check "tone: 1 kHz (2000 zero crossings per second, got $zc)" within "$zc" 1980 2020
check "tone: level of a half-scale sine, -9.03 dB +-1 (got $db)" within "$db" -10.03 -8.03
check "tone: lasts its 1000 ms (got $ms)" within "$ms" 985 1010
check "tone: fades in over 10 ms (peak in the first 2 ms $p2, from 12 ms on $p12)" \
    bash -c "awk -v a=$p2 -v b=$p12 'BEGIN { exit !(a < 0.15 && b > 0.45) }'"
check "tone: silence after its end (rms $after)" within "$after" 0 0.001
# The device's clock (the clock buffer's cursor) must agree with the channel's own cursor
# on the played time. The demo samples both, and the show clock, together while the tone
# plays; a line fitted through the samples from 100 to 900 ms of the tone gives a clock's
# speed against the channel's and its lead in the middle. Each of the two goes on by the
# timer between reads of its cursor, which Wine moves in steps of its period, so a single
# sample may be off by some 20 ms, and by a stall of the sound server; the fit passes over
# that, where a clock of another speed (another sample rate, a byte count that is off) shows.
# The smooth show clock follows the device's by at most 1 ms per 10 ms: wider bounds.
fit() { # column: the sample count, the speed and the lead at 500 ms of column against position
    awk -v c="$1" '
        /^sample position/ && $3 >= 100 && $3 <= 900 {
            x = $3; y = $c; n++; sx += x; sy += y; sxx += x * x; sxy += x * y
        }
        END {
            d = n * sxx - sx * sx
            if (n < 2 || d == 0) { print n + 0, "none", "none"; exit }
            b = (n * sxy - sx * sy) / d
            printf "%d %.3f %.0f\n", n, b, (sy - b * sx) / n + b * 500 - 500
        }' "$dir/tone.txt"
}
read -r samples audioSpeed audioLead <<<"$(fit 5)"
read -r _ clockSpeed clockLead <<<"$(fit 7)"
echo "tone clocks: $samples samples; the device clock at $audioSpeed the channel's speed," \
    "$audioLead ms ahead; the show clock at $clockSpeed, $clockLead ms ahead"
check "tone: sampled through its 1000 ms (got ${samples:-no} samples)" \
    bash -c "[ ${samples:-0} -ge 50 ]"
check "tone: the device clock ran at the channel's speed, +-5% (got ${audioSpeed:-none})" \
    within "${audioSpeed:-}" 0.95 1.05
check "tone: the device clock led the channel by at most its start, -30 to 50 ms (got ${audioLead:-none})" \
    within "${audioLead:-}" -30 50
check "tone: the show clock ran at the channel's speed, +-10% (got ${clockSpeed:-none})" \
    within "${clockSpeed:-}" 0.9 1.1
check "tone: the show clock led the channel by -60 to 80 ms (got ${clockLead:-none})" \
    within "${clockLead:-}" -60 80

listen seek seek "$dir/noise.wav"
check "seek: the demo ran (log: $(tr '\n' ' ' <"$dir/seek.txt"))" grep -qx "exit 0" "$dir/seek.txt"
gaps=$(awk -v rate=$rate '
    { x[NR] = $1 + 0; if (x[NR] > 0.01 || x[NR] < -0.01) { if (!on) on = NR; off = NR } }
    END {
        w = rate / 100; k = 0
        for (i = on + 2 * w; i + w < off - 2 * w; i += w) {
            s = 0; for (j = i; j < i + w; j++) s += x[j] * x[j]; r[++k] = sqrt(s / w)
        }
        if (k < 100) { print "short " k; exit }
        for (i = 1; i <= k; i++) mean += r[i] / k
        # The seek comes 600 ms after the start; its cross-fade lies well inside 450 to 850 ms
        # (a dropout of the sound server elsewhere under load is not the channel at fault).
        low = 0; at = ""
        for (i = 44; i <= 84 && i <= k; i++) if (r[i] < mean / 2) { low++; if (low <= 3) at = at " " (i + 1) * 10 "ms" }
        printf "%d of the 41 windows around the seek below half the mean %.4f%s\n", low, mean, low ? " (at" at ")" : ""
    }' "$dir/seek.dat")
echo "seek heard: $gaps"
check "seek: no 10 ms window of the cross-faded noise falls below half its level ($gaps)" \
    bash -c "[[ '$gaps' == 0\ of* ]]"
# The stop fades over 10 ms: the last 2 ms before the recording falls silent are far below
# the noise's peak level 30 to 20 ms earlier. A stop whose fade went missing ends at full
# level, a click, with that ratio near 1.
stop=$(awk -v rate=$rate '
    { x[NR] = $1 + 0; if (x[NR] > 0.01 || x[NR] < -0.01) off = NR }
    END {
        for (i = off - int(rate * 0.030); i < off - int(rate * 0.020); i++) { a = x[i] < 0 ? -x[i] : x[i]; if (a > full) full = a }
        for (i = off - int(rate * 0.002); i <= off; i++) { a = x[i] < 0 ? -x[i] : x[i]; if (a > last) last = a }
        printf "%.3f %.4f %.4f\n", full ? last / full : 1, last, full
    }' "$dir/seek.dat")
read -r ratio last full <<<"$stop"
echo "stop heard: peak $last in its last 2 ms against $full before, ratio $ratio"
check "seek: the stop fades out, no click at its end (ratio $ratio)" within "$ratio" 0 0.5

WINEDLLOVERRIDES=dsound=d timeout 60 wine "$demo" "$(winepath -w "$dir/none.txt")" clock -
code=$?
check "no DirectSound: no back end, exit 3 (got $code)" test "$code" -eq 3
check "no DirectSound: the factory gave none" grep -qx "player 0" "$dir/none.txt"

[ "$fail" -eq 0 ] || { for f in tone seek none; do echo "--- $f"; cat "$dir/$f.txt"; done; }
[ "$fail" -eq 0 ] || { echo "--- error output"; tail -20 "$dir/stderr.txt"; }
exit $fail
