#!/bin/sh
# Runs every case of ct_check that is expected to be constant-time (or, with
# "leaks", every negative control) under valgrind memcheck, with the key and
# data marked secret, and checks that valgrind judges each as expected:
#   constant-time  no report at all, and the published answer reproduced;
#   leaks          valgrind exits 1 with a report of a secret-dependent branch
#                  or memory index, and the answer is still right (so the
#                  failure is the algorithm's, not a crash or a wrong result).
# Exits 77 (skipped) when valgrind is missing or this CPU runs none of the cases.
# Usage: run_ct.sh constant-time|leaks path/to/ct_check
set -u
expect=$1
check=$2
command -v valgrind >/dev/null 2>&1 || { echo "valgrind is not installed: skipped"; exit 77; }

cases=$("$check" --list "$expect") || exit 1
[ -n "$cases" ] || { echo "no $expect cases"; exit 1; }
log=$(mktemp) || exit 1
trap 'rm -f "$log"' EXIT
ran=0
failed=0
for name in $cases; do
    if ! "$check" --supported "$name"; then
        echo "SKIP $name: this CPU lacks its instructions"
        continue
    fi
    ran=$((ran + 1))
    valgrind --error-exitcode=1 --track-origins=yes "$check" "$name" >"$log" 2>&1
    rc=$?
    leaks=$(grep -c -e 'depends on uninitialised value' -e 'Use of uninitialised value of size' "$log")
    right=$(grep -c "^$name: published answer reproduced" "$log")
    if [ "$expect" = constant-time ] && [ "$rc" = 0 ] && [ "$leaks" = 0 ] && [ "$right" = 1 ]; then
        echo "PASS $name: no secret-dependent branch or index"
    elif [ "$expect" = leaks ] && [ "$rc" = 1 ] && [ "$leaks" -gt 0 ] && [ "$right" = 1 ]; then
        echo "PASS $name: caught as expected ($leaks secret-dependent branches or indices)"
    else
        echo "FAIL $name (valgrind exit $rc, $leaks reports, answer right: $right)"
        cat "$log"
        failed=1
    fi
done
[ "$ran" -gt 0 ] || exit 77
exit "$failed"
