#!/usr/bin/python3
"""Checks the class server: sign-in codes and sessions, who may open a run,
the refusals, the per-student limits and the queue's cap, and that no run is
lost when a worker is killed in the middle of it, when Redis is restarted
with runs queued, or when the front is restarted.

    /usr/bin/python3 tests/tracer/test_class.py

Debian's Python, which sees python3-rq and python3-redis. Each test class
starts its own redis-server, front and two workers on 127.0.0.1
(classhost.py). Skipped (exit 77) when redis-server, those packages,
bubblewrap, gdb or g++ are missing, except under CI, where that fails.
"""

import json
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent.parent / "tracer"))
sys.path.insert(0, str(HERE))
sys.dont_write_bytecode = True
import classhost  # noqa: E402
import classroom  # noqa: E402

HELLO = '#include <iostream>\nint main() {\n    std::cout << "hello\\n";\n}\n'
# Stays on one line until the tracer gives up on it, 10 s: long enough to
# kill its worker in the middle.
SLOW = "int main() {\n    volatile int x = 0;\n    while (x == 0) {}\n}\n"


def program(tag: str) -> str:
    """A program of its own, so that the cache does not answer it."""
    return f'#include <iostream>\nint main() {{\n    std::cout << "{tag}\\n";\n}}\n'


class Codes(unittest.TestCase):
    def test_codes_are_kept_as_hashes_and_sessions_end_when_forged_late_or_reset(self):
        with tempfile.TemporaryDirectory() as folder:
            made = classroom.add(Path(folder), ["Ada", "Bob"], "Teacher")
            codes = {name: code for _, name, code in made}
            stored = (Path(folder) / classroom.CLASS_FILE).read_text(encoding="utf-8")
            for code in codes.values():
                self.assertNotIn(code, stored)
                self.assertNotIn(code.replace("-", ""), stored)
            self.assertEqual(oct((Path(folder) / classroom.KEY_FILE).stat().st_mode & 0o777), "0o600")
            klass = classroom.Class(Path(folder))
            self.assertEqual(klass.user_by_code(codes["Ada"].upper().replace("-", " ")),
                             {"name": "Ada", "role": "student"})
            self.assertEqual(klass.user_by_code(codes["Teacher"])["role"], "teacher")
            self.assertIsNone(klass.user_by_code(codes["Ada"][:-1] + "x"))
            cookie = klass.session_cookie("Ada")
            body, signature = cookie.rsplit(".", 1)
            forged = classroom.Class(Path(folder)).session_cookie("Bob").rsplit(".", 1)[0] + "." + signature
            cases = [
                ("the cookie as made", cookie, "Ada"),
                ("another's body under its signature", forged, None),
                ("no signature", body, None),
                ("nothing", "", None),
                ("expired", cookie, None),
            ]
            for what, given, who in cases:
                with self.subTest(what):
                    now = time.time() + classroom.SESSION_SECONDS + 1 if what == "expired" else None
                    user = klass.session_user(given, now)
                    self.assertEqual(user and user["name"], who)
            # Adding again keeps everyone's code; a reset ends the old code and its sessions.
            self.assertEqual([name for _, name, _ in classroom.add(Path(folder), ["Ada", "Cy"], "Teacher")], ["Cy"])
            classroom.reset(Path(folder), "Ada")
            time.sleep(0.01)
            os.utime(Path(folder) / classroom.CLASS_FILE)
            self.assertIsNone(klass.session_user(cookie))
            self.assertIsNone(klass.user_by_code(codes["Ada"]))


class Commands(unittest.TestCase):
    def test_each_command_names_itself_once_and_says_what_each_argument_is(self):
        tracer = HERE.parent.parent / "tracer"
        cases = [
            (["serve.py", "--class", "x", "--help"], "usage: linkdemos-serve [-h] --class CLASSDIR "),
            (["worker.py", "--help"], "usage: linkdemos-worker [-h] --redis URL "),
            (["classroom.py", "add", "--help"], "usage: linkdemos-class add [-h] "),
            (["classroom.py", "reset", "--help"], "usage: linkdemos-class reset [-h] "),
        ]
        for argv, usage in cases:
            with self.subTest(argv=argv):
                shown = subprocess.run([sys.executable, str(tracer / argv[0]), *argv[1:]], capture_output=True,
                                       text=True, check=True).stdout
                self.assertTrue(shown.startswith(usage), shown)
                self.assertLessEqual(shown.split("\n\n")[0].count("--class"), 1, shown)
                # Every argument is explained: no line of the options is a bare name.
                listed = shown.split("\n\n", 2)[-1]
                self.assertNotRegex(listed, r"(?m)^  (-[-\w]+ [A-Z.]+|[A-Z.]+)$", shown)

    def test_logs_show_a_redis_address_without_its_password(self):
        import classruns
        cases = [
            ("redis://:s3cret@10.0.0.5:6379", "redis://:***@10.0.0.5:6379"),
            ("redis://worker:s3cret@10.0.0.5:6379/2", "redis://worker:***@10.0.0.5:6379/2"),
            ("rediss://:p%40ss@class.example", "rediss://:***@class.example"),
            ("redis://127.0.0.1:6379", "redis://127.0.0.1:6379"),
        ]
        for given, expected in cases:
            with self.subTest(given=given):
                self.assertEqual(classruns.shown(given), expected)


