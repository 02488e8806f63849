#!/usr/bin/env bash
# Runs the browser test of docs/stepper.html (stepper.test.js) with Node's own
# test runner. Without node, Chromium or the installed playwright-core it is
# skipped (exit 77), except under CI, where a missing tool is a failure.
set -euo pipefail
cd "$(dirname "$0")"

missing=()
command -v node >/dev/null || missing+=("node")
[[ -x /usr/bin/chromium ]] || missing+=("/usr/bin/chromium (apt-get install chromium)")
[[ -f node_modules/playwright-core/package.json ]] ||
  missing+=("tests/viewer/node_modules/playwright-core (npm ci in tests/viewer)")

if ((${#missing[@]} > 0)); then
  echo "stepper.page: missing ${missing[*]}"
  if [[ -n ${CI:-} ]]; then
    exit 1
  fi
  echo "skipped"
  exit 77
fi

exec node --test
