#!/usr/bin/env bash
# Traces the three programs and makes from the traces everything that docs/
# and the README show: the traces and their scripts for the step-through
# page, the page itself, the pictures (SVG, drawn by the page's own layout
# and drawing code under node), the pages written from templates, and the
# picture of the architecture page (architecture.js).
#
# Usage: generate.sh OUT_DIR [--traces-from DIR] [--no-svg]
#   Writes into OUT_DIR the files as they are laid out in the repository:
#   OUT_DIR/docs/trace/*, OUT_DIR/docs/pictures/*, OUT_DIR/docs/stepper.html,
#   OUT_DIR/docs/walkthrough.md and OUT_DIR/README.md. With --traces-from, the traces are taken from DIR
#   instead of being made anew (no gdb needed). With --no-svg, no SVG is
#   drawn (no node needed).
# Usage: generate.sh --install
#   Does all of it in a temporary folder and, only when every step has
#   succeeded, puts the result in place in the repository.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
programs=(nodechain lifodemo factorials)

fail() {
  echo "docs: $*" >&2
  exit 1
}

# Every tool is checked before anything is made, so a missing one costs
# seconds, not a run.
need() {
  command -v "$1" >/dev/null 2>&1 || fail "needs $1 (Debian package $2); nothing was changed"
}

if [[ ${1:-} == --install ]]; then
  need g++ g++
  need gdb gdb
  need python3 python3
  need node nodejs
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  bash "$0" "$work" || fail "a step failed; nothing was changed"
  rm -f "$root"/docs/trace/*.json "$root"/docs/trace/*.js "$root"/docs/pictures/*.dot "$root"/docs/pictures/*.svg
  mkdir -p "$root/docs/trace" "$root/docs/pictures"
  cp "$work"/docs/trace/* "$root/docs/trace/"
  cp "$work"/docs/pictures/* "$root/docs/pictures/"
  cp "$work/docs/stepper.html" "$root/docs/stepper.html"
  cp "$work/docs/walkthrough.md" "$root/docs/walkthrough.md"
  cp "$work/README.md" "$root/README.md"
  echo "docs: traces, page, pictures, walkthrough and README written"
  exit 0
fi

out=${1:?usage: generate.sh OUT_DIR [--traces-from DIR] [--no-svg] | generate.sh --install}
shift
traces_from=
svg=yes
while (($# > 0)); do
  case $1 in
    --traces-from) traces_from=$2; shift 2 ;;
    --no-svg) svg=no; shift ;;
    *) fail "unknown option $1" ;;
  esac
done

mkdir -p "$out/docs/trace" "$out/docs/pictures"
if [[ -n $traces_from ]]; then
  for program in "${programs[@]}"; do
    cp "$traces_from/$program.json" "$out/docs/trace/"
  done
else
  # Run from the top folder, so that each trace names its source as
  # <program>/main.cpp; always traced anew, never taken from the cache, so
  # that docs.traces checks what the tracer makes today.
  for program in "${programs[@]}"; do
    (cd "$root" && python3 tracer/trace.py "$program/main.cpp" --source-label "$program/main.cpp" -o "$out/docs/trace" --json-only --fresh) >/dev/null
  done
fi
python3 "$root/tracer/page.py" scripts "$out"/docs/trace/*.json
python3 "$root/tracer/page.py" linked "$out/docs/stepper.html" "${programs[@]}"
python3 "$here/draw.py" "$out/docs/trace" "$out/docs" "$root/docs/walkthrough.md.in" "$root/docs/README.md.in"
mv "$out/docs/README.md" "$out/README.md"
if [[ $svg == yes ]]; then
  node "$here/pictures.js" "$out/docs/pictures.json" "$out/docs/trace" "$out/docs/pictures"
  node "$here/architecture.js" "$out/docs/pictures/architecture.svg"
fi
rm "$out/docs/pictures.json"
