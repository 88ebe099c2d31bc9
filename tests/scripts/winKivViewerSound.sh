#!/usr/bin/env bash
# The player's soundtrack under Wine: a show whose music is a 1 kHz tone is heard on a null
# sink of this run's own (parec of its monitor, measured with sox and awk) while it plays,
# is silent while Space holds the show, and is heard again once Space plays on; without the
# synchronised mode a slide's own sound plays on through a pause and the next slide brings
# its sound; a soundtrack with nothing of any length to play does not hold the show.
# Arguments: the build folder and the source folder.
set -u
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
source "$src/tests/support/PlayerScript.sh"
cd "$work"
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$KIV_CACHE/run}
# The sound server is shared: a sink of our own, so that nothing else playing is recorded.
source "$src/scripts/services.sh"
read -r sink module <<<"$(kiv_own_sink kivplayer 2>>"$work/stderr.txt")"
[ -n "${module:-}" ] || { echo "FAILED: no sink of our own (pactl)"; exit 1; }
trap 'pactl unload-module "$module"; player_cleanup' EXIT
export PULSE_SINK=$sink
# A longer stream latency than Wine's default keeps the stream whole on a busy machine.
export PULSE_LATENCY_MSEC=${PULSE_LATENCY_MSEC:-300}
rate=44100

sox -q -D -R -n -r $rate -c 2 -b 16 -e signed-integer tone.wav synth 20.0 sine 1000 vol 0.5
show_main=(opt_usemusic=1 opt_syncmode=1 opt_music_count=1 opt_music1=tone.wav
    opt_lengthlist1=20000)
show_files=(tone.wav)
write_show sound.exe 60000 stop "#FF0000"
pack_show sound.exe

# Records the sink for the given seconds; prints the RMS level in dB and the zero crossings
# per second of the left channel over the recording's middle, or "silent" below 0.001 RMS.
listen() { # name seconds
    parec -d "$sink.monitor" --latency-msec=20 --raw --format=s16le --rate=$rate \
        --channels=2 >"$1.raw" &
    local recorder=$!
    sleep "$2"
    kill "$recorder" 2>/dev/null
    wait "$recorder" 2>/dev/null
    sox -t raw -r $rate -e signed-integer -b 16 -c 2 "$1.raw" -t dat - remix 1 |
        awk -v rate=$rate '
            !/^;/ { x[++n] = $2 + 0 }
            END {
                from = int(n / 4); to = int(3 * n / 4)
                if (to - from < rate / 10) { print "short"; exit }
                for (i = from; i < to; i++) { s += x[i] * x[i]; if ((x[i] >= 0) != (x[i + 1] >= 0)) z++ }
                rms = sqrt(s / (to - from))
                if (rms < 0.001) { print "silent"; exit }
                printf "%.2f %.0f\n", 20 * log(rms) / log(10), z * rate / (to - from)
            }'
}
# Whether a recording is a sine of the given frequency: two zero crossings per period
# (within 1 %) at the level of a half-scale sine, -9.03 dB.
is_sine() { # hz "db crossings"
    local db crossings
    read -r db crossings <<<"$2"
    within "$crossings" $(($1 * 2 - $1 / 50)) $(($1 * 2 + $1 / 50)) && within "$db" -10.5 -7.5
}
is_tone() { is_sine 1000 "$1"; }

start_wine sound.exe
pid=$!
check "the show starts" wait_colour "$red"
# Past the music's start and its fade-in.
sleep 1
heard=$(listen playing 2)
echo "playing: $heard"
check "playing: the 1 kHz tone is heard (dB and crossings/s: $heard)" is_tone "$heard"
xdotool key space
# The fade-out and the stream's latency.
sleep 1
heard=$(listen paused 2)
echo "paused: $heard"
check "paused: silence (got $heard)" test "$heard" = silent
xdotool key space
sleep 1
heard=$(listen resumed 2)
echo "resumed: $heard"
check "played on: the tone again (dB and crossings/s: $heard)" is_tone "$heard"
xdotool key Escape
check "Escape ends the player with 0" wait_exit "$pid" 30
# Slide sounds without the synchronised mode: slide 1 sounds 1 kHz, slide 2 500 Hz; the
# sound plays on through a pause, and moving to the next slide brings its own sound.
sox -q -D -R -n -r $rate -c 2 -b 16 -e signed-integer low.wav synth 20.0 sine 500 vol 0.5
show_main=(opt_usemusic=1 opt_syncmode=0)
show_files=(tone.wav low.wav)
write_show slides.exe 60000 stop "#FF0000" "#0000FF"
sed -i 's/^\[Slide1\]\r$/[Slide1]\r\nSound=tone.wav\r\nSoundLength=20000\r/;
    s/^\[Slide2\]\r$/[Slide2]\r\nSound=low.wav\r\nSoundLength=20000\r/' Project.kiv
pack_show slides.exe
is_low() { is_sine 500 "$1"; }
start_wine slides.exe
pid=$!
check "slide sounds: the show starts" wait_colour "$red"
sleep 1
heard=$(listen first 2)
echo "slide 1: $heard"
check "slide sounds: slide 1's 1 kHz sound is heard ($heard)" is_tone "$heard"
xdotool key space
sleep 1
heard=$(listen held 2)
echo "slide 1 held: $heard"
check "slide sounds: the sound plays on through a pause ($heard)" is_tone "$heard"
xdotool key space Right
check "slide sounds: Right shows slide 2" wait_colour "$blue"
sleep 1
heard=$(listen second 2)
echo "slide 2: $heard"
check "slide sounds: slide 2's 500 Hz sound is heard ($heard)" is_low "$heard"
xdotool key Escape
check "slide sounds: Escape ends the player with 0" wait_exit "$pid" 30
# A soundtrack with nothing to play (its one item without a length, or of length 0) holds
# nothing up: the show moves on to its second slide, silent.
for length in "" opt_lengthlist1=0; do
    show_main=(opt_usemusic=1 opt_music_count=1 opt_music1=tone.wav $length)
    show_files=(tone.wav)
    write_show empty.exe 1500 stop "#FF0000" "#0000FF"
    pack_show empty.exe
    start_wine empty.exe
    pid=$!
    what="music of no length${length:+ ($length)}"
    check "$what: the show starts" wait_colour "$red"
    check "$what: the show plays on to slide 2" wait_colour "$blue"
    xdotool key Escape
    check "$what: Escape ends the player with 0" wait_exit "$pid" 30
done
[ $fail -eq 0 ] && echo "winKivViewerSound: all checks passed"
exit $fail
