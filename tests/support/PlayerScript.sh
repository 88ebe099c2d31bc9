# Sourced by the player's end-to-end scripts: a work folder, the checks, the screen's pixels
# and fixture shows of solid-colour slides packed onto copies of the player. The caller sets
# build and src (the target build folder and the source folder) before sourcing it.
source "$src/scripts/env.sh"
export DISPLAY=${DISPLAY:-:77}
work=$(mktemp -d)
exec 2>"$work/stderr.txt"
packer="$build/../host/kivpack"
probe="$build/winPlayerProbe.exe"
fail=0
# The caption every fixture show gives its window, for the probe to find it.
caption=KivTestShow
# Programs started in the background that are still to be reaped when the script ends.
started=()
player_cleanup() {
    local p
    for p in "${started[@]}"; do kill "$p" 2>/dev/null; done
    rm -rf "$work"
}
trap player_cleanup EXIT
for need in "$packer" "$probe" "$build/KivViewer.exe"; do
    [ -e "$need" ] || { echo "FAILED: $need is needed"; exit 1; }
done

check() { # description, command...
    local what=$1
    shift
    if ! "$@"; then
        echo "FAILED: $what"
        fail=1
    fi
}
# Whether a number lies in a range (all three may be decimals).
within() { awk -v v="$1" -v lo="$2" -v hi="$3" 'BEGIN { exit !(v != "" && v >= lo && v <= hi) }'; }
# Colours as the screen's pixels read.
red="srgb(255,0,0)"
green="srgb(0,255,0)"
blue="srgb(0,0,255)"
pixel() { # x y: the screen's colour there
    import -window root "$work/shot.png" 2>/dev/null
    convert "$work/shot.png" -format "%[pixel:p{$1,$2}]" info:
}
screen=$(xdpyinfo 2>/dev/null | awk '/dimensions:/ {print $2}')
sw=${screen%x*}
sh=${screen#*x}
mx=$((sw / 2))
my=$((sh / 2))
# Waits up to ten seconds for a point of the screen (the middle by default) to take a colour.
wait_colour() { # colour [x y]
    local want=$1 x=${2:-$mx} y=${3:-$my}
    for _ in $(seq 1 50); do
        [ "$(pixel "$x" "$y")" = "$want" ] && return 0
        sleep 0.2
    done
    echo "($x, $y) is $(pixel "$x" "$y"), not $want"
    return 1
}
# Whether the point keeps its colour for the given seconds (sampled every 0.2 s).
keeps_colour() { # colour seconds [x y]
    local want=$1 n
    n=$(awk -v s="$2" 'BEGIN { print int(s * 5) }')
    for _ in $(seq 1 "$n"); do
        [ "$(pixel "${3:-$mx}" "${4:-$my}")" = "$want" ] || return 1
        sleep 0.2
    done
}
# Waits up to the given seconds for a process to end; its exit code, or 124 when it did not.
wait_exit() { # pid seconds
    local pid=$1
    for _ in $(seq 1 $(($2 * 10))); do
        if ! kill -0 "$pid" 2>/dev/null; then
            wait "$pid"
            return $?
        fi
        sleep 0.1
    done
    return 124
}

# The slide pictures: slide N of a show is a 320 x 240 picture of the N-th colour given.
write_pictures() { # colours...
    local n=0 colour
    for colour in "$@"; do
        n=$((n + 1))
        convert -size 320x240 "xc:$colour" "BMP3:$work/slide$n.bmp"
    done
}
# Project.kiv in the work folder: one slide per colour, each lasting the given milliseconds,
# the show ending as the repeat mode says; further "Main" lines come from the array
# show_main, further slide sections' lines from slide_extra (added to every slide), further
# lines of each slide's picture object (an "Action=") from object_extra.
show_main=()
slide_extra=()
object_extra=()
write_show() { # exe name, slide ms, repeat mode, colours...
    local exe=$1 ms=$2 repeat=$3
    shift 3
    write_pictures "$@"
    local count=$# n
    {
        printf '%s\r\n' '[Main]' "opt_slidescount=$count" "opt_repeat=$repeat" \
            "opt_exefn=$exe" "opt_scr_caption=$caption" 'opt_scr_width=320' 'opt_scr_height=240'
        for n in $(seq 1 "$count"); do printf '%s\r\n' "opt_synchpos$n=$((ms * n))"; done
        [ ${#show_main[@]} -gt 0 ] && printf '%s\r\n' "${show_main[@]}"
        for n in $(seq 1 "$count"); do
            printf '%s\r\n' "[Slide$n]"
            [ ${#slide_extra[@]} -gt 0 ] && printf '%s\r\n' "${slide_extra[@]}"
            printf '%s\r\n' 'object p: Image' "ImageName=slide$n.bmp"
            [ ${#object_extra[@]} -gt 0 ] && printf '%s\r\n' "${object_extra[@]}"
            printf '%s\r\n' 'object k: KeyPoint' 'Time=0' 'end' 'end'
        done
    } >"$work/Project.kiv"
}
# Packs Project.kiv, the slide pictures and the further files named in show_files (each
# stored under its own name) onto a copy of the player, with further kivpack options.
show_files=()
pack_show() { # output exe, kivpack options...
    local out=$1 args=(--deflated Project.kiv "$work/Project.kiv") f
    shift
    for f in "$work"/slide*.bmp "${show_files[@]}"; do
        args+=(--stored "$(basename "$f")" "$f")
    done
    "$packer" pack --exe "$build/KivViewer.exe" "$@" "${args[@]}" "$out" >/dev/null
}
# Starts a program under Wine in the background; its process id in $!, reaped at the end.
start_wine() { # program, arguments...
    timeout 240 wine "$@" >/dev/null 2>&1 &
    started+=($!)
}
# The Linux process that runs the program a start_wine job started: the child of the job
# whose first argument (where Wine puts the program it runs) names the program. Waits up to
# five seconds for it to be there; prints its process id.
wine_process() { # job's process id, program
    local child argv0
    for _ in $(seq 1 50); do
        for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do
            argv0=$(tr '\0' '\n' <"/proc/$child/cmdline" 2>/dev/null | head -1)
            argv0=${argv0##*[/\\]}
            if [ "${argv0,,}" = "${2,,}" ]; then
                echo "$child"
                return 0
            fi
        done
        sleep 0.1
    done
    return 1
}
# The processor time a Linux process has used, all its threads together (those that ended
# too), in clock ticks (getconf CLK_TCK a second).
cpu_ticks() { # process id
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    # The fields after the program's name, which may hold blanks and parentheses: the state
    # is the first, user and system time the twelfth and thirteenth.
    awk '{ print $12 + $13 }' <<<"${stat##*) }"
}
# Asks the probe; its line on standard output.
probe() { # command, arguments...
    timeout 60 wine "$probe" "$@" 2>/dev/null | tr -d '\r'
}
# Waits up to five seconds for the pointer to be "shown" or "hidden".
wait_cursor() { # state
    for _ in $(seq 1 25); do
        [ "$(probe cursor)" = "cursor $1" ] && return 0
        sleep 0.2
    done
    echo "the pointer is $(probe cursor), not $1"
    return 1
}
# Packs a show of three one-minute slides, red, blue and green (further "Main" lines from
# show_main), starts it on the given slide and checks that the slide shows; the player's
# process id in $pid.
start_on_slide() { # exe, slide, description
    local first
    write_show "$1" 60000 stop "#FF0000" "#0000FF" "#00FF00"
    pack_show "$1"
    start_wine "$1" -slide "$2"
    pid=$!
    case $2 in 1) first=$red ;; 2) first=$blue ;; *) first=$green ;; esac
    check "$3: the show starts on slide $2" wait_colour "$first"
}
# Checks what an input did: a colour it must show, or after "keep " one it must leave alone.
check_moved() { # description, want
    if [[ $2 == keep* ]]; then
        check "$1: nothing moves" keeps_colour "${2#keep }" 1.5
    else
        check "$1: shows $2" wait_colour "$2"
    fi
}
