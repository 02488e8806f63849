#!/usr/bin/env bash
# Installs the build into a fresh prefix and runs each installed program
# against its expected transcript.
# Usage: check_install.sh BUILD_DIR EXPECTED_DIR PROGRAM...
set -euo pipefail

build=$1
expected=$2
shift 2
here=$(dirname "$0")
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
for program in "$@"; do
  installed=$prefix/bin/$program
  if [[ ! -x $installed ]]; then
    echo "not installed: bin/$program"
    exit 1
  fi
  bash "$here/check_transcript.sh" "$installed" "$expected/$program.txt"
done
