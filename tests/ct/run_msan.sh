#!/bin/sh
# Builds tests/ct/ct_ifma_msan.cpp with clang's MemorySanitizer (the normal
# build is gcc's) and judges the IFMA path with it:
#   constant-time  no report, and the portable answer reproduced;
#   leaks          the negative control is reported.
# Exits 77 (skipped) without clang++ or on a CPU without AVX-512 IFMA.
# Usage: run_msan.sh <source folder> <scratch folder>
set -u
src=$1
out=$2
command -v clang++ >/dev/null 2>&1 || { echo "clang++ is not installed: skipped"; exit 77; }
mkdir -p "$out" || exit 1
bin="$out/ct_ifma_msan"
clang++ -std=c++17 -O1 -g -fsanitize=memory -fno-omit-frame-pointer \
    -I"$src/rsa" -I"$src/rsa/include" -I"$src/core/include" -I"$src/common" \
    "$src/tests/ct/ct_ifma_msan.cpp" "$src/rsa/mont.cpp" "$src/rsa/mont_ifma.cpp" "$src/core/interrupt.cpp" \
    -ltommath -o "$bin" || { echo "FAIL: could not build the MemorySanitizer check"; exit 1; }
"$bin" --supported || { echo "SKIP: this CPU lacks AVX-512 IFMA"; exit 77; }
failed=0
log="$out/constant-time.log"
"$bin" constant-time >"$log" 2>&1
rc=$?
if [ "$rc" = 0 ] && ! grep -q use-of-uninitialized-value "$log"; then
    echo "PASS ifma: no secret-dependent branch or address; $(grep -c 'reproduced' "$log") sizes reproduced"
else
    echo "FAIL ifma (exit $rc)"; cat "$log"; failed=1
fi
log="$out/leaks.log"
"$bin" leaks >"$log" 2>&1
rc=$?
if [ "$rc" != 0 ] && grep -q use-of-uninitialized-value "$log"; then
    echo "PASS control: the secret-indexed read is caught"
else
    echo "FAIL control: not caught (exit $rc)"; cat "$log"; failed=1
fi
exit "$failed"
