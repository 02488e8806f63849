#!/usr/bin/env bash
# Fails when what docs/ and the README show is stale: makes it afresh and
# compares it byte for byte with what is committed.
#
# Usage: check_docs.sh ROOT pages
#   From the committed traces: the traces' scripts, the step-through page,
#   the walkthrough and the README; the pictures' SVG files too where node is
#   installed.
# Usage: check_docs.sh ROOT traces
#   The traces themselves, made anew under gdb; skipped (exit 77) without gdb.
set -euo pipefail

root=$1
what=$2
fresh=$(mktemp -d)
trap 'rm -rf "$fresh"' EXIT

stale=0
report() {
  echo "$1"
  stale=1
}
# compare FILE...: each file of the fresh tree against the committed one.
compare() {
  local file committed
  for file in "$@"; do
    committed=$root/${file#"$fresh"/}
    if [[ ! -f $committed ]]; then
      report "${file#"$fresh"/} is missing"
    elif ! cmp -s "$file" "$committed"; then
      report "${file#"$fresh"/} is stale:"
      diff -u "$committed" "$file" | head -20 | cut -c1-200 || true
    fi
  done
}
# no_longer_made PATTERN...: committed files that the generator no longer makes.
no_longer_made() {
  local committed
  for committed in "$@"; do
    [[ -f $committed && ! -f $fresh/${committed#"$root"/} ]] \
      && report "${committed#"$root"/} is no longer made"
  done
  return 0
}

case $what in
  traces)
    if ! command -v gdb >/dev/null 2>&1; then
      echo "gdb is not installed (Debian package gdb): the traces were not checked"
      [[ -n ${CI:-} ]] && exit 1
      exit 77
    fi
    bash "$root/viewer/generate.sh" "$fresh" --no-svg >/dev/null
    compare "$fresh"/docs/trace/*.json
    ;;
  pages)
    svg=--no-svg
    if command -v node >/dev/null 2>&1; then
      svg=
    else
      echo "node is missing: the pictures' SVG files were not checked"
      [[ -n ${CI:-} ]] && exit 1
    fi
    bash "$root/viewer/generate.sh" "$fresh" --traces-from "$root/docs/trace" $svg
    compare "$fresh"/docs/trace/*.js "$fresh"/docs/stepper.html "$fresh"/docs/walkthrough.md "$fresh"/README.md
    no_longer_made "$root"/docs/pictures/*.dot "$root"/docs/trace/*.js
    if [[ -z $svg ]]; then
      compare "$fresh"/docs/pictures/*.svg
      no_longer_made "$root"/docs/pictures/*.svg
    fi
    ;;
  *)
    echo "usage: check_docs.sh ROOT pages|traces" >&2
    exit 2
    ;;
esac

if [[ $stale -ne 0 ]]; then
  echo "Run \`cmake --workflow --preset docs\` and commit what it changes."
  exit 1
fi
echo "up to date"
