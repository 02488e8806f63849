#!/usr/bin/env bash
# Runs a program and compares its standard output byte for byte with the
# expected transcript; it must also exit with 0 and write nothing to stderr.
# Usage: check_transcript.sh PROGRAM EXPECTED_FILE
set -euo pipefail

program=$1
expected=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

status=0
"$program" </dev/null >"$work/stdout" 2>"$work/stderr" || status=$?

failed=0
if [[ $status -ne 0 ]]; then
  echo "exit status $status, expected 0"
  failed=1
fi
if [[ -s $work/stderr ]]; then
  echo "unexpected output on stderr:"
  cat "$work/stderr"
  failed=1
fi
if ! cmp -s "$expected" "$work/stdout"; then
  # cmp names the first differing line, also when one file is a prefix of the other.
  line=$(LC_ALL=C cmp "$expected" "$work/stdout" 2>&1 | sed -n 's/.*line \([0-9][0-9]*\).*/\1/p' || true)
  echo "standard output differs from $expected at line ${line:-?} (\$ marks the end of a line):"
  echo "expected:"
  sed -n "${line:-1}{l 0
}" "$expected"
  echo "actual:"
  sed -n "${line:-1}{l 0
}" "$work/stdout"
  echo "whole difference:"
  diff -u "$expected" "$work/stdout" || true
  failed=1
fi
exit $failed
