#!/usr/bin/env bash
# Runs the sanitizer canary and checks that its sanitizer said what it must.
#   check_canary.sh CANARY MODE
#     leak, leak-gl: LeakSanitizer reports exactly the canary's one lost object
#     race: ThreadSanitizer reports the canary's race
#     locked-after-child: the program ends well and nothing is reported
set -u
canary=$1
mode=$2
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$canary" "$mode" >"$out" 2>&1
status=$?
fail() {
  echo "sanitizer canary '$mode': $*"
  echo "--- its output (exit status $status):"
  tail -60 "$out"
  exit 1
}
case $mode in
  leak | leak-gl)
    grep -q 'ERROR: LeakSanitizer: detected memory leaks' "$out" ||
      fail "LeakSanitizer reported no leak for a deliberate one. It is not working in this run (it stops under ptrace and in some sandboxes), so no leak check of this run can be trusted."
    grep -q 'loseOneObject' "$out" ||
      fail "the leak report does not name the function that leaked (no symbols in the report)."
    grep -q 'SUMMARY: AddressSanitizer: 77 byte(s) leaked in 1 allocation(s).' "$out" ||
      fail "LeakSanitizer reported more than the canary's one lost object: something the process loaded (a GL driver?) is reported as leaked."
    [ "$status" -ne 0 ] || fail "the leak was reported, but the process still ended with status 0."
    ;;
  race)
    grep -q 'WARNING: ThreadSanitizer: data race' "$out" ||
      fail "ThreadSanitizer reported no race for a deliberate one: this run's race checks cannot be trusted."
    grep -q 'canaryRace' "$out" || fail "the race report does not name the function that races (no symbols in the report)."
    [ "$status" -ne 0 ] || fail "the race was reported, but the process still ended with status 0."
    ;;
  locked-after-child)
    [ "$status" -eq 0 ] && ! grep -q 'Sanitizer' "$out" ||
      fail "work under one mutex after a child process was reported, or failed: the sanitizer has lost track of this thread's locks."
    ;;
  *)
    echo "check_canary.sh: unknown mode $mode"
    exit 2
    ;;
esac
echo "sanitizer canary '$mode': as expected"
