#!/usr/bin/env bash
# Runs the browser tests of docs/stepper.html (stepper.test.js) and of
# serve.py's editor page (editor.test.js) with Node's own test runner. It
# installs the locked npm packages first when they are missing. Without node,
# npm or Chromium it is skipped (exit 77), except under CI, where a missing
# tool is a failure.
set -euo pipefail
cd "$(dirname "$0")"

if [[ ! -f node_modules/playwright-core/package.json ]] && command -v npm >/dev/null; then
  echo "stepper.page: installing the locked npm packages (npm ci in tests/viewer)"
  npm ci --no-audit --no-fund --loglevel=error || echo "stepper.page: npm ci failed"
fi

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
