#!/usr/bin/env bash
# Installs every Debian package the project needs and cross-builds the
# Windows C libraries from Debian source packages into a cache keyed by
# package version. Idempotent: a second run only checks.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache git ca-certificates
  g++-mingw-w64-x86-64 mingw-w64-x86-64-dev dpkg-dev autoconf automake libtool nasm
  wine64 wine xvfb xauth xdotool xclip x11-xserver-utils x11-utils icoutils imagemagick
  libsodium-dev libturbojpeg0-dev libssl-dev openssl libboost-dev nlohmann-json3-dev libxxhash-dev
  libx11-dev libxext-dev libxrandr-dev libxtst-dev libxfixes-dev libxdamage-dev
  googletest libgtest-dev libbenchmark-dev zenity locales ffmpeg time procps psmisc
  chromium chromium-driver librsvg2-bin nodejs clang libclang-rt-14-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  say "installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

mkdir -p "$DEPS_CACHE"
TRIPLE=x86_64-w64-mingw32

# A throw-away source list: apt sees the deb-src entry only through these
# options, so the machine's own configuration is never changed.
APT_TMP=""
apt_src() {
  if [[ -z "$APT_TMP" ]]; then
    APT_TMP="$(mktemp -d)"
    trap 'rm -rf "$APT_TMP"' EXIT
    mkdir -p "$APT_TMP/lists/partial" "$APT_TMP/parts"
    chmod -R a+rX "$APT_TMP"; chown -R _apt "$APT_TMP/lists" 2>/dev/null || true
    # Debian 12 images use deb822 files; turn every "Types: deb" stanza into deb-src.
    for f in /etc/apt/sources.list.d/*.sources; do
      [[ -f "$f" ]] && sed 's/^Types:.*/Types: deb-src/' "$f" > "$APT_TMP/parts/$(basename "$f")"
    done
    if [[ -f /etc/apt/sources.list ]]; then
      sed -n 's/^deb /deb-src /p' /etc/apt/sources.list > "$APT_TMP/parts/src.list"
    fi
    apt-get -o Dir::Etc::SourceParts="$APT_TMP/parts" -o Dir::Etc::SourceList=/dev/null \
      -o Dir::State::Lists="$APT_TMP/lists" update -qq
  fi
  (cd "$1" && apt-get -o Dir::Etc::SourceParts="$APT_TMP/parts" -o Dir::Etc::SourceList=/dev/null \
     -o Dir::State::Lists="$APT_TMP/lists" source -qq "$2" >/dev/null 2>&1)
}

srcver() { apt-cache show "$1" 2>/dev/null | awk '/^Version:/{print $2; exit}'; }

build_sodium() {
  local ver dir
  ver="$(dpkg-query -W -f='${Version}' libsodium-dev)"
  dir="$DEPS_CACHE/libsodium-$ver"
  SODIUM_DIR="$dir"
  [[ -f "$dir/lib/libsodium.a" ]] && return
  say "cross-building libsodium $ver"
  local work; work="$(mktemp -d)"
  apt_src "$work" "libsodium=$ver"
  local s; s="$(find "$work" -maxdepth 1 -mindepth 1 -type d -name 'libsodium-*' | head -1)"
  (cd "$s" && autoreconf -fi >/dev/null 2>&1 &&
    ./configure --host=$TRIPLE --prefix="$dir.tmp" --disable-shared --enable-static >/dev/null &&
    make -j"$JOBS" >/dev/null && make install >/dev/null)
  rm -rf "$dir" && mv "$dir.tmp" "$dir"
  rm -rf "$work"
}

build_turbojpeg() {
  local ver dir
  ver="$(dpkg-query -W -f='${Version}' libturbojpeg0-dev)"
  dir="$DEPS_CACHE/libjpeg-turbo-$ver"
  TURBOJPEG_DIR="$dir"
  [[ -f "$dir/lib/libturbojpeg.a" ]] && return
  say "cross-building libjpeg-turbo $ver"
  local work; work="$(mktemp -d)"
  apt_src "$work" "libjpeg-turbo=$ver"
  local s; s="$(find "$work" -maxdepth 1 -mindepth 1 -type d -name 'libjpeg-turbo-*' | head -1)"
  cmake -S "$s" -B "$work/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$dir.tmp" -DWITH_SIMD=ON \
    -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=ON -DWITH_JPEG8=OFF \
    -DCMAKE_POSITION_INDEPENDENT_CODE=OFF >/dev/null
  cmake --build "$work/build" -j"$JOBS" >/dev/null
  cmake --install "$work/build" >/dev/null
  [[ -d "$dir.tmp/lib" ]] || mv "$dir.tmp/lib64" "$dir.tmp/lib" 2>/dev/null || true
  rm -rf "$dir" && mv "$dir.tmp" "$dir"
  rm -rf "$work"
}

build_gtest() {
  local ver dir
  ver="$(dpkg-query -W -f='${Version}' googletest)"
  dir="$DEPS_CACHE/googletest-$ver"
  GTEST_DIR="$dir"
  [[ -f "$dir/lib/libgtest.a" ]] && return
  say "cross-building googletest $ver"
  local work; work="$(mktemp -d)"
  cmake -S /usr/src/googletest -B "$work" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$dir.tmp" -DBUILD_GMOCK=ON \
    -Dgtest_disable_pthreads=OFF >/dev/null
  cmake --build "$work" -j"$JOBS" >/dev/null
  cmake --install "$work" >/dev/null
  [[ -d "$dir.tmp/lib" ]] || mv "$dir.tmp/lib64" "$dir.tmp/lib" 2>/dev/null || true
  rm -rf "$dir" && mv "$dir.tmp" "$dir"
  rm -rf "$work"
}

# Header-only libraries reach the cross compiler through a folder that
# holds only them, so no other Linux header can leak into the Windows build.
make_headers() {
  HEADERS_DIR="$DEPS_CACHE/headers"
  mkdir -p "$HEADERS_DIR"
  ln -sfn /usr/include/boost "$HEADERS_DIR/boost"
  ln -sfn /usr/include/nlohmann "$HEADERS_DIR/nlohmann"
  ln -sf /usr/include/xxhash.h "$HEADERS_DIR/xxhash.h"
}

build_sodium
build_turbojpeg
build_gtest
make_headers

cat > "$DEPS_CACHE/windows-deps.cmake.tmp" <<CMAKE
set(LUMESDALE_SODIUM_DIR "$SODIUM_DIR")
set(LUMESDALE_TURBOJPEG_DIR "$TURBOJPEG_DIR")
set(LUMESDALE_GTEST_DIR "$GTEST_DIR")
set(LUMESDALE_HEADERS_DIR "$HEADERS_DIR")
CMAKE
mv "$DEPS_CACHE/windows-deps.cmake.tmp" "$DEPS_CACHE/windows-deps.cmake"

# Locales for the language tests (and Wine's GetUserDefaultUILanguage).
if ! locale -a 2>/dev/null | grep -qi '^pt_BR.utf8$'; then
  sed -i -E 's/^# *(pt_BR.UTF-8|es_ES.UTF-8|en_US.UTF-8)/\1/' /etc/locale.gen
  locale-gen >/dev/null 2>&1 || true
fi

say "setup complete"