class ClassTest(unittest.TestCase):
    host: classhost.Host
    cookies: dict
    options: dict = {}

    @classmethod
    def setUpClass(cls):
        cls.host = classhost.Host(**cls.options)
        cls.cookies = {name: cls.host.sign_in(name) for name in cls.host.codes}

    @classmethod
    def tearDownClass(cls):
        cls.host.stop()

    def send(self, name: str, code: str, max_steps: int = 1000, headers: dict | None = None):
        status, answer_headers, body = self.host.request("POST", "/runs", {"code": code, "maxSteps": max_steps},
                                                         self.cookies[name], headers)
        return status, json.loads(body), answer_headers

    def state(self, name: str | None, run_id: str):
        status, _, body = self.host.request("GET", f"/runs/{run_id}/state", cookie=self.cookies.get(name))
        return status, json.loads(body)

    def finished(self, name: str, run_id: str, seconds: float = 300) -> dict:
        def done():
            status, state = self.state(name, run_id)
            return state if status == 200 and state["status"] in ("done", "failed") else None
        return classhost.wait_for(done, seconds, f"run {run_id} to finish")


class Served(ClassTest):
    options = {"per_minute": 3}

    def test_a_run_is_traced_and_only_its_student_and_the_teacher_open_it(self):
        status, sent, _ = self.send("Ada", HELLO)
        self.assertEqual(status, 202, sent)
        state = self.finished("Ada", sent["id"])
        self.assertEqual((state["status"], state["result"]["status"], state["end"]), ("done", "ok", "exit"))
        self.assertEqual(state["result"]["notes"][0], "The program ended with exit status 0.")
        link = sent["link"]
        cases = [
            ("Ada", "/state", 200), ("Teacher", "/state", 200), ("Bob", "/state", 403), (None, "/state", 401),
            ("Ada", "/steps", 200), ("Bob", "/steps", 403), (None, "/steps", 401),
            ("Bob", "/download", 403), ("Teacher", "/download", 200), (None, "/download", 401),
            ("Ada", "", 200), ("Bob", "", 403), (None, "", 303),
        ]
        for who, suffix, expected in cases:
            with self.subTest(who=who, path=link + suffix):
                status, headers, body = self.host.request("GET", link + suffix, cookie=self.cookies.get(who))
                self.assertEqual(status, expected, body[:200])
                self.assertNotIn(b"hello", body if expected != 200 else b"")
        # The step-through page holds the trace as data and no inline script,
        # the policy allows none, and only this server's pages may frame it.
        _, headers, body = self.host.request("GET", link + "/steps", cookie=self.cookies["Ada"])
        self.assertIn(b'"stdout":"hello\\n"', body)
        self.assertNotRegex(body.decode(), r"<script>|<script (?!src=|type=\"application/json\")")
        self.assertIn("script-src 'self';", headers["content-security-policy"])
        self.assertIn("frame-ancestors 'self'", headers["content-security-policy"])
        # The saved page runs its inline scripts only as a download, never as a page of this site.
        _, headers, _ = self.host.request("GET", link + "/download", cookie=self.cookies["Teacher"])
        self.assertTrue(headers["content-disposition"].startswith("attachment"))
        self.assertIn("sandbox", headers["content-security-policy"])
        # The teacher's list, newest first; a student may not read it.
        status, _, body = self.host.request("GET", "/runs", cookie=self.cookies["Teacher"])
        listed = json.loads(body)
        self.assertEqual((status, listed[0]["id"], listed[0]["student"], listed[0]["end"]),
                         (200, sent["id"], "Ada", "exit"))
        self.assertEqual(self.host.request("GET", "/runs", cookie=self.cookies["Ada"])[0], 403)

    def test_signing_in_sets_a_strict_http_only_cookie_and_wrong_codes_are_refused(self):
        status, headers, body = self.host.request("POST", "/signin", {"code": self.host.codes["Bob"]})
        self.assertEqual((status, json.loads(body)), (200, {"name": "Bob", "role": "student"}))
        cookie = headers["set-cookie"]
        self.assertIn("HttpOnly", cookie)
        self.assertIn("SameSite=strict", cookie)
        self.assertNotIn("Secure", cookie)  # plain http here; behind an https proxy it is set
        self.assertIn("frame-ancestors 'none'", headers["content-security-policy"])
        status, headers, body = self.host.request("POST", "/signin", {"code": "abcd-efgh-jkmn-pqrs"})
        self.assertEqual(status, 403)
        self.assertNotIn("set-cookie", headers)
        self.assertIn("not a sign-in code of this class", json.loads(body)["message"])
        status, headers, _ = self.host.request("GET", "/")
        self.assertEqual((status, headers["location"]), (303, "/signin?next=/"))
        status, _, body = self.host.request("GET", "/", cookie=self.cookies["Bob"])
        self.assertIn(b'<meta name="mode" content="class">', body)
        # A whole class signs in from one address; only wrong codes are counted against it.
        for _ in range(25):
            self.host.sign_in("Cy")
        for _ in range(18):  # and the one above: 19 wrong codes
            self.assertEqual(self.host.request("POST", "/signin", {"code": "abcd-efgh-jkmn-pqrs"})[0], 403)
        self.host.sign_in("Cy")
        self.assertEqual(self.host.request("POST", "/signin", {"code": "abcd-efgh-jkmn-pqrs"})[0], 403)
        status, _, body = self.host.request("POST", "/signin", {"code": self.host.codes["Cy"]})
        self.assertEqual((status, json.loads(body)["message"]),
                         (429, "Too many tries from this computer: wait a minute, then try again."))

    def test_a_run_that_did_not_compile_keeps_its_code_beside_the_messages(self):
        code = "int main() {\n    int x = 1;\n    return y;\n}\n"
        status, sent, _ = self.send("Cy", code)
        self.assertEqual(status, 202, sent)
        self.finished("Cy", sent["id"])
        for who in ("Cy", "Teacher"):
            with self.subTest(who=who):
                status, state = self.state(who, sent["id"])
                self.assertEqual((status, state["end"], state["code"]), (200, "compile error", code))
                self.assertIn(3, [error["line"] for error in state["result"]["errors"]])
        # The code is only on the answer of a run that did not compile.
        status, sent, _ = self.send("Cy", program("compiles"))
        self.assertNotIn("code", self.finished("Cy", sent["id"]))

    def test_cross_site_requests_and_requests_without_a_session_are_refused(self):
        cases = [
            ({"Origin": "https://evil.example"}, "Cy", 403, "Requests from another site are refused."),
            ({"Origin": f"http://localhost:{self.host.port}"}, "Cy", 403, "Requests from another site are refused."),
            ({"Sec-Fetch-Site": "cross-site"}, "Cy", 403, "Requests from another site are refused."),
            ({"Sec-Fetch-Site": "same-site"}, "Cy", 403, "Requests from another site are refused."),
            ({"Content-Type": "text/plain"}, "Cy", 403, "Requests that change something must be JSON."),
            ({}, None, 401, "You are not signed in (or your session ended): sign in again."),
        ]

        def listed():
            return json.loads(self.host.request("GET", "/runs", cookie=self.cookies["Teacher"])[2])
        before = listed()
        for headers, who, expected, said in cases:
            with self.subTest(headers=headers, who=who):
                status, _, body = self.host.request("POST", "/runs", {"code": HELLO}, self.cookies.get(who), headers)
                self.assertEqual((status, json.loads(body)["message"]), (expected, said))
        self.assertEqual(listed(), before)
        # The page's own requests pass.
        own = {"Origin": f"http://127.0.0.1:{self.host.port}", "Sec-Fetch-Site": "same-origin"}
        status, sent, _ = self.send("Cy", HELLO, headers=own)
        self.assertEqual(status, 202, sent)
        self.finished("Cy", sent["id"])

    def test_one_run_at_a_time_and_a_few_a_minute_for_each_student(self):
        status, sent, _ = self.send("Bob", SLOW, max_steps=2000)
        self.assertEqual(status, 202)
        status, refused, _ = self.send("Bob", HELLO)
        self.assertEqual((status, refused["message"], refused["link"]),
                         (409, "Your last run is still queued or running: wait for it, then press Run again.",
                          sent["link"]))
        # A page opened anew finds the run it waits for; no one else's.
        for who, active in [("Bob", sent["link"]), ("Ada", None), ("Teacher", None)]:
            with self.subTest(who=who):
                self.assertEqual(json.loads(self.host.request("GET", "/me", cookie=self.cookies[who])[2])["active"],
                                 active)
        # Another student is not held up by Bob's run.
        status, other, _ = self.send("Ada", program("ada's own"))
        self.assertEqual(status, 202, other)
        self.finished("Bob", sent["id"])
        self.finished("Ada", other["id"])
        self.assertIsNone(json.loads(self.host.request("GET", "/me", cookie=self.cookies["Bob"])[2])["active"])
        for _ in range(2):
            status, sent, _ = self.send("Bob", HELLO)
            self.assertEqual(status, 202, sent)
            self.finished("Bob", sent["id"])
        status, refused, headers = self.send("Bob", HELLO)
        self.assertEqual(status, 429)
        self.assertRegex(refused["message"], r"^You sent 3 runs in the last minute: try again in [0-9]+ s\.$")
        self.assertLessEqual(int(headers["retry-after"]), 60)

    def test_a_run_whose_worker_is_killed_is_traced_again_once_then_failed_with_a_sentence(self):
        for max_steps, losses, said in [
            (9999, 1, "The worker tracing this run stopped before it finished; another worker runs it again."),
            (9998, 2, "The worker tracing this run stopped before it finished, twice (a worker was stopped "
                      "or its machine lost): press Run to try again."),
        ]:
            with self.subTest(losses=losses):
                status, sent, _ = self.send("Teacher", SLOW, max_steps=max_steps)
                self.assertEqual(status, 202)
                run_key = f"linkdemos:{self.class_id()}:run:{sent['id']}"
                for attempt in range(1, losses + 1):
                    classhost.wait_for(lambda: self.redis("HGET", run_key, "attempts") == str(attempt)
                                       and self.redis("HGET", run_key, "status") == "running", 120,
                                       f"a worker to take attempt {attempt}")
                    worker = self.host.started_as(self.redis("HGET", run_key, "worker"))
                    time.sleep(1)
                    killed = self.host.workers[worker].pid
                    # Its run is traced in a folder of the worker's own.
                    self.assertTrue([run for folder in worker_folders(killed) for run in folder.iterdir()])
                    self.host.kill_worker(worker)
                    # Its run ends its tracer and removes its own folder.
                    classhost.wait_for(lambda: not [run for folder in worker_folders(killed)
                                                    for run in folder.iterdir()], 30,
                                       "the killed worker's run to remove its folder")
                state = self.finished("Teacher", sent["id"])
                for name in ("w1", "w2"):
                    if name not in self.host.workers:
                        self.host.start_worker(name)
                # A worker starting removes the folder of the one killed.
                classhost.wait_for(lambda: not worker_folders(killed), 30, "the killed worker's folder to go")
                self.assertEqual(state["message"], said)
                if losses == 1:
                    self.assertEqual((state["status"], state["result"]["status"]), ("done", "ok"), state)
                    self.assertNotEqual(self.host.started_as(self.redis("HGET", run_key, "worker")), worker)
                else:
                    self.assertEqual(state["status"], "failed", state)
                    # The student may run again at once.
                    status, again, _ = self.send("Teacher", HELLO)
                    self.assertEqual(status, 202, again)
                    self.finished("Teacher", again["id"])

    def class_id(self) -> str:
        return json.loads((self.host.folder / "class" / classroom.CLASS_FILE).read_text())["id"]

    def redis(self, *command: str) -> str:
        import redis
        value = redis.Redis.from_url(self.host.redis_url).execute_command(*command)
        return value.decode() if isinstance(value, bytes) else value


