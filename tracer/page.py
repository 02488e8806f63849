#!/usr/bin/env python3
"""Packs traces for the step-through page, viewer/stepper.html.

A page opened from file:// cannot fetch JSON, so each trace also becomes a
script that registers it:

    python3 tracer/page.py scripts docs/trace/*.json

writes docs/trace/<name>.js beside each <name>.json;

    python3 tracer/page.py linked docs/stepper.html NAME [NAME ...]

writes the docs' page, which loads the viewer's style and code from
../viewer/ and each trace's script from trace/NAME.js; and

    python3 tracer/page.py page OUT.html TRACE.json [TRACE.json ...]

writes one self-contained page (style, code and traces inlined) that opens
anywhere, with no other file beside it.

The bytes written depend only on the traces and the page's own files, so a
second run changes nothing.
"""

from __future__ import annotations

import base64
import hashlib
import html
import json
import re
import sys
from pathlib import Path

VIEWER = Path(__file__).resolve().parent.parent / "viewer"


def _viewer_scripts() -> tuple[str, ...]:
    """The page's scripts, in the order they load, as viewer/stepper.html's
    stepper:script block lists them: the trace reader, how values are shown,
    the layout's phases, their drawing, then the page, which calls them all.
    Read from the page, so that the pages written here load what it loads."""
    page = (VIEWER / "stepper.html").read_text(encoding="utf-8")
    block = re.search(r"<!-- stepper:script -->\n(.*?)<!-- /stepper:script -->", page, re.DOTALL)
    names = re.findall(r'^<script src="([^"]+)"></script>$', block.group(1), re.MULTILINE) if block else []
    if not names:
        raise ValueError("viewer/stepper.html lists no scripts in its stepper:script block")
    return tuple(names)


VIEWER_SCRIPTS = _viewer_scripts()


def trace_json(trace: dict) -> str:
    """The trace as compact JSON, one step per line, safe inside <script>.

    Every "<" is written as \\u003c: it can only stand inside a JSON string,
    where the escape reads back the same, and without it a program whose
    source or output holds "</script>" or "<!--" could end or derail the
    script element that carries it. U+2028 and U+2029 are escaped as well,
    for JavaScript readers older than ES2019.
    """

    def dump(value: object) -> str:
        text = json.dumps(value, ensure_ascii=False, separators=(",", ":"))
        return text.replace("<", "\\u003c").replace("\u2028", "\\u2028").replace("\u2029", "\\u2029")

    head = dump({key: value for key, value in trace.items() if key != "steps"})
    steps = ",\n".join(dump(step) for step in trace.get("steps", []))
    # head ends with "}"; the steps go in before it.
    return head[:-1] + (',' if head != "{}" else "") + '"steps":[\n' + steps + "\n]}"


def data_script(trace: dict) -> str:
    """The script that registers one trace with the page.

    The JSON goes in as the text of a raw template, for JSON.parse: a
    browser parses a large object literal of JavaScript ten times slower
    than the same text as JSON. The text is the JSON as it is; a backquote
    and "${", which only a JSON string can hold, are written as the JSON
    escapes \\u0060 and $\\u007b, so the template neither ends nor
    substitutes, and a raw template leaves every other backslash for
    JSON.parse to read.
    """
    text = trace_json(trace).replace("`", "\\u0060").replace("${", "$\\u007b")
    return "stepperTraces.push(JSON.parse(String.raw`" + text + "`));\n"


def _inline(text: str, closing: str) -> str:
    # Our own style and code are inlined as they are; they must not hold the
    # sequences that would end their element early.
    lowered = text.lower()
    for bad in (closing, "<!--"):
        if bad in lowered:
            raise ValueError(f"cannot inline text that contains {bad!r}")
    return text


def _replace_block(page: str, name: str, replacement: str) -> str:
    pattern = re.compile(
        r"<!-- stepper:" + name + r" -->\n.*?<!-- /stepper:" + name + r" -->\n", re.DOTALL
    )
    page, count = pattern.subn(lambda _match: replacement, page)
    if count != 1:
        raise ValueError(f"stepper.html must hold exactly one stepper:{name} block")
    return page


# Reads the traces that standalone_page puts in as data.
READ_TRACES = ("\nconst stepperTraces = Array.from(document.querySelectorAll("
               "'script.stepper-trace'), (element) => JSON.parse(element.textContent));\n")


def _inline_scripts() -> list[str]:
    """The text of each script element of a standalone page, in order."""
    return [READ_TRACES, *("\n" + _inline((VIEWER / name).read_text(encoding="utf-8"), "</script")
                           for name in VIEWER_SCRIPTS)]


def script_sources() -> str:
    """The Content-Security-Policy sources that allow a standalone page's
    own scripts, by their hashes, and no other script."""
    return " ".join("'sha256-" + base64.b64encode(hashlib.sha256(text.encode()).digest()).decode() + "'"
                    for text in _inline_scripts())


def page_policy() -> str:
    """A standalone page's Content-Security-Policy: its own scripts, styles
    and data: images, nothing from anywhere else, no form, no base."""
    return (f"default-src 'none'; script-src {script_sources()}; style-src 'unsafe-inline'; img-src data:; "
            "base-uri 'none'; form-action 'none'")


