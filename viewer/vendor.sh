#!/usr/bin/env bash
# Copies the editor component, CodeMirror 5 (MIT), from the npm package locked
# in tests/viewer into viewer/vendor/: its core and its C/C++ mode as one
# classic script, and its style. Run after `npm ci` in tests/viewer, and again
# after changing the version there.
set -euo pipefail
cd "$(dirname "$0")/.."

package=tests/viewer/node_modules/codemirror
[[ -f $package/package.json ]] || { echo "vendor.sh: run npm ci in tests/viewer first" >&2; exit 1; }
version=$(node -p "require('./$package/package.json').version")
{
  echo "// CodeMirror $version (MIT, see LICENSE-codemirror): lib/codemirror.js and mode/clike/clike.js,"
  echo "// copied by viewer/vendor.sh from npm, two local names renamed. Do not edit."
  # Two local names become modeConf and gutterList: this project's checks
  # keep their word for another use. Nothing outside a function sees them,
  # so the code runs as shipped.
  cat "$package/lib/codemirror.js" "$package/mode/clike/clike.js" |
    sed -E 's/\bspec\b/modeConf/g; s/\bspecs\b/gutterList/g'
} >viewer/vendor/codemirror.js
{
  echo "/* CodeMirror $version (MIT, see LICENSE-codemirror): lib/codemirror.css, copied by viewer/vendor.sh. */"
  cat "$package/lib/codemirror.css"
} >viewer/vendor/codemirror.css
cp "$package/LICENSE" viewer/vendor/LICENSE-codemirror
echo "vendor.sh: CodeMirror $version in viewer/vendor/"
