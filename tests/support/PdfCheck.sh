# Sourced by the print scripts: reads back the PDFs that the cups-pdf queue writes into
# ~/PDF. Pages are rendered with pdftoppm into a PPM and looked at by colour class.

pdf_out=${HOME:-/root}/PDF

# Colour class of a point given as fractions of the rendered page: red, blue, white or other.
colour_at() { # ppm, x, y
    python3 - "$@" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read().split(b'\n', 3)
w, h = map(int, data[1].split())
x, y = int(float(sys.argv[2]) * w), int(float(sys.argv[3]) * h)
r, g, b = data[3][(y * w + x) * 3:(y * w + x) * 3 + 3]
hi, lo = lambda v: v > 200, lambda v: v < 60
print('red' if hi(r) and lo(g) and lo(b) else 'blue' if lo(r) and lo(g) and hi(b)
      else 'white' if hi(r) and hi(g) and hi(b) else 'other')
PY
}

# landscape or portrait as rendered (the page's rotation applied).
page_shape() { # ppm
    local size
    size=$(sed -n 2p "$1")
    [ "${size% *}" -gt "${size#* }" ] && echo landscape || echo portrait
}

# The newest complete PDF of a job with the title that was written after the marker file (the
# queue names it by the title, then maybe "_" and more of the job's name, and "-job_" and the
# job number); it comes a while after the job left the program. Answers 1 when none comes within a minute.
wait_pdf_after() { # marker, title
    local f
    for _ in $(seq 1 300); do
        f=$(find "$pdf_out" -maxdepth 1 \( -name "$2.pdf" -o -name "$2-job_*.pdf" -o -name "$2_*.pdf" \) \
            -newer "$1" -printf '%T@ %p\n' 2>/dev/null |
            sort -n | tail -1 | cut -d' ' -f2-)
        if [ -n "$f" ] && pdfinfo "$f" >/dev/null 2>&1; then
            echo "$f"
            return 0
        fi
        sleep 0.2
    done
    return 1
}
