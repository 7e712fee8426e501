# Shared by tools/run and tools/test: the Debian packages each needs, and installing the missing.

# To build the program and its tests; Qt's own translations give the Russian of its menus.
BUILD_PACKAGES=(
    cmake ninja-build g++ pkg-config python3
    qt6-base-dev qt6-qpa-plugins qt6-translations-l10n qcoro-qt6-dev libgl-dev libxkbcommon-dev
    nlohmann-json3-dev libgtest-dev libgmock-dev
    libpocketsphinx-dev libsphinxbase-dev libpulse-dev libasound2-dev libsqlite3-dev
    libcurl4-openssl-dev
    libx11-dev libx11-xcb-dev libxcb1-dev libxtst-dev
    fonts-manrope
)

# What the engine needs besides the libraries it is built with: the offline recogniser's US
# English model, and the certificate authorities its downloads over HTTPS (the default model's at
# the first start) are checked against, which the network library only recommends.
ENGINE_PACKAGES=(pocketsphinx-en-us ca-certificates)

# To cross-build the Windows engine's C libraries from Debian's sources
# (tools/build-windows-sphinx): the autotools of sphinxbase and pocketsphinx, and Tcl, whose
# scripts make SQLite's one-file source.
SPHINX_BUILD_PACKAGES=(
    gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    mingw-w64-x86-64-dev gcc make autoconf automake libtool bison tcl dpkg-dev patch xz-utils
)

# To make the Debian package: CPack finds the libraries' packages with dpkg-shlibdeps, which
# needs `file`.
PACKAGE_PACKAGES=(dpkg-dev file)

# To run every test (besides the virtual desktop's packages): X tools and target programs, the
# fuzzer's compiler, and the Windows cross compiler with Wine and the GoogleTest sources it
# builds for Windows; a sound server to make a virtual microphone of, its command-line clients
# to set it up and play into it, and recordings of human speech to play: English, and Russian
# prompts with their transcripts, at 8 kHz, which sox brings to the microphone's 16 kHz; and
# openssl, which makes the certificate of the engine's HTTPS download tests (skipped without it).
TEST_PACKAGES=(
    x11-xserver-utils xterm stterm xclip
    clang libclang-rt-14-dev
    g++-mingw-w64-x86-64 wine wine64 googletest
    pulseaudio pulseaudio-utils pocketsphinx-testdata
    sox asterisk-core-sounds-ru-wav asterisk-core-sounds-ru
    openssl
)

install_packages() {
    local missing=() package
    for package in "$@"; do
        dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q '^install ok installed$' \
            || missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
}

# Qt complains without it, and scripts may run where no session set it.
ensure_runtime_dir() {
    if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
        export XDG_RUNTIME_DIR="/tmp/voxate-runtime-$(id -u)"
    fi
    mkdir -p "$XDG_RUNTIME_DIR"
    chmod 700 "$XDG_RUNTIME_DIR"
}
