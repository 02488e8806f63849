#!/usr/bin/env bash
# Draws the pictures and the walkthrough afresh from the built programs and
# fails when the committed DOT sources or walkthrough differ from them, or
# when the README shows a picture that is not there. Compares DOT, not SVG,
# whose bytes vary with the Graphviz version; needs no Graphviz.
# Usage: check_docs.sh DRAW PROGRAM_DIR DOCS_DIR README
set -euo pipefail

draw=$1
programs=$2
docs=$3
readme=$4
fresh=$(mktemp -d)
trap 'rm -rf "$fresh"' EXIT

bash "$docs/generate.sh" "$draw" "$programs" "$fresh"

stale=0
report() {
  echo "$1"
  stale=1
}
for file in "$fresh"/pictures/*.dot "$fresh"/walkthrough.md; do
  committed=$docs/${file#"$fresh"/}
  if [[ ! -f $committed ]]; then
    report "docs/${file#"$fresh"/} is missing"
  elif ! cmp -s "$file" "$committed"; then
    report "docs/${file#"$fresh"/} is stale:"
    diff -u "$committed" "$file" | head -20 || true
  fi
done
for committed in "$docs"/pictures/*.dot; do
  [[ -f $fresh/pictures/${committed##*/} ]] || report "docs/pictures/${committed##*/} is no longer drawn"
done
for picture in $(grep -o 'docs/pictures/[A-Za-z0-9-]*\.svg' "$readme" | sort -u); do
  [[ -f $docs/../$picture ]] || report "the README shows $picture, which is not there"
done

if [[ $stale -ne 0 ]]; then
  echo "Run \`cmake --workflow --preset docs\` and commit what it changes."
  exit 1
fi