def worker_folders(pid: int) -> list[Path]:
    """The folders a worker's runs are traced in, by its process id."""
    return list(Path(tempfile.gettempdir()).glob(f"linkdemos-worker-{pid}-*"))


TAKING = r"[0-9]+ workers? (is|are) taking runs"


class Restarts(ClassTest):
    options = {"queue_cap": 3}

    def log(self, name: str) -> str:
        return (self.host.folder / f"{name}.log").read_text(encoding="utf-8")

    def test_runs_queued_when_redis_restarts_are_done_and_links_outlast_the_front(self):
        for name in ("w1", "w2"):
            classhost.wait_for(lambda: f"{name} connected to Redis at" in self.log(name), 60, f"{name} to connect")
        # The front logs when the number of workers falls to none and when it rises again.
        classhost.wait_for(lambda: re.search(TAKING, self.log("front")), 30, "the front to see a worker")
        said = len(self.log("front"))
        for name in ("w1", "w2"):
            self.host.stop_worker(name)
        sent = {}
        for position, name in enumerate(("Ada", "Bob", "Cy")):
            status, answer, _ = self.send(name, program(name))
            self.assertEqual(status, 202, answer)
            sent[name] = answer["id"]
            self.assertEqual(self.state(name, answer["id"])[1]["ahead"], position)
        # No worker takes runs: the page is told, and the front's log says so.
        self.assertEqual(self.state("Ada", sent["Ada"])[1]["workers"], 0)
        classhost.wait_for(lambda: "no worker is taking runs" in self.log("front")[said:], 30,
                           "the front's log to say that no worker takes runs")
        said = len(self.log("front"))
        status, busy, headers = self.send("Teacher", HELLO)
        self.assertEqual(status, 429)
        self.assertRegex(busy["message"], r"^The server is busy \(3 runs waiting\): try again in [0-9]+ s\.$")
        self.assertIn("retry-after", headers)

        self.host.redis.kill()
        self.host.redis.wait(timeout=30)
        status, state = self.state("Ada", sent["Ada"])
        self.assertEqual(status, 503)
        self.assertTrue(state["message"].startswith("The run queue (Redis) is not answering."), state)
        self.assertEqual(self.send("Ada", HELLO)[0], 503)
        classhost.wait_for(lambda: b"Redis is not answering" in (self.host.folder / "front.log").read_bytes(), 30,
                           "the front's log to say that Redis is down")
        self.host.start_redis()
        classhost.wait_for(lambda: self.state("Ada", sent["Ada"])[0] == 200, 30, "the front to reach Redis again")
        classhost.wait_for(lambda: b"Redis answers again" in (self.host.folder / "front.log").read_bytes(), 30,
                           "the front's log to say that Redis is back")
        for name in ("w1", "w2"):
            self.host.start_worker(name)
        classhost.wait_for(lambda: re.search(TAKING, self.log("front")[said:]), 60,
                           "the front's log to say that workers take runs again")
        for name, run_id in sent.items():
            state = self.finished(name, run_id)
            self.assertEqual(state["result"]["status"], "ok", state)
            _, _, trace = self.host.request("GET", f"/runs/{run_id}/steps", cookie=self.cookies[name])
            self.assertIn(f'"stdout":"{name}\\n"'.encode(), trace)

        self.host.front.terminate()
        self.host.front.wait(timeout=30)
        self.host.start_front()
        for name, run_id in sent.items():
            with self.subTest(name=name):
                status, state = self.state(name, run_id)
                self.assertEqual((status, state["status"]), (200, "done"))
        # The teacher's list holds each of them once.
        status, _, body = self.host.request("GET", "/runs", cookie=self.cookies["Teacher"])
        self.assertEqual(sorted(run["id"] for run in json.loads(body)), sorted(sent.values()))

    def test_workers_ride_out_a_restart_of_redis_with_a_line_each_way(self):
        for name in ("w1", "w2"):
            if name not in self.host.workers:
                self.host.start_worker(name)
            classhost.wait_for(lambda: f"{name} connected to Redis at" in self.log(name), 60,
                               f"{name} to say it connected")
        # One worker is tracing when Redis goes, the other waits for runs.
        status, slow, _ = self.send("Ada", SLOW, max_steps=2001)
        self.assertEqual(status, 202, slow)
        classhost.wait_for(lambda: self.state("Ada", slow["id"])[1]["status"] == "running", 120,
                           "a worker to take the run")
        self.host.redis.kill()
        self.host.redis.wait(timeout=30)
        for name in ("w1", "w2"):
            classhost.wait_for(lambda: "is not answering" in self.log(name), 60, f"{name} to say Redis is gone")
        time.sleep(3)
        self.host.start_redis()
        for name in ("w1", "w2"):
            classhost.wait_for(lambda: "Redis answers again" in self.log(name), 120, f"{name} to see Redis back")
        self.assertEqual(self.finished("Ada", slow["id"])["status"], "done")
        status, sent, _ = self.send("Bob", program("after"))
        self.assertEqual(status, 202, sent)
        self.assertEqual(self.finished("Bob", sent["id"])["result"]["status"], "ok")
        for name in ("w1", "w2"):
            with self.subTest(worker=name):
                log = self.log(name)
                self.assertNotIn("Traceback", log)
                self.assertEqual(log.count("is not answering"), 1, log)
                self.assertEqual(log.count("Redis answers again"), 1, log)


if __name__ == "__main__":
    lacking = classhost.missing()
    if lacking:
        print("class server tests: missing " + ", ".join(lacking))
        sys.exit(1 if os.environ.get("CI") else 77)
    unittest.main(verbosity=2)
