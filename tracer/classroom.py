#!/usr/bin/env python3
"""A class's folder: its students, its teacher and their sign-in codes.

    linkdemos-class add ROSTER.txt --class CLASSDIR [--teacher NAME]
    linkdemos-class reset NAME --class CLASSDIR

add makes the folder on first use and gives every name in ROSTER.txt (one a
line; blank lines and lines starting with # are skipped) that is not in the
class yet a sign-in code, and the teacher one on first use; it prints each
new code once. reset gives one person a new code; the old one, and every
browser signed in with it, stops working.

Only a hash of each code is kept (class.json). A code is 80 random bits, so
SHA-256 alone makes it as hard to find from its hash as to guess; a slow
hash would add nothing but would make each sign-in slow. The folder also
holds the key that signs session cookies (session.key): with it, sessions
outlast a restart of the server. Both files are readable by their owner only.
"""

from __future__ import annotations

import argparse
import base64
import hashlib
import hmac
import json
import os
import secrets
import sys
import tempfile
import time
from pathlib import Path

CLASS_FILE = "class.json"
KEY_FILE = "session.key"
# Lower-case letters and digits a reader cannot mistake for one another.
ALPHABET = "abcdefghjkmnpqrstuvwxyz23456789"
CODE_GROUPS = 4
SESSION_SECONDS = 12 * 3600
NAME_LIMIT = 80


def new_code() -> str:
    # 4 groups of 4 from 31 symbols: 79 bits.
    return "-".join("".join(secrets.choice(ALPHABET) for _ in range(4)) for _ in range(CODE_GROUPS))


def code_hash(code: str) -> str:
    normal = "".join(ch for ch in code.lower() if ch.isalnum())
    return hashlib.sha256(normal.encode()).hexdigest()


class ClassError(Exception):
    """A class folder that cannot be used as asked; the message says why."""


class Class:
    """A class's folder, read again whenever class.json changes on disk."""

    def __init__(self, folder: Path):
        self.folder = folder
        self._seen: tuple[int, int] | None = None
        self.data: dict = {}
        self.reload()
        try:
            self.key = (folder / KEY_FILE).read_bytes()
        except OSError as error:
            raise ClassError(f"{folder / KEY_FILE}: {error.strerror}: make the class with "
                             "linkdemos-class add ROSTER.txt --class " + str(folder)) from None

    def reload(self) -> None:
        path = self.folder / CLASS_FILE
        try:
            status = path.stat()
            stamp = (status.st_mtime_ns, status.st_size)
            if stamp != self._seen:
                self.data = json.loads(path.read_text(encoding="utf-8"))
                self._seen = stamp
        except (OSError, ValueError) as error:
            if self._seen is None:
                raise ClassError(f"{path}: {getattr(error, 'strerror', None) or error}: make the class with "
                                 "linkdemos-class add ROSTER.txt --class " + str(self.folder)) from None

    @property
    def id(self) -> str:
        return self.data["id"]

    def user_by_code(self, code: str) -> dict | None:
        """{"name", "role"} of the person whose code this is, or None."""
        self.reload()
        wanted = code_hash(code)
        for name, user in self.data["users"].items():
            if hmac.compare_digest(user["hash"], wanted):
                return {"name": name, "role": user["role"]}
        return None

    def session_cookie(self, name: str, now: float | None = None) -> str:
        user = self.data["users"][name]
        expires = int((now or time.time()) + SESSION_SECONDS)
        # The code's hash, cut short, ties the session to the code: a reset ends it.
        body = base64.urlsafe_b64encode(json.dumps([name, expires, user["hash"][:16]]).encode()).decode()
        return body + "." + self._sign(body)

    def session_user(self, cookie: str | None, now: float | None = None) -> dict | None:
        """{"name", "role"} of a valid session cookie's person, or None."""
        if not cookie or "." not in cookie:
            return None
        body, signature = cookie.rsplit(".", 1)
        if not hmac.compare_digest(signature, self._sign(body)):
            return None
        try:
            name, expires, tie = json.loads(base64.urlsafe_b64decode(body.encode()))
        except (ValueError, TypeError):
            return None
        self.reload()
        user = self.data["users"].get(name)
        if user is None or expires < (now or time.time()) or user["hash"][:16] != tie:
            return None
        return {"name": name, "role": user["role"]}

    def _sign(self, body: str) -> str:
        return hmac.new(self.key, body.encode(), hashlib.sha256).hexdigest()


