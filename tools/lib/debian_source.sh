# Debian's sources of installed packages, for the scripts that cross-build them for Windows.
# Needs $work (where downloads go); sets nothing else.

# The source version of an installed binary package ("" when it is not installed).
installed_source_version() {
    dpkg-query -W -f='${source:Version}' "$1" 2>/dev/null || true
}

_debian_source_sudo() {
    if [[ $(id -u) -eq 0 ]]; then
        "$@"
    else
        sudo "$@"
    fi
}

_debian_source_has_deb_src() {
    grep -qsE '^[[:space:]]*(Types:.*[[:space:]]deb-src([[:space:]]|$)|deb-src[[:space:]])' \
        /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources
}

# A deb-src twin of the machine's own entries: the same Debian archive and suites.
_debian_source_add_deb_src() {
    local dir=/etc/apt/sources.list.d
    if [[ -f $dir/debian.sources ]]; then
        sed -E 's/^Types:.*/Types: deb-src/' "$dir/debian.sources" \
            | _debian_source_sudo tee "$dir/voxate-src.sources" >/dev/null
    elif [[ -f /etc/apt/sources.list ]] && grep -qE '^[[:space:]]*deb[[:space:]]' /etc/apt/sources.list; then
        sed -nE 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /etc/apt/sources.list \
            | _debian_source_sudo tee "$dir/voxate-src.list" >/dev/null
    else
        echo "No Debian apt source found to derive a deb-src entry from." >&2
        return 1
    fi
    echo "Added a deb-src entry to $dir"
}

_debian_source_known() {
    apt-cache showsrc --only-source "$1" 2>/dev/null | grep -Fx "Version: $2" >/dev/null
}

# Makes apt know the source package $1 at version $2: fetches the lists when a deb-src entry
# is there but not yet read, adds one otherwise.
ensure_source_known() {
    local package=$1 version=$2
    _debian_source_known "$package" "$version" && return 0
    if _debian_source_has_deb_src; then
        _debian_source_sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
        _debian_source_known "$package" "$version" && return 0
    fi
    if [[ ! -e /etc/apt/sources.list.d/voxate-src.sources && ! -e /etc/apt/sources.list.d/voxate-src.list ]]; then
        _debian_source_add_deb_src || return 1
        _debian_source_sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    fi
    _debian_source_known "$package" "$version"
}

# The compressed tarball of that name, whichever compression it has.
_debian_source_first_file() {
    local file
    for file in "$1".{xz,gz,bz2,lzma,zst}; do
        [[ -f $file ]] && echo "$file" && return 0
    done
    return 1
}

# Downloads one version of a source package into $work/download and unpacks it, with Debian's
# patches applied, into a folder. Returns non-zero when the archive cannot deliver it. Without
# the .dsc (the archive may answer 404 for single files), the upstream tarball and Debian's own
# tarball of patches do just as well.
unpack_source() {
    local package=$1 version=$2 dest=$3
    local dl="$work/download" v=${version#*:}
    local upstream=${v%-*} orig debian_tar patch_name
    mkdir -p "$dl"
    echo "Fetching the source of $package $version"
    (cd "$dl" && apt-get source --download-only "$package=$version") || true
    rm -rf "$dest.partial"
    if [[ -f $dl/${package}_$v.dsc ]] && dpkg-source -x "$dl/${package}_$v.dsc" "$dest.partial" >/dev/null; then
        :
    else
        rm -rf "$dest.partial"
        orig=$(_debian_source_first_file "$dl/${package}_$upstream.orig.tar") || return 1
        debian_tar=$(_debian_source_first_file "$dl/${package}_$v.debian.tar") || return 1
        mkdir -p "$dest.partial"
        tar -xf "$orig" -C "$dest.partial" --strip-components=1 || return 1
        tar -xf "$debian_tar" -C "$dest.partial" || return 1
        if [[ -f $dest.partial/debian/patches/series ]]; then
            while read -r patch_name _; do
                [[ -z $patch_name || $patch_name == \#* ]] && continue
                patch -d "$dest.partial" -p1 -s --no-backup-if-mismatch \
                    <"$dest.partial/debian/patches/$patch_name" || return 1
            done <"$dest.partial/debian/patches/series"
        fi
    fi
    echo "$package=$version" >"$dest.version"
    mv "$dest.partial" "$dest"
}
