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
    roots+=("${PYENV_ROOT:-}" "$HOME/.pyenv" /root/.pyenv)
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
py_prefix=$("$python2" -c 'import sys; print(sys.prefix)')
py_include="$py_prefix/include/python2.7"
[ -f "$py_include/Python.h" ] || die "$python2 has no headers at $py_include"
say "Python 2.7: $python2"

# ---------------------------------------------------------------- Debian packages
# clang and its runtimes build the sanitizer and fuzzing suite; openssl is the
# tests' primality oracle and the benchmarks' outside reference; gnuplot draws
# the benchmark chart; valgrind runs the constant-time check (and provides the
# memcheck client-request header it is built with).
packages=(build-essential cmake libtomcrypt-dev libtommath-dev libboost1.74-dev
          libgtest-dev dpkg-dev xz-utils clang libclang-rt-14-dev openssl libssl3 gnuplot-nox
          valgrind)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
apt_updated=0
apt_update() {
    [ "$apt_updated" = 1 ] && return
    say "apt-get update"
    apt-get update -qq >&2 || die "apt-get update failed"
    apt_updated=1
}
if [ ${#missing[@]} -gt 0 ]; then
    [ "$(id -u)" = 0 ] || die "missing packages (${missing[*]}) and not root: install them with apt-get"
    apt_update
    say "installing ${missing[*]}"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2 \
        || die "apt-get install ${missing[*]} failed"
fi

# ---------------------------------------------------------------- Boost.Python for 2.7
bp_dir="$build_dir/deps/boost-python27"
bp_lib="$bp_dir/libboost_python27.a"
if [ ! -f "$bp_lib" ]; then
    src_list=/etc/apt/sources.list.d/cryvane-deb-src.sources
    if [ ! -f "$src_list" ]; then
        [ "$(id -u)" = 0 ] || die "need root to add $src_list for apt-get source"
        say "adding Debian source entries in $src_list"
        cat > "$src_list" <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
        apt_updated=0
    fi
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

# ---------------------------------------------------------------- python3 oracle
has_cryptography() { "$1" -c 'import cryptography.hazmat.primitives.ciphers' >/dev/null 2>&1; }
python3_bin=$(command -v python3 || true)
if [ -z "$python3_bin" ] || ! has_cryptography "$python3_bin"; then
    python3_bin=/usr/bin/python3
    if ! has_cryptography "$python3_bin"; then
        [ "$(id -u)" = 0 ] || die "no python3 with the cryptography package, and not root to install python3-cryptography"
        apt_update
        say "installing python3-cryptography"
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends python3 python3-cryptography >&2 \
            || die "apt-get install python3-cryptography failed"
        has_cryptography "$python3_bin" || die "$python3_bin still cannot import cryptography"
    fi
fi
say "python3 oracle: $python3_bin"

printf '%s\n' "$python2" > "$build_dir/python2.path"
printf '%s\n' "$python3_bin" > "$build_dir/python3.path"
