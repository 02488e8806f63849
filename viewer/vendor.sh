#!/usr/bin/env bash
# Copies into viewer/vendor/, exactly as their npm packages (locked in
# tests/viewer/package-lock.json) ship them: the editor component,
# CodeMirror 5 (MIT), its core, its C/C++ mode and its style; and the graph
# layout, dagre (MIT), as its browser build, which holds its graph library
# (graphlib, MIT) and defines one global, dagre. Nothing is changed in them:
# a page loads each as a classic script, and node loads dagre's through
# viewer/layout/load-dagre.js.
#
#   vendor.sh          copies them (after `npm ci` in tests/viewer, and again
#                      after changing a version there)
#   vendor.sh --check  copies nothing; fails when a vendored file differs from
#                      its package's file, or one is missing or extra
set -euo pipefail
cd "$(dirname "$0")/.."

modules=tests/viewer/node_modules
# package file -> vendored file
files=(
  "codemirror/lib/codemirror.js" codemirror.js
  "codemirror/mode/clike/clike.js" codemirror-clike.js
  "codemirror/lib/codemirror.css" codemirror.css
  "codemirror/LICENSE" LICENSE-codemirror
  "@dagrejs/dagre/dist/dagre.js" dagre.js
  "@dagrejs/dagre/LICENSE" LICENSE-dagre
  "@dagrejs/graphlib/LICENSE" LICENSE-graphlib
)

check=no
case ${1:-} in
  --check) check=yes ;;
  '') ;;
  *) echo "usage: vendor.sh [--check]" >&2; exit 2 ;;
esac

for package in codemirror @dagrejs/dagre @dagrejs/graphlib; do
  if [[ ! -f $modules/$package/package.json ]]; then
    echo "vendor.sh: $modules/$package is missing: run npm ci in tests/viewer first" >&2
    # The check is skipped (77) where the packages are not installed, but for CI.
    [[ $check == yes && -z ${CI:-} ]] && exit 77
    exit 1
  fi
done

if [[ $check == yes ]]; then
  status=0
  wanted=()
  for ((i = 0; i < ${#files[@]}; i += 2)); do
    wanted+=("${files[i + 1]}")
    if ! cmp -s "$modules/${files[i]}" "viewer/vendor/${files[i + 1]}"; then
      echo "vendor.sh: viewer/vendor/${files[i + 1]} is not ${files[i]} as npm ships it; run bash viewer/vendor.sh" >&2
      status=1
    fi
  done
  for file in viewer/vendor/*; do
    name=${file#viewer/vendor/}
    if [[ ! " ${wanted[*]} " == *" $name "* ]]; then
      echo "vendor.sh: viewer/vendor/$name comes from no package; remove it or add it to vendor.sh" >&2
      status=1
    fi
  done
  ((status == 0)) && echo "vendor.sh: viewer/vendor/ holds the locked packages' files unchanged"
  exit $status
fi

rm -f viewer/vendor/*
for ((i = 0; i < ${#files[@]}; i += 2)); do
  cp "$modules/${files[i]}" "viewer/vendor/${files[i + 1]}"
done
for package in codemirror @dagrejs/dagre @dagrejs/graphlib; do
  echo "vendor.sh: $package $(node -p "require('./$modules/$package/package.json').version") in viewer/vendor/"
done
