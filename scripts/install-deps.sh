#!/usr/bin/env bash
# Installs everything cryvane needs to build and test, and nothing twice:
#   - Debian packages: those the module's build needs (libtomcrypt, libtommath,
#     Boost headers, cmake, ...) and, unless --build-only, those the tests and
#     benchmarks need (GoogleTest, clang, valgrind, gnuplot, the tests' oracle);
#   - Debian's boost1.74 source package, cached under the build tree, and from
#     it Boost.Python for Python 2.7 (scripts/boost-python.sh).
# Root is asked for only when something is missing that needs it: packages,
# or a deb-src entry to fetch the source package with.
#
# Usage: scripts/install-deps.sh [--build-only] BUILD_DIR
#        scripts/install-deps.sh --print-deb-src
# Writes the interpreters it settled on to BUILD_DIR/python2.path and
# BUILD_DIR/python3.path; all messages go to stderr. --print-deb-src prints the
# deb-src entry it would add and changes nothing.
#
# CRYVANE_APT_ROOT names another root folder for apt's configuration, lists
# and os-release (the tests feed sample configurations through it).
set -Eeuo pipefail
trap 'printf "install-deps: error: line %d: \`%s\` failed (exit %d)\n" "$LINENO" "$BASH_COMMAND" "$?" >&2' ERR

say()  { printf 'install-deps: %s\n' "$*" >&2; }
die()  { printf 'install-deps: error: %s\n' "$*" >&2; exit 1; }

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
mode=all
build_dir=
for arg in "$@"; do
    case "$arg" in
        --build-only) mode=build ;;
        --print-deb-src) mode=print ;;
        -*) die "unknown option $arg" ;;
        *) build_dir=$arg ;;
    esac
done

# ---------------------------------------------------------------- apt's view
apt_root=${CRYVANE_APT_ROOT:-}
apt_opts=()
if [ -n "$apt_root" ]; then
    apt_root=$(cd "$apt_root" && pwd)
    apt_opts=(-o "Dir=$apt_root/" -o "Dir::State::status=$apt_root/var/lib/dpkg/status")
fi
src_list="$apt_root/etc/apt/sources.list.d/cryvane-deb-src.sources"
apt_updated=0
is_root() { [ "$(id -u)" = 0 ]; }

os_release() {  # prints the os-release field $1 (ID, VERSION_CODENAME, ...)
    local f
    for f in "$apt_root/etc/os-release" "$apt_root/usr/lib/os-release"; do
        [ -f "$f" ] || continue
        (. "$f" && eval "printf '%s' \"\${$1:-}\"")
        return
    done
}

apt_update() {
    [ "$apt_updated" = 1 ] && return
    is_root || die "apt's lists need refreshing (apt-get update) and this is not root"
    say "apt-get update"
    apt-get "${apt_opts[@]}" update -qq >&2 || die "apt-get update failed"
    apt_updated=1
}

# The Signed-By of the entry apt names as FILE:N (the Nth stanza of a .sources
# file, the Nth line of a one-line file), continuation lines included, so an
# inline key is copied whole.
signed_by() {
    local file=${1%:*} n=${1##*:}
    case "$file" in
        *.sources) awk -v n="$n" '
            /^[ \t]*$/ { if (seen) { stanza++; seen = 0 } in_key = 0; next }
            /^#/ { next }
            { if (!seen) { seen = 1 } }
            stanza + 1 != n { next }
            /^[ \t]/ { if (in_key) print; next }
            { in_key = 0 }
            tolower($1) == "signed-by:" { in_key = 1; print }' "$file" ;;
        *) awk -v n="$n" 'NR == n && match($0, /signed-by=[^] \t]+/) {
                print "Signed-By: " substr($0, RSTART + 10, RLENGTH - 10) }' "$file" ;;
    esac
}

