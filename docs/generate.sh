#!/usr/bin/env bash
# Runs the three programs and draws their pictures and the walkthrough from
# what they print: OUT_DIR/pictures/*.dot and OUT_DIR/walkthrough.md, the
# pictures' old files removed first. With --svg, also renders every DOT file
# to SVG with Graphviz's dot.
# Usage: generate.sh DRAW PROGRAM_DIR OUT_DIR [--svg]
set -euo pipefail

draw=$1
programs=$2
out=$3
svg=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for program in nodechain lifodemo factorials; do
  "$programs/$program" </dev/null >"$work/$program.txt"
done

mkdir -p "$out/pictures"
rm -f "$out"/pictures/*.dot "$out"/pictures/*.svg
"$draw" "$out" "$here/walkthrough.md.in" \
  "$work/nodechain.txt" "$work/lifodemo.txt" "$work/factorials.txt"

if [[ $svg == --svg ]]; then
  for source in "$out"/pictures/*.dot; do
    dot -Tsvg "$source" -o "${source%.dot}.svg"
  done
fi
