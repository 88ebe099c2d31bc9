#!/usr/bin/env bash
# The player over three minutes under Wine: a looping windowed show of short slides, with a
# soundtrack that starts again every cycle, keeps its committed private bytes and its GDI
# objects flat while it keeps changing slides. The probe reads them from outside: the
# private memory regions of the player's process and the used entries of its GDI handle
# table (Wine has no GetGuiResources); it first proves on itself that it sees 100 new
# brushes and 16 MiB.
# Arguments: the build folder and the source folder.
set -u
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
source "$src/tests/support/PlayerScript.sh"
cd "$work"
# How long the show runs, how long it warms up (its caches and the sound device's buffers
# filled, several cycles played) before the first sample counts, and the sampling step.
soak=${KIV_SOAK_SECONDS:-180}
warm=40
step=10
# What a flat show may still grow by: heap pages taken for good by a fragmenting allocator
# and a thread's stack touched deeper, but not a picture (300 KB) a cycle or a handle a slide.
bytes_slack=$((2 * 1024 * 1024))
gdi_slack=4

read -r _ brushes left bytes <<<"$(probe selftest)"
check "the probe sees 100 new GDI objects (got ${brushes:-none})" test "${brushes:-0}" -eq 100
check "the probe sees them freed (got ${left:-none} left)" test "${left:-1}" -eq 0
check "the probe sees 16 MiB committed (got ${bytes:-none})" within "${bytes:-0}" 16777216 17825792

sox -q -D -R -n -r 44100 -c 2 -b 16 -e signed-integer tone.wav synth 2.8 sine 1000 vol 0.3
show_main=(opt_scr_full=0 opt_usemusic=1 opt_syncmode=1 opt_music_count=1 opt_music1=tone.wav
    opt_lengthlist1=2800)
show_files=(tone.wav)
write_show soak.exe 700 repeat "#FF0000" "#0000FF" "#00FF00" "#FFFF00"
pack_show soak.exe
start_wine soak.exe
pid=$!
started_at=$SECONDS
check "the show comes up" test -n "$(probe window "$caption" 30000 | grep '^window')"
samples=()
seen=()
while [ $((SECONDS - started_at)) -lt "$soak" ]; do
    next=$((SECONDS + step))
    if [ $((SECONDS - started_at)) -ge "$warm" ]; then
        read -r word b g <<<"$(probe usage "$caption")"
        if [ "$word" != usage ]; then
            check "the player still runs after $((SECONDS - started_at)) s" false
            break
        fi
        samples+=("$((SECONDS - started_at)) $b $g")
        seen+=("$(pixel "$mx" "$my")")
    fi
    while [ $SECONDS -lt $next ]; do sleep 0.5; done
done
printf 'sample (s, private bytes, GDI objects): %s\n' "${samples[@]}"
check "enough samples (got ${#samples[@]})" test "${#samples[@]}" -ge 6
# The samples fall at shifting places of the 2.8 s cycle: a show that loops shows several
# of its colours among them, one that stalled only one.
colours=$(printf '%s\n' "${seen[@]}" | sort -u | grep -c '^srgb')
check "the show loops through its slides (colours seen at the samples: $colours)" test "$colours" -ge 2
# The first third's highest against the last third's lowest: noise lifts the first and
# lowers the second, so only a steady rise passes both.
read -r bytes_rise gdi_rise <<<"$(printf '%s\n' "${samples[@]}" | awk '
    { t[NR] = $1; b[NR] = $2; g[NR] = $3 }
    END {
        k = int(NR / 3); if (k < 1) k = 1
        for (i = 1; i <= k; i++) { if (b[i] > b0) b0 = b[i]; if (g[i] > g0) g0 = g[i] }
        b1 = -1; g1 = -1
        for (i = NR - k + 1; i <= NR; i++) { if (b1 < 0 || b[i] < b1) b1 = b[i]; if (g1 < 0 || g[i] < g1) g1 = g[i] }
        print b1 - b0, g1 - g0
    }')"
check "private bytes stay flat (rise $bytes_rise, at most $bytes_slack)" \
    test "${bytes_rise:-999999999}" -le "$bytes_slack"
check "GDI objects stay flat (rise $gdi_rise, at most $gdi_slack)" \
    test "${gdi_rise:-999999}" -le "$gdi_slack"
# Closed as its close button does: the window need not have the focus.
probe close "$caption" >/dev/null
check "closing ends the player with 0" wait_exit "$pid" 30
[ $fail -eq 0 ] && echo "winKivViewerSoak: all checks passed"
exit $fail
