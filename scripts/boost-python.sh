#!/usr/bin/env bash
# Builds Boost.Python 1.74 for one interpreter, from Debian's own boost1.74
# source package with Debian's patches applied, as a static,
# position-independent library cached per interpreter version:
#   DEPS_DIR/boost-python<XY>/libboost_python<XY>.a
# The source package must already be in DEPS_DIR/boost-src (install-deps.sh
# downloads it); this script never runs apt and never asks for root.
# Usage: scripts/boost-python.sh PYTHON DEPS_DIR
# Prints the library's path on stdout; all messages go to stderr.
set -Eeuo pipefail
trap 'printf "boost-python: error: line %d: \`%s\` failed (exit %d)\n" "$LINENO" "$BASH_COMMAND" "$?" >&2' ERR

say() { printf 'boost-python: %s\n' "$*" >&2; }
die() { printf 'boost-python: error: %s\n' "$*" >&2; exit 1; }

[ $# -eq 2 ] || die "usage: $0 PYTHON DEPS_DIR"
python=$1
mkdir -p "$2"
deps=$(cd "$2" && pwd)

command -v g++ >/dev/null 2>&1 || die "missing g++ (Debian: build-essential)"
info=$("$python" -c 'import sys, sysconfig; print("%d%d %s" % (sys.version_info[0], sys.version_info[1], sysconfig.get_paths()["include"]))') \
    || die "$python does not run"
tag=${info%% *}
py_include=${info#* }
[ -f "$py_include/Python.h" ] \
    || die "missing Python.h for $python in $py_include (Debian: python${tag:0:1}.${tag:1}-dev)"

out_dir="$deps/boost-python$tag"
lib="$out_dir/libboost_python$tag.a"
if [ -f "$lib" ]; then printf '%s\n' "$lib"; exit 0; fi

# Builds of different interpreters may run at once; each takes the lock in
# turn, and the one that comes second finds the patched source ready.
exec 9>"$deps/.boost-python.lock"
flock 9
if [ -f "$lib" ]; then printf '%s\n' "$lib"; exit 0; fi

# ---------------------------------------------------------------- the patched source
src="$deps/boost-python-src"
if [ ! -d "$src" ]; then
    dsc=$(ls "$deps"/boost-src/boost1.74_*.dsc 2>/dev/null | head -n 1 || true)
    [ -n "$dsc" ] || die "missing Debian's boost1.74 source package in $deps/boost-src (Debian: source package boost1.74; scripts/install-deps.sh downloads it)"
    command -v dpkg-source >/dev/null 2>&1 || die "missing dpkg-source (Debian: dpkg-dev)"
    tree="$deps/boost-src/tree"
    rm -rf "$tree" "$src.tmp"
    say "unpacking $(basename "$dsc") with Debian's patches"
    dpkg-source --no-check -x "$dsc" "$tree" > "$deps/boost-src/dpkg-source.log" 2>&1 \
        || { cat "$deps/boost-src/dpkg-source.log" >&2; die "dpkg-source -x $dsc failed"; }
    mv "$tree/libs/python/src" "$src.tmp"
    rm -rf "$tree"
    mv "$src.tmp" "$src"
fi

# ---------------------------------------------------------------- compile
# Python 3.13 drops PyEval_CallFunction, which Boost 1.74's headers call;
# PyObject_CallFunction takes the same arguments and builds the same tuple
# from Boost's parenthesised formats. The module is compiled with the same
# definition (CMakeLists.txt).
defines=(-DBOOST_PYTHON_STATIC_LIB -DBOOST_PYTHON_SOURCE -DNDEBUG)
if [ "${tag:0:1}" = 3 ] && [ "${tag:1}" -ge 13 ]; then
    defines+=(-DPyEval_CallFunction=PyObject_CallFunction)
fi
tmp="$out_dir.tmp"
rm -rf "$tmp" && mkdir -p "$tmp"
say "compiling Boost.Python for Python ${tag:0:1}.${tag:1}"
jobs=$(nproc 2>/dev/null || echo 2)
while IFS= read -r f; do
    rel=${f#"$src"/}
    case "$rel" in numpy/*) continue ;; esac
    o="$tmp/$(printf '%s' "${rel%.cpp}" | tr / _).o"
    printf '%s\0%s\0' "$f" "$o"
done < <(find "$src" -name '*.cpp' | sort) |
    BP_DEFINES="${defines[*]}" BP_INCLUDE="$py_include" xargs -0 -n 2 -P "$jobs" sh -c \
        'exec g++ -std=c++17 -O2 -fPIC -w $BP_DEFINES -I"$BP_INCLUDE" -c "$0" -o "$1"' \
        2> "$tmp/compile.log" \
    || { cat "$tmp/compile.log" >&2; die "compiling Boost.Python for $python failed"; }
ar rcs "$tmp/libboost_python$tag.a" "$tmp"/*.o
rm -rf "$out_dir" && mv "$tmp" "$out_dir"
say "built $lib"
printf '%s\n' "$lib"