# deb-src stanzas for the distribution's own binary entries of its release:
# apt parses both formats, skips disabled stanzas and tells whose each entry
# is by the origin its Release file gives (third-party ones are left out).
derive_deb_src() {
    local id codename
    id=$(os_release ID)
    codename=$(os_release VERSION_CODENAME)
    [ -n "$id" ] && [ -n "$codename" ] \
        || die "${apt_root:-}/etc/os-release names no ID or VERSION_CODENAME: cannot tell which apt entries are the distribution's"
    local targets
    targets=$(apt-get "${apt_opts[@]}" indextargets \
                  --format '$(ORIGIN)|$(CODENAME)|$(REPO_URI)|$(RELEASE)|$(COMPONENT)|$(SOURCESENTRY)' \
                  'Identifier: Packages') \
        || die "apt-get indextargets could not read the apt configuration"
    local origin cn uri suite component entry
    local -a order=()
    local -A suites=() components=() keys=()
    while IFS='|' read -r origin cn uri suite component entry; do
        [ -n "$uri" ] || continue
        [ "${origin,,}" = "${id,,}" ] || continue
        [ "$cn" = "$codename" ] || [ "${cn#"$codename"-}" != "$cn" ] || continue
        local key group
        key=$(signed_by "$entry")
        group="$uri"$'\n'"$key"
        if [ -z "${suites[$group]+x}" ]; then
            order+=("$group"); suites[$group]=; components[$group]=; keys[$group]=$key
        fi
        case " ${suites[$group]} " in *" $suite "*) ;; *) suites[$group]+="${suites[$group]:+ }$suite" ;; esac
        case " ${components[$group]} " in *" $component "*) ;; *) components[$group]+="${components[$group]:+ }$component" ;; esac
    done <<<"$targets"
    [ ${#order[@]} -gt 0 ] || return 1
    local g first=1
    for g in "${order[@]}"; do
        [ "$first" = 1 ] || printf '\n'
        first=0
        printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: %s\n' \
            "${g%%$'\n'*}" "${suites[$g]}" "${components[$g]}"
        [ -z "${keys[$g]}" ] || printf '%s\n' "${keys[$g]}"
    done
}

# A deb-src entry for the release, whoever wrote it, is all apt-get source needs.
have_deb_src() {
    local codename
    codename=$(os_release VERSION_CODENAME)
    apt-get "${apt_opts[@]}" indextargets --no-release-info --format '$(RELEASE)' 'Identifier: Sources' \
        2>/dev/null | grep -qx -e "$codename" -e "$codename-updates"
}

ensure_deb_src() {
    have_deb_src && return
    local stanzas
    if ! stanzas=$(derive_deb_src); then
        # Without lists apt knows no origins: fetch them once, then look again.
        is_root && [ -z "$apt_root" ] && apt_update && stanzas=$(derive_deb_src) \
            || die "found no binary apt entry of $(os_release ID) $(os_release VERSION_CODENAME) with its Release file fetched, to copy into a deb-src entry: add a deb-src entry to ${apt_root}/etc/apt/sources.list.d/ by hand"
    fi
    [ -w "$(dirname "$src_list")" ] || die "need root to add $src_list (a deb-src entry for apt-get source)"
    say "adding Debian source entries in $src_list"
    printf '%s\n' "$stanzas" > "$src_list"
    apt_updated=0
}

if [ "$mode" = print ]; then
    derive_deb_src || die "found no binary apt entry of $(os_release ID) $(os_release VERSION_CODENAME) with its Release file fetched, to copy into a deb-src entry"
    exit 0
fi
[ -n "$build_dir" ] || die "usage: $0 [--build-only] BUILD_DIR"
mkdir -p "$build_dir"
build_dir=$(cd "$build_dir" && pwd)

# ---------------------------------------------------------------- Python 2.7
find_python2() {
    if [ -n "${PYTHON2:-}" ]; then
        [ -x "$PYTHON2" ] || die "PYTHON2=$PYTHON2 is not an executable"
        printf '%s\n' "$PYTHON2"; return
    fi
    local roots=()
    if command -v pyenv >/dev/null 2>&1; then roots+=("$(pyenv root)"); fi
    roots+=("${PYENV_ROOT:-}")
    [ -z "${HOME:-}" ] || roots+=("$HOME/.pyenv")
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
# The build: compilers and CMake, libtomcrypt and libtommath, Boost's headers
# and Debian's Boost.Python (for Debian's python3), python3's headers, and
# dpkg-dev with xz to unpack the boost source package.
build_packages=(build-essential cmake pkg-config libtomcrypt-dev libtommath-dev libboost1.74-dev
                libboost-python1.74-dev python3 python3-dev dpkg-dev xz-utils)
# The tests and benchmarks: GoogleTest; clang and its runtimes for the
# sanitizer and fuzzing suite; openssl, the primality oracle and the
# benchmarks' outside reference; gnuplot for the benchmark chart; valgrind for
# the constant-time check; python3's `cryptography`, the tests' oracle; venv
# for the install tests; mypy checks the type stubs against code that uses them.
test_packages=(libgtest-dev clang openssl libssl3 gnuplot-nox valgrind python3-cryptography python3-venv
               mypy)

install_missing() {
    local p missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -gt 0 ] || return 0
    is_root || die "missing packages (${missing[*]}) and not root: install them with apt-get"
    apt_update
    say "installing ${missing[*]}"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2 \
        || die "apt-get install ${missing[*]} failed"
}
install_missing "${build_packages[@]}"
if [ "$mode" = all ]; then
    install_missing "${test_packages[@]}"
    # The sanitizer runtime belongs to the installed clang's own version.
    clang_major=$(clang -dumpversion 2>/dev/null | cut -d. -f1 || true)
    [ -n "$clang_major" ] || die "clang is installed but does not report its version"
    install_missing "libclang-rt-$clang_major-dev"
fi

# ---------------------------------------------------------------- boost1.74 source
# Cached once; Boost.Python for every interpreter is built from it.
dl="$build_dir/deps/boost-src"
mkdir -p "$dl"
if ! ls "$dl"/boost1.74_*.dsc >/dev/null 2>&1; then
    ensure_deb_src
    apt-get "${apt_opts[@]}" source --download-only --print-uris boost1.74 2>/dev/null | grep -q "'" \
        || apt_update
    say "downloading Debian source package boost1.74"
    (cd "$dl" && apt-get "${apt_opts[@]}" source --download-only boost1.74 >&2) \
        || die "apt-get source --download-only boost1.74 failed"
fi

# ---------------------------------------------------------------- Boost.Python for 2.7
bp_lib=$("$here/boost-python.sh" "$python2" "$build_dir/deps")
say "Boost.Python for 2.7: $bp_lib"

# ---------------------------------------------------------------- Python 3
# Debian's python3: Debian's Boost.Python is built for it, and its
# python3-cryptography is the tests' oracle. PYTHON3 may name another one.
python3_bin=${PYTHON3:-/usr/bin/python3}
[ -x "$python3_bin" ] || die "no python3 at $python3_bin"
if [ "$mode" = all ]; then
    "$python3_bin" -c 'import cryptography.hazmat.primitives.ciphers' >/dev/null 2>&1 \
        || die "$python3_bin cannot import cryptography (Debian: python3-cryptography)"
fi
say "Python 3: $python3_bin"

printf '%s\n' "$python2" > "$build_dir/python2.path"
printf '%s\n' "$python3_bin" > "$build_dir/python3.path"