def standalone_page(traces: list[dict]) -> str:
    """One HTML file that holds the page, its style, its code and the traces,
    and the policy that lets only that code run."""
    page = (VIEWER / "stepper.html").read_text(encoding="utf-8")
    css = _inline((VIEWER / "stepper.css").read_text(encoding="utf-8"), "</style")
    read_traces, *inlined = _inline_scripts()
    scripts = "".join("<script>" + text + "</script>\n" for text in inlined)
    policy = f'<meta http-equiv="Content-Security-Policy" content="{html.escape(page_policy(), quote=False)}">\n'
    page = page.replace('<meta charset="utf-8">\n', '<meta charset="utf-8">\n' + policy, 1)

    page = _replace_block(page, "style", "<style>\n" + css + "</style>\n")
    # Each trace as data, not code: the browser reads it as JSON alone,
    # where a script's text, even a template's, is parsed as JavaScript
    # first (about 90 ms for a trace of 10,000 steps). trace_json leaves no
    # "<" that could end the element.
    data = "".join(f'<script type="application/json" class="stepper-trace">\n{trace_json(trace)}\n</script>\n'
                   for trace in traces)
    page = _replace_block(page, "data", data + "<script>" + read_traces + "</script>\n")
    page = _replace_block(page, "script", scripts)
    if len(traces) == 1:
        title = "Step through " + str(traces[0].get("source", traces[0].get("program", "")))
        page = re.sub(r"<title>.*?</title>", lambda _m: "<title>" + html.escape(title) + "</title>", page)
    return page


# The docs' page's one inline script, allowed by its hash.
LINKED_START = "const stepperTraces = [];"


def linked_policy() -> str:
    """The docs' page's Content-Security-Policy: the script and style files
    beside it ('self', which from file:// is the files of this machine), its
    one inline script by its hash, data: images, nothing else."""
    start = "'sha256-" + base64.b64encode(hashlib.sha256(LINKED_START.encode()).digest()).decode() + "'"
    return (f"default-src 'none'; script-src 'self' {start}; style-src 'self' 'unsafe-inline'; img-src data:; "
            "base-uri 'none'; form-action 'none'")


def linked_page(names: list[str]) -> str:
    """The docs' page: the viewer's files by relative links, one data script
    per trace, so the page and its traces are diffed and cached apart."""
    page = (VIEWER / "stepper.html").read_text(encoding="utf-8")
    policy = f'<meta http-equiv="Content-Security-Policy" content="{html.escape(linked_policy(), quote=False)}">\n'
    page = page.replace('<meta charset="utf-8">\n', '<meta charset="utf-8">\n' + policy, 1)
    page = _replace_block(page, "style", '<link rel="stylesheet" href="../viewer/stepper.css">\n')
    scripts = "".join(f'<script src="trace/{html.escape(name)}.js"></script>\n' for name in names)
    page = _replace_block(page, "data", f"<script>{LINKED_START}</script>\n" + scripts)
    page = _replace_block(
        page, "script", "".join(f'<script src="../viewer/{name}"></script>\n' for name in VIEWER_SCRIPTS)
    )
    return (
        "<!-- Written by `cmake --workflow --preset docs` from viewer/stepper.html: edit that file. -->\n"
        + page
    )


def served_page(viewer: str, reader: str, traces: list[dict]) -> str:
    """The page as a server sends it: the viewer's files under the address
    viewer, the traces in it as data, and the script at the address reader,
    which reads them into stepperTraces. It holds no inline script, so a
    policy that forbids them lets it run, and it needs no other request that
    a sandboxed frame could not make."""
    page = (VIEWER / "stepper.html").read_text(encoding="utf-8")
    page = _replace_block(page, "style", f'<link rel="stylesheet" href="{html.escape(viewer)}stepper.css">\n')
    data = "".join(f'<script type="application/json" class="stepper-trace">\n{trace_json(trace)}\n</script>\n'
                   for trace in traces)
    page = _replace_block(page, "data", data + f'<script src="{html.escape(reader)}"></script>\n')
    return _replace_block(
        page, "script", "".join(f'<script src="{html.escape(viewer + name)}"></script>\n' for name in VIEWER_SCRIPTS)
    )


def _load(path: Path) -> dict:
    with path.open(encoding="utf-8") as file:
        return json.load(file)


def _write(path: Path, text: str) -> None:
    with path.open("w", encoding="utf-8", newline="\n") as file:
        file.write(text)


def main(argv: list[str]) -> int:
    usage = (
        "usage: page.py scripts TRACE.json...\n"
        "       page.py linked OUT.html NAME...\n"
        "       page.py page OUT.html TRACE.json..."
    )
    if len(argv) >= 2 and argv[0] == "scripts":
        for name in argv[1:]:
            path = Path(name)
            _write(path.with_suffix(".js"), data_script(_load(path)))
        return 0
    if len(argv) >= 3 and argv[0] == "linked":
        _write(Path(argv[1]), linked_page(argv[2:]))
        return 0
    if len(argv) >= 3 and argv[0] == "page":
        traces = [_load(Path(name)) for name in argv[2:]]
        _write(Path(argv[1]), standalone_page(traces))
        return 0
    print(usage, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
