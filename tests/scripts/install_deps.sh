#!/usr/bin/env bash
# The install script without root or network: its deb-src derivation against
# sample apt configurations (through CRYVANE_APT_ROOT; the machine's own apt
# configuration is only read, in the "machine" case), and a failing step that
# names itself with HOME unset.
# Each case is a root folder with etc/os-release, apt entries and, for each
# entry apt has "fetched", a Release file that names its origin.
set -uo pipefail
script=$(cd "$(dirname "$0")/../.." && pwd)/scripts/install-deps.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
arch=$(dpkg --print-architecture)
failures=0

fail() { printf 'FAIL %s: %s\n' "$case" "$*"; failures=$((failures + 1)); }

new_root() {   # a fresh root folder for case $1, for release $2
    case=$1
    root="$work/$case"
    mkdir -p "$root/etc/apt/sources.list.d" "$root/var/lib/apt/lists/partial" \
             "$root/var/lib/dpkg" "$root/var/cache/apt/archives/partial"
    : > "$root/var/lib/dpkg/status"
    printf 'ID=debian\nVERSION_CODENAME=%s\n' "$2" > "$root/etc/os-release"
}

fetched() {    # as if apt-get update had fetched URI SUITE from ORIGIN
    local base="${1#*://}"
    base="${base%/}"
    base="${base//\//_}_dists_$2"
    printf 'Origin: %s\nLabel: %s\nCodename: %s\n' "$3" "$3" "$2" > "$root/var/lib/apt/lists/${base}_Release"
    : > "$root/var/lib/apt/lists/${base}_main_binary-${arch}_Packages"
}

derive() { CRYVANE_APT_ROOT=$root "$script" --print-deb-src 2>"$work/err"; }

expect() {     # the derivation succeeds and prints exactly $1
    local got
    if ! got=$(derive); then fail "exit $?: $(cat "$work/err")"; return; fi
    [ "$got" = "$1" ] || fail "$(printf 'expected:\n%s\ngot:\n%s' "$1" "$got")"
}

