#!/usr/bin/env bash
# Installs the build into a fresh prefix and runs each installed program
# against its expected transcript; then, from another folder and with the
# prefix moved, the installed tracer's help and (where gdb is installed) a
# trace of a small program.
# Usage: check_install.sh BUILD_DIR EXPECTED_DIR PROGRAM...
set -euo pipefail

build=$1
expected=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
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

moved=$prefix/moved
mkdir "$moved"
mv "$prefix/bin" "$prefix/share" "$moved/"
elsewhere=$(mktemp -d)
trap 'rm -rf "$prefix" "$elsewhere"' EXIT
cd "$elsewhere"
# A cache of its own, so that the trace below is made, not reused.
export LINKDEMOS_TRACE_CACHE=$elsewhere/cache
for command in linkdemos-trace linkdemos-serve linkdemos-worker linkdemos-class; do
  [[ -x $moved/bin/$command ]] || { echo "not installed: bin/$command"; exit 1; }
done
"$moved/bin/linkdemos-trace" --help | grep -q "^Trace a C++ or C program" \
  || { echo "linkdemos-trace --help does not say what it does"; exit 1; }
"$moved/bin/linkdemos-serve" --help | grep -q "^Serve a page on this computer" \
  || { echo "linkdemos-serve --help does not say what it does"; exit 1; }
"$moved/bin/linkdemos-class" --help | grep -q "^Make a class for linkdemos-serve --class" \
  || { echo "linkdemos-class --help does not say what it does"; exit 1; }
if command -v gdb >/dev/null && command -v g++ >/dev/null; then
  cp "$here/tracer/lost_node.cpp" .
  said=$("$moved/bin/linkdemos-trace" lost_node.cpp -o out)
  expected="wrote out/lost_node.json and out/lost_node.html: 21 steps. The program ended with exit status 0.\
 Blocks #1, #2 and #3 were never deleted or freed: a memory leak."
  # Its first line; in a sandbox, a second says the sandbox's limits.
  [[ ${said%%$'\n'*} == "$expected" ]] || { printf 'linkdemos-trace said:\n%s\nnot:\n%s\n' "$said" "$expected"; exit 1; }
  for written in out/lost_node.json out/lost_node.html; do
    [[ -s $written ]] || { echo "linkdemos-trace did not write $written"; exit 1; }
  done
fi
echo "installed: the programs, and linkdemos-trace working from another folder"