def _write_private(path: Path, data: bytes) -> None:
    handle, temporary = tempfile.mkstemp(dir=path.parent, prefix=path.name + ".")
    try:
        os.fchmod(handle, 0o600)
        os.write(handle, data)
        os.fsync(handle)
    finally:
        os.close(handle)
    os.replace(temporary, path)


def roster_names(text: str) -> list[str]:
    names = []
    for line in text.splitlines():
        name = " ".join(line.split())
        if not name or name.startswith("#"):
            continue
        if len(name) > NAME_LIMIT:
            raise ClassError(f"a name longer than {NAME_LIMIT} characters: {name[:NAME_LIMIT]}...")
        if name in names:
            raise ClassError(f"{name} is twice in the roster")
        names.append(name)
    return names


def add(folder: Path, roster: list[str], teacher: str) -> list[tuple[str, str, str]]:
    """Adds the roster's new names (and the teacher, the first time); returns
    (role, name, code) of each new person."""
    folder.mkdir(parents=True, exist_ok=True)
    os.chmod(folder, 0o700)
    path = folder / CLASS_FILE
    data = json.loads(path.read_text(encoding="utf-8")) if path.exists() else {
        "id": secrets.token_hex(8), "users": {}}
    if not (folder / KEY_FILE).exists():
        _write_private(folder / KEY_FILE, secrets.token_bytes(32))
    made = []
    people = [("teacher", teacher)] if not any(u["role"] == "teacher" for u in data["users"].values()) else []
    people += [("student", name) for name in roster]
    for role, name in people:
        if name in data["users"]:
            if data["users"][name]["role"] != role:
                raise ClassError(f"{name} is already in the class as its {data['users'][name]['role']}")
            continue
        code = new_code()
        data["users"][name] = {"role": role, "hash": code_hash(code)}
        made.append((role, name, code))
    _write_private(path, (json.dumps(data, indent=1, ensure_ascii=False) + "\n").encode())
    return made


def reset(folder: Path, name: str) -> str:
    path = folder / CLASS_FILE
    data = json.loads(path.read_text(encoding="utf-8"))
    if name not in data["users"]:
        raise ClassError(f"{name} is not in the class")
    code = new_code()
    data["users"][name]["hash"] = code_hash(code)
    _write_private(path, (json.dumps(data, indent=1, ensure_ascii=False) + "\n").encode())
    return code


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(prog="linkdemos-class",
                                     description="Make a class for linkdemos-serve --class and its sign-in codes.")
    commands = parser.add_subparsers(dest="command", required=True)
    adding = commands.add_parser(
        "add", help="add the students of a roster and print their codes",
        description="Add the students of a roster, and the teacher, to the class, made if new, and print "
        "a sign-in code for each one added. Those already in the class keep their codes.")
    adding.add_argument("roster", type=Path, metavar="ROSTER.txt", help="a text file of names, one a line")
    adding.add_argument("--teacher", default="Teacher", metavar="NAME", help="the teacher's name (default: Teacher)")
    resetting = commands.add_parser(
        "reset", help="give one person a new code; the old one stops working",
        description="Print a new sign-in code for one person; their old code and sessions stop working.")
    resetting.add_argument("name", metavar="NAME", help="the name as in the roster, or the teacher's")
    for command in (adding, resetting):
        command.add_argument("--class", dest="folder", type=Path, required=True, metavar="CLASSDIR",
                             help="the class's folder, which linkdemos-serve --class serves")
    arguments = parser.parse_args(argv)
    try:
        if arguments.command == "add":
            try:
                text = arguments.roster.read_text(encoding="utf-8")
            except OSError as error:
                raise ClassError(f"{arguments.roster}: {error.strerror}") from None
            made = add(arguments.folder, roster_names(text), " ".join(arguments.teacher.split()))
            if not made:
                print("Everyone in the roster is in the class already; no new code.")
            for role, name, code in made:
                print(f"{code}\t{name}" + ("\t(teacher)" if role == "teacher" else ""))
            if made:
                print("Each person signs in at the server's address with their code; the codes are "
                      "not kept, so hand them out now (linkdemos-class reset NAME makes a new one).",
                      file=sys.stderr)
        else:
            print(reset(arguments.folder, arguments.name))
    except (ClassError, OSError, ValueError, KeyError) as error:
        print(f"linkdemos-class: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