# The samples take their release name and mirror address from this machine
# (its os-release and the first URI of its apt entries); the other mirrors
# and the vendor are made from that address, and "old$R" is a release that
# must not match R.
R=$(. /etc/os-release && printf '%s' "${VERSION_CODENAME:-}")
[ -n "$R" ] || R=sample
D=$(awk 'tolower($1) == "uris:" { print $2; exit } $1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ /:\/\//) { print $i; exit } }' \
        /etc/apt/sources.list.d/*.sources /etc/apt/sources.list 2>/dev/null)
D=${D%/}
[ -n "$D" ] || D=file:$work/mirror
S=$D-security
M=$D-mirror
O=$D-old-mirror
V=$D-vendor
K=/usr/share/keyrings/debian-archive-keyring.gpg

# ---- deb822 only: both stanzas of a stock machine, key and suites kept
new_root deb822 $R
cat > "$root/etc/apt/sources.list.d/debian.sources" <<E
Types: deb
# a comment inside the stanza
URIs: $D
Suites: $R $R-updates
Components: main
Signed-By: $K

Types: deb
URIs: $S
Suites: $R-security
Components: main
Signed-By: $K
E
fetched $D $R Debian; fetched $D $R-updates Debian; fetched $S $R-security Debian
expect "Types: deb-src
URIs: $D/
Suites: $R $R-updates
Components: main
Signed-By: $K

Types: deb-src
URIs: $S/
Suites: $R-security
Components: main
Signed-By: $K"

# ---- one-line only, with a signed-by option, and an older release's line left out
new_root oneline $R
cat > "$root/etc/apt/sources.list" <<E
# a comment
deb [arch=$arch signed-by=$K] $D $R main
deb [signed-by=$K] $D $R-updates main
deb [signed-by=$K] $D old$R main
E
fetched $D $R Debian; fetched $D $R-updates Debian; fetched $D old$R Debian
expect "Types: deb-src
URIs: $D/
Suites: $R $R-updates
Components: main
Signed-By: $K"

# ---- both formats: each mirror once, in apt's order
new_root both $R
printf 'deb %s %s main\n' "$M" "$R" > "$root/etc/apt/sources.list"
printf 'Types: deb\nURIs: %s\nSuites: %s\nComponents: main\n' "$D" "$R" > "$root/etc/apt/sources.list.d/debian.sources"
fetched $M $R Debian; fetched $D $R Debian
got=$(derive) || fail "exit $?: $(cat "$work/err")"
for uri in "$M/" "$D/"; do
    grep -qx "URIs: $uri" <<<"$got" || fail "no entry for $uri in: $got"
done
[ "$(grep -c '^Types: deb-src$' <<<"$got")" = 2 ] || fail "expected two stanzas: $got"

# ---- a third-party entry sorting first, on the same codename, is not copied
new_root third-party $R
printf 'Types: deb\nURIs: %s\nSuites: %s\nComponents: main\nSigned-By: /usr/share/keyrings/vendor.gpg\n' "$V" "$R" \
    > "$root/etc/apt/sources.list.d/00-vendor.sources"
printf 'Types: deb\nURIs: %s\nSuites: %s\nComponents: main\n' "$D" "$R" > "$root/etc/apt/sources.list.d/debian.sources"
fetched $V $R Vendor; fetched $D $R Debian
expect "Types: deb-src
URIs: $D/
Suites: $R
Components: main"

# ---- a disabled stanza is not copied, though its origin is the distribution's
new_root disabled $R
cat > "$root/etc/apt/sources.list.d/debian.sources" <<E
Types: deb
URIs: $O
Suites: $R
Components: main
Enabled: no

Types: deb
URIs: $D
Suites: $R
Components: main
E
fetched $O $R Debian; fetched $D $R Debian
expect "Types: deb-src
URIs: $D/
Suites: $R
Components: main"

# ---- none of the distribution's own: a clear error, nothing printed
for variant in empty vendor-only; do
    new_root "none-$variant" $R
    if [ "$variant" = vendor-only ]; then
        printf 'deb %s %s main\n' "$V" "$R" > "$root/etc/apt/sources.list"
        fetched $V $R Vendor
    fi
    if got=$(derive); then fail "succeeded with: $got"
    else
        grep -q "error: found no binary apt entry of debian $R" "$work/err" || fail "unclear error: $(cat "$work/err")"
        [ -z "$got" ] || fail "printed: $got"
    fi
done

# ---- this machine's own entries, without the entry the script adds itself
if [ -d /var/lib/apt/lists ] && [ -r /etc/os-release ] && ls /etc/apt/sources.list.d/*.sources >/dev/null 2>&1; then
    new_root machine x
    cp /etc/os-release "$root/etc/os-release"
    [ ! -f /etc/apt/sources.list ] || cp /etc/apt/sources.list "$root/etc/apt/"
    for f in /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] && [ "${f##*/}" != cryvane-deb-src.sources ] && cp "$f" "$root/etc/apt/sources.list.d/"
    done
    for f in /var/lib/apt/lists/*Release /var/lib/apt/lists/*_Packages*; do
        [ -f "$f" ] && ln -s "$f" "$root/var/lib/apt/lists/"
    done
    if ls "$root"/var/lib/apt/lists/*Release >/dev/null 2>&1; then
        got=$(derive) || fail "exit $?: $(cat "$work/err")"
        grep -q '^Types: deb-src$' <<<"$got" || fail "no deb-src stanza: $got"
        grep -q "^Suites: .*\\b$(. /etc/os-release && echo "$VERSION_CODENAME")\\b" <<<"$got" || fail "release missing: $got"
    else
        echo "machine: apt has fetched no lists here; case skipped"
    fi
fi

# ---- a step that fails names itself; an unset HOME is no error on the way
case=failing-step
fake="$work/pyenv/versions/2.7.99/bin"
mkdir -p "$fake"
printf '#!/bin/sh\nexit 3\n' > "$fake/python2.7"
chmod +x "$fake/python2.7"
if env -u HOME -u PYTHON2 PYENV_ROOT="$work/pyenv" PATH=/usr/bin:/bin "$script" --build-only "$work/b" 2>"$work/err"; then
    fail "succeeded with a python2.7 that fails"
else
    grep -q '^install-deps: error: line [0-9]*: `py_include=.*` failed (exit 3)$' "$work/err" \
        || fail "the failure does not name its step: $(cat "$work/err")"
    ! grep -q 'unbound variable' "$work/err" || fail "unset HOME: $(cat "$work/err")"
fi

[ "$failures" = 0 ] && echo "all install-deps cases pass"
exit $((failures > 0))
