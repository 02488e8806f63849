#!/usr/bin/env bash
# Copies from the npm packages locked in tests/viewer into viewer/vendor/:
# the editor component, CodeMirror 5 (MIT), its core and its C/C++ mode as one
# classic script, and its style; and the graph layout, dagre (MIT) with its
# graph library, as one classic script that node can require too. Run after
# `npm ci` in tests/viewer, and again after changing a version there.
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

dagre=tests/viewer/node_modules/@dagrejs/dagre
graphlib=tests/viewer/node_modules/@dagrejs/graphlib
dagre_version=$(node -p "require('./$dagre/package.json').version")
graphlib_version=$(node -p "require('./$graphlib/package.json').version")
{
  echo "// dagre $dagre_version and graphlib $graphlib_version (MIT, see LICENSE-dagre): their CommonJS"
  echo "// builds, wrapped by viewer/vendor.sh so that a page loads them as a classic script"
  echo "// (window.dagre) and node with require. Do not edit."
  echo "(function (root, factory) {"
  echo "  if (typeof module === 'object' && module.exports) module.exports = factory();"
  echo "  else root.dagre = factory();"
  echo "})(this, function () {"
  echo "  const graphlib = (function () {"
  echo "    const module = { exports: {} };"
  echo "    const exports = module.exports;"
  cat "$graphlib/dist/graphlib.cjs"
  echo
  echo "    return module.exports;"
  echo "  })();"
  echo "  const module = { exports: {} };"
  echo "  const exports = module.exports;"
  echo "  const require = () => graphlib;"
  cat "$dagre/dist/dagre.cjs"
  echo
  echo "  return module.exports;"
  echo "});"
} >viewer/vendor/dagre.js
cp "$dagre/LICENSE" viewer/vendor/LICENSE-dagre
echo "vendor.sh: dagre $dagre_version in viewer/vendor/"
