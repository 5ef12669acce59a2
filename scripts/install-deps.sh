#!/usr/bin/env bash
# Installs everything cryvane needs to build and test, and nothing twice:
#   - Debian packages (libtomcrypt, libtommath, Boost headers, cmake, GoogleTest, ...)
#   - Boost.Python compiled for Python 2.7 from Debian's own boost1.74 source,
#     as a static, position-independent library cached under the build tree.
#   - a python3 with the `cryptography` package, the tests' independent oracle
# Usage: scripts/install-deps.sh BUILD_DIR
# Writes the interpreters it settled on to BUILD_DIR/python2.path and
# BUILD_DIR/python3.path; all messages go to stderr.
set -euo pipefail

build_dir=${1:-build}
mkdir -p "$build_dir"
build_dir=$(cd "$build_dir" && pwd)

say()  { printf 'install-deps: %s\n' "$*" >&2; }
die()  { printf 'install-deps: error: %s\n' "$*" >&2; exit 1; }

# ---------------------------------------------------------------- Python 2.7
find_python2() {
    if [ -n "${PYTHON2:-}" ]; then
        [ -x "$PYTHON2" ] || die "PYTHON2=$PYTHON2 is not an executable"
        printf '%s\n' "$PYTHON2"; return
    fi
    local roots=()
    if command -v pyenv >/dev/null 2>&1; then roots+=("$(pyenv root)"); fi
    roots+=("${PYENV_ROOT:-}" "$HOME/.pyenv")
    local r p
    for r in "${roots[@]}"; do
        [ -n "$r" ] || continue
        for p in "$r"/versions/2.7*/bin/python2.7; do
            [ -x "$p" ] && { printf '%s\n' "$p"; return; }
        done
    done
    die "no Python 2.7 found: set PYTHON2 to a python2.7 that has its headers and libpython2.7.so (the 'python2' shim on PATH is not one)"
}
python2=$(find_python2)
# The same query CMake makes for each interpreter it builds the module for.
py_include=$("$python2" -c 'import sysconfig; print(sysconfig.get_paths()["include"])')
[ -f "$py_include/Python.h" ] || die "$python2 has no headers at $py_include"
say "Python 2.7: $python2"

# ---------------------------------------------------------------- Debian packages
# clang and its runtimes build the sanitizer and fuzzing suite; openssl is the
# tests' primality oracle and the benchmarks' outside reference; gnuplot draws
# the benchmark chart; valgrind runs the constant-time check (and provides the
# memcheck client-request header it is built with). Debian's python3 with its headers, Boost.Python and
# `cryptography` builds the Python 3 module and is the tests' oracle; venv lets
# the tests install the module with pip.
packages=(build-essential cmake libtomcrypt-dev libtommath-dev libboost1.74-dev
          libboost-python1.74-dev python3 python3-dev python3-venv python3-cryptography
          libgtest-dev dpkg-dev xz-utils clang openssl libssl3 gnuplot-nox valgrind)
# Tests only: mypy checks the type stubs against code that uses them.
packages+=(mypy)
apt_updated=0
apt_update() {
    [ "$apt_updated" = 1 ] && return
    say "apt-get update"
    apt-get update -qq >&2 || die "apt-get update failed"
    apt_updated=1
}
install_missing() {
    local p missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -gt 0 ] || return 0
    [ "$(id -u)" = 0 ] || die "missing packages (${missing[*]}) and not root: install them with apt-get"
    apt_update
    say "installing ${missing[*]}"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2 \
        || die "apt-get install ${missing[*]} failed"
}
install_missing "${packages[@]}"
# The sanitizer runtime belongs to the installed clang's own version.
clang_major=$(clang -dumpversion 2>/dev/null | cut -d. -f1)
[ -n "$clang_major" ] || die "clang is installed but does not report its version"
install_missing "libclang-rt-$clang_major-dev"

