#!/usr/bin/env bash
# Runs a program under valgrind and fails on any memory error and on any heap
# block still allocated when it exits. Skipped (exit 77) without valgrind.
# Usage: check_memory.sh PROGRAM
set -euo pipefail

program=$1
if ! command -v valgrind >/dev/null 2>&1; then
  echo "valgrind not found: memory check skipped"
  exit 77
fi

log=$(mktemp)
trap 'rm -f "$log"' EXIT

status=0
valgrind --error-exitcode=99 --leak-check=full --show-leak-kinds=all \
  --errors-for-leak-kinds=all --log-file="$log" "$program" </dev/null >/dev/null || status=$?

if [[ $status -ne 0 ]] || ! grep -q "All heap blocks were freed -- no leaks are possible" "$log"; then
  echo "valgrind found a problem (exit status $status):"
  cat "$log"
  exit 1
fi
