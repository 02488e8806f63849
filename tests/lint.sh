#!/usr/bin/env bash
# Lints every Python and JavaScript file in the repository: flake8 and mypy
# (settings in setup.cfg), ESLint (tests/viewer/eslint.config.js, installed by
# `npm ci` in tests/viewer). Any finding fails it.
set -euo pipefail
cd "$(dirname "$0")/.."

eslint=tests/viewer/node_modules/.bin/eslint
for tool in flake8 mypy "$eslint"; do
  command -v "$tool" >/dev/null 2>&1 || {
    echo "lint: $tool is missing (Debian packages flake8 and mypy; npm ci in tests/viewer)" >&2
    exit 1
  }
done
mapfile -t python < <(git ls-files '*.py')
flake8 "${python[@]}"
mypy --no-error-summary "${python[@]}"
"$eslint" -c tests/viewer/eslint.config.js .
echo "lint: no findings"