# ---------------------------------------------------------------- apt source entries
# `apt-get source` needs deb-src entries. They are copied from the machine's
# own binary entries for its release (the codename in /etc/os-release): the
# same URIs, suites and key, in a file of our own.
derive_deb_src() {
    local codename
    codename=$(. /etc/os-release && printf '%s' "${VERSION_CODENAME:-}")
    [ -n "$codename" ] || die "/etc/os-release names no VERSION_CODENAME: cannot tell which apt entries to copy"
    local sources=()
    local f
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] && [ "$f" != "$src_list" ] && sources+=("$f")
    done
    {
        # deb822 stanzas: "Types: deb" entries whose suites include the codename.
        if [ ${#sources[@]} -gt 0 ]; then awk -v cn="$codename" '
            function flush() {
                if (types ~ /(^| )deb( |$)/ && (" " suites " ") ~ (" " cn " ") && uris != "")
                    print uris "\t" suites "\t" key
                types = uris = suites = key = ""
            }
            FNR == 1 { flush() }
            /^[ \t]*$/ { flush(); next }
            /^#/ { next }
            { field = tolower($1); sub(/^[^:]*:[ \t]*/, ""); }
            field == "types:" { types = $0 }
            field == "uris:" { uris = $0 }
            field == "suites:" { suites = $0 }
            field == "signed-by:" { key = $0 }
            END { flush() }' "${sources[@]}"; fi
        # one-line entries: deb [options] URI suite component...
        if [ -f /etc/apt/sources.list ]; then awk -v cn="$codename" '
            $1 == "deb" {
                i = 2; key = ""
                if ($2 ~ /^\[/) {
                    for (; i <= NF; i++) {
                        if ($i ~ /^\[?signed-by=/) { key = $i; sub(/^\[?signed-by=/, "", key); sub(/\]$/, "", key) }
                        if ($i ~ /\]$/) { i++; break }
                    }
                }
                uri = $i; suite = $(i + 1)
                if (suite == cn || index(suite, cn "-") == 1 && suite !~ /security/) {
                    if (!(uri in suites)) order[++n] = uri
                    suites[uri] = suites[uri] (suites[uri] == "" ? "" : " ") suite
                    if (key != "") keys[uri] = key
                }
            }
            END { for (j = 1; j <= n; j++) print order[j] "\t" suites[order[j]] "\t" keys[order[j]] }' /etc/apt/sources.list; fi
    } | awk 'NR == 1'
}
src_list=/etc/apt/sources.list.d/cryvane-deb-src.sources
ensure_deb_src() {
    [ -f "$src_list" ] && return
    [ "$(id -u)" = 0 ] || die "need root to add $src_list for apt-get source"
    local entry uris suites key
    entry=$(derive_deb_src)
    [ -n "$entry" ] || die "found no binary apt entry for this release to copy into a deb-src entry: add one to /etc/apt/sources.list.d/ by hand"
    IFS=$'\t' read -r uris suites key <<<"$entry"
    say "adding Debian source entries in $src_list ($uris: $suites)"
    {
        printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: main\n' "$uris" "$suites"
        [ -z "$key" ] || printf 'Signed-By: %s\n' "$key"
    } > "$src_list"
    apt_updated=0
}

# ---------------------------------------------------------------- Boost.Python for 2.7
bp_dir="$build_dir/deps/boost-python27"
bp_lib="$bp_dir/libboost_python27.a"
if [ ! -f "$bp_lib" ]; then
    ensure_deb_src
    dl="$build_dir/deps/boost-src"
    mkdir -p "$dl"
    if ! ls "$dl"/boost1.74_*.orig.tar.* >/dev/null 2>&1; then
        apt_update
        say "downloading Debian source package boost1.74"
        (cd "$dl" && apt-get source --download-only boost1.74 >&2) \
            || die "apt-get source --download-only boost1.74 failed"
    fi
    tarball=$(ls "$dl"/boost1.74_*.orig.tar.* | head -n 1)
    rm -rf "$dl/tree" && mkdir -p "$dl/tree"
    say "unpacking libs/python/src from $(basename "$tarball")"
    tar -xf "$tarball" -C "$dl/tree" --wildcards '*/libs/python/src/*' >&2 \
        || die "could not unpack libs/python/src from $tarball"
    src=$(find "$dl/tree" -type d -path '*/libs/python/src' | head -n 1)
    [ -n "$src" ] || die "libs/python/src not found in $tarball"
    rm -rf "$bp_dir.tmp" && mkdir -p "$bp_dir.tmp"
    say "compiling Boost.Python for Python 2.7"
    while IFS= read -r f; do
        rel=${f#"$src"/}
        case "$rel" in numpy/*) continue ;; esac
        o="$bp_dir.tmp/$(printf '%s' "${rel%.cpp}" | tr / _).o"
        printf '%s\0%s\0' "$f" "$o"
    done < <(find "$src" -name '*.cpp' | sort) |
        xargs -0 -n 2 -P "$(nproc)" sh -c \
            'g++ -std=c++17 -O2 -fPIC -w -DBOOST_PYTHON_STATIC_LIB -DBOOST_PYTHON_SOURCE \
                 -DNDEBUG -I"$0" -c "$1" -o "$2"' "$py_include" \
                 2> "$bp_dir.tmp/compile.log" \
        || { cat "$bp_dir.tmp/compile.log" >&2; die "compiling Boost.Python failed"; }
    ar rcs "$bp_dir.tmp/libboost_python27.a" "$bp_dir.tmp"/*.o
    rm -rf "$bp_dir" && mv "$bp_dir.tmp" "$bp_dir"
    rm -rf "$dl/tree"
    say "built $bp_lib"
fi

# ---------------------------------------------------------------- Python 3
# Debian's python3: Debian's Boost.Python is built for it, and its
# python3-cryptography is the tests' oracle. PYTHON3 may name another one.
python3_bin=${PYTHON3:-/usr/bin/python3}
[ -x "$python3_bin" ] || die "no python3 at $python3_bin"
"$python3_bin" -c 'import cryptography.hazmat.primitives.ciphers' >/dev/null 2>&1 \
    || die "$python3_bin cannot import cryptography (Debian: python3-cryptography)"
say "Python 3: $python3_bin"

printf '%s\n' "$python2" > "$build_dir/python2.path"
printf '%s\n' "$python3_bin" > "$build_dir/python3.path"
