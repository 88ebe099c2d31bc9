#!/usr/bin/env bash
# Prepares a Debian 12 machine for building and testing the player: packages, the
# target's third-party libraries (built once into a cache outside the clone, keyed by
# version) and the project's own Wine prefix. Safe to run again; a warm rerun takes seconds.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cache=${KIV_CACHE:-/var/cache/kivplayer}
mkdir -p "$cache"
jobs=$(nproc)

log() { printf '[setup] %s\n' "$*"; }

packages=(
  build-essential cmake ninja-build pkg-config dpkg-dev git ca-certificates
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix mingw-w64-i686-dev libz-mingw-w64-dev
  nasm autoconf automake libtool
  wine wine32:i386 xvfb xauth x11-utils xdotool
  pulseaudio pulseaudio-utils libpulse0:i386 sox
  libgl1-mesa-dri:i386 libglx-mesa0:i386
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  zlib1g-dev libjpeg62-turbo-dev libmpg123-dev libfreetype-dev
  clang-format unicode-data fonts-liberation fonts-noto-core imagemagick
  ccache lame twolame libpixman-1-dev poppler-utils cups cups-bsd printer-driver-cups-pdf
  libgl1:i386 libglx0:i386 libcups2:i386
)

need_apt=0
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  log "adding the i386 architecture"
  dpkg --add-architecture i386
  need_apt=1
fi
src_list=/etc/apt/sources.list.d/kivplayer-src.sources
if [ ! -f "$src_list" ]; then
  log "adding source package entries"
  cat >"$src_list" <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  need_apt=1
fi
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ] || [ $need_apt = 1 ]; then
  export DEBIAN_FRONTEND=noninteractive
  log "apt-get update"
  apt-get update -qq
  if [ ${#missing[@]} -gt 0 ]; then
    log "installing ${missing[*]}"
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
fi

triplet=i686-w64-mingw32
prefix="$cache/target"
mkdir -p "$prefix" "$cache/src"
toolchain="$here/cmake/mingw-i686.cmake"

# Fetches a Debian source package into the cache once per version, unpacks it into
# "src" beside the downloads and prints "folder|version". A signature file that the
# archive no longer serves does not stop the unpacking: the tarballs are checked by the
# archive's own signed indexes, and the Debian patches are applied by hand then.
fetch_source() {
  local pkg=$1 ver dir
  ver=$(apt-cache showsrc "$pkg" | awk '/^Version:/{print $2; exit}')
  [ -n "$ver" ] || { apt-get update -qq; ver=$(apt-cache showsrc "$pkg" | awk '/^Version:/{print $2; exit}'); }
  dir="$cache/src/$pkg-$ver"
  if [ ! -f "$dir/.fetched" ]; then
    rm -rf "$dir"
    mkdir -p "$dir"
    (cd "$dir" && apt-get source --download-only -qq "$pkg" >/dev/null 2>&1) || true
    local dsc; dsc=$(ls "$dir"/*.dsc 2>/dev/null | head -n 1)
    [ -n "$dsc" ] || { echo "no source package for $pkg" >&2; exit 1; }
    if ! (cd "$dir" && dpkg-source --no-check -x "$dsc" src >/dev/null 2>&1); then
      rm -rf "$dir/src"; mkdir -p "$dir/src"
      tar -xf "$(ls "$dir"/*.orig.tar.* | grep -v '\.asc$' | head -n 1)" -C "$dir/src" --strip-components=1
      tar -xf "$(ls "$dir"/*.debian.tar.* | head -n 1)" -C "$dir/src"
      if [ -f "$dir/src/debian/patches/series" ]; then
        grep -v -E '^\s*(#|$)' "$dir/src/debian/patches/series" | while read -r patch _; do
          patch -d "$dir/src" -p1 -s <"$dir/src/debian/patches/$patch"
        done
      fi
    fi
    touch "$dir/.fetched"
  fi
  echo "$dir|$ver"
}

# Builds one source package for the target once per version: PKG, then how (cmake or
# autotools), then that build's own options. Its log stays beside the sources and is shown
# when the build fails.
build_package() {
  local pkg=$1 how=$2 r dir ver stamp
  shift 2
  r=$(fetch_source "$pkg"); dir=${r%%|*}; ver=${r##*|}
  stamp="$prefix/.$pkg-$ver"
  [ -f "$stamp" ] && return
  log "building $pkg $ver for the target"
  rm -rf "$dir/build"; mkdir -p "$dir/build"
  if ! (
    if [ "$how" = cmake ]; then
      cmake -S "$dir/src" -B "$dir/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" "$@" &&
        ninja -C "$dir/build" install
    else
      cd "$dir/build" && "$dir/src/configure" --host=$triplet --prefix="$prefix" "$@" &&
        make -j"$jobs" && make install
    fi
  ) >"$dir/build.log" 2>&1; then
    tail -n 30 "$dir/build.log" >&2
    echo "building $pkg failed; the whole log is $dir/build.log" >&2
    exit 1
  fi
  touch "$stamp"
}

build_package libjpeg-turbo cmake -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF \
  -DWITH_JPEG8=OFF -DWITH_SIMD=ON -DCMAKE_ASM_NASM_COMPILER=nasm
build_package mpg123 autotools --enable-static --disable-shared --disable-components \
  --enable-libmpg123 --with-cpu=sse --disable-debug
build_package googletest cmake -DBUILD_GMOCK=ON -Dgtest_disable_pthreads=OFF

# The project's own Wine prefix, 32-bit, with font replacements for the Windows faces
# that shows name.
export WINEPREFIX="$cache/wineprefix" WINEARCH=win32 WINEDEBUG=-all
if [ ! -f "$WINEPREFIX/.ready" ]; then
  log "creating the Wine prefix"
  rm -rf "$WINEPREFIX"
  wineboot -i </dev/null >/dev/null 2>&1 || true
  wineserver -w || true
  reg="$cache/fonts.reg"
  cat >"$reg" <<'REG'
REGEDIT4

[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]
"Arial"="Liberation Sans"
"Times New Roman"="Liberation Serif"
"Courier New"="Liberation Mono"
"Tahoma"="Liberation Sans"
"Verdana"="Liberation Sans"
"Microsoft Sans Serif"="Liberation Sans"
"MS Sans Serif"="Liberation Sans"
"Segoe UI"="Liberation Sans"
"Mangal"="Noto Sans Devanagari"

[HKEY_CURRENT_USER\Software\Wine\WineDbg]
"ShowCrashDialog"=dword:00000000
REG
  wine regedit /S "$reg" </dev/null >/dev/null 2>&1 || true
  wineserver -w || true
  touch "$WINEPREFIX/.ready"
fi
log "ready (cache $cache)"
