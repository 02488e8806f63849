"""The editor page served to a class: people sign in with their codes, their
runs go to Redis, where RQ workers (worker.py) trace them, and each run has a
link its student and the teacher can open.

    linkdemos-serve --class CLASSDIR --bind ADDRESS:PORT --redis redis://HOST:PORT

starlette and uvicorn answer; runs are sent, read and checked by
classruns.py. Sessions are cookies signed with the class's key (classroom.py),
so they outlast a restart of this server, and runs live in Redis, so their
links do too. Every request that changes something must come from this
server's own pages: a JSON body and, when the browser says where it comes
from, this origin. Every page loads scripts and styles from this server only.
"""

from __future__ import annotations

import argparse
import json
import logging
import re
import socket
import sys
import threading
import time
import urllib.parse
from pathlib import Path

import redis
import uvicorn
from starlette.applications import Starlette
from starlette.concurrency import run_in_threadpool
from starlette.requests import Request
from starlette.responses import JSONResponse, PlainTextResponse, RedirectResponse, Response
from starlette.routing import Route

import classroom
import classruns
import jobs
import sandbox
import serve
from page import VIEWER_SCRIPTS, served_page, standalone_page

HERE = Path(__file__).resolve().parent
VIEWER = HERE.parent / "viewer"
COOKIE = "linkdemos_session"
MAX_BODY_BYTES = 4 * (sandbox.SOURCE_BYTES + jobs.MAX_STDIN_BYTES)
STATIC = {
    # The editor page's files, as the local server serves them.
    **{path: name for path, (name, _) in serve.STATIC.items()},
    "/class.js": "class.js", "/class.css": "class.css",
    "/viewer/stepper.css": "stepper.css", "/viewer/read-traces.js": "read-traces.js",
    **{"/viewer/" + name: name for name in VIEWER_SCRIPTS},
}
KINDS = {".js": "text/javascript; charset=utf-8", ".css": "text/css; charset=utf-8"}
CSP = ("default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
       "frame-src 'self'; base-uri 'none'; form-action 'self'; frame-ancestors {ancestors}")
UNAVAILABLE = ("The run queue (Redis) is not answering. Runs already sent are kept; "
               "this page asks again by itself.")
SIGN_IN_TRIES = 20
log = logging.getLogger("linkdemos-serve")


class Front:
    """What every request needs: the class, Redis, the limits, and whether
    Redis answered last time (to log its going and coming back once)."""

    def __init__(self, folder: Path, connection: redis.Redis, limits: classruns.Limits, public: str | None):
        self.klass = classroom.Class(folder)
        self.connection = connection
        self.limits = limits
        self.public = public.rstrip("/") if public else None
        self.redis_up = True
        self.lock = threading.Lock()
        self.tries: dict[str, list[float]] = {}

    def redis_answered(self, answered: bool, error: Exception | None = None) -> None:
        with self.lock:
            if answered != self.redis_up:
                self.redis_up = answered
                if answered:
                    log.warning("Redis answers again")
                else:
                    log.warning("Redis is not answering (%s): runs cannot be sent or read until it is back", error)

    def call(self, function, *arguments):
        try:
            value = function(self.connection, *arguments)
        except (redis.ConnectionError, redis.TimeoutError) as error:
            self.redis_answered(False, error)
            raise
        self.redis_answered(True)
        return value

    def sign_in_allowed(self, address: str, failed: bool = False) -> bool:
        """Whether an address may try a code: fewer than SIGN_IN_TRIES wrong
        codes from it in the last minute. Only wrong codes count: a whole
        class signs in from behind one school address."""
        now = time.monotonic()
        with self.lock:
            tries = [moment for moment in self.tries.get(address, []) if moment > now - 60]
            if failed:
                tries.append(now)
            if tries:
                self.tries[address] = tries
            else:
                self.tries.pop(address, None)
            return len(tries) < SIGN_IN_TRIES


def headers(response: Response, framed: bool = False) -> Response:
    response.headers["Content-Security-Policy"] = CSP.format(ancestors="'self'" if framed else "'none'")
    response.headers["X-Frame-Options"] = "SAMEORIGIN" if framed else "DENY"
    response.headers["X-Content-Type-Options"] = "nosniff"
    # same-origin, not no-referrer: under no-referrer a browser sends "Origin: null" with a POST.
    response.headers["Referrer-Policy"] = "same-origin"
    response.headers.setdefault("Cache-Control", "no-store")
    return response


def message(status: int, text: str, **more) -> Response:
    return headers(JSONResponse({"status": "failed", "message": text, **more}, status_code=status))


def front_of(request: Request) -> Front:
    return request.app.state.front


def own_origin(request: Request) -> str:
    front = front_of(request)
    if front.public:
        return front.public
    return f"{request.url.scheme}://{request.headers.get('host', '')}"


def refusal(request: Request) -> str | None:
    """Why a request that changes something must be refused, or None."""
    front = front_of(request)
    if front.public and request.headers.get("host", "") != urllib.parse.urlsplit(front.public).netloc:
        return "This server answers only at " + front.public + "."
    if request.headers.get("content-type", "").split(";")[0].strip() != "application/json":
        return "Requests that change something must be JSON."
    site = request.headers.get("sec-fetch-site")
    if site is not None and site not in ("same-origin", "none"):
        return "Requests from another site are refused."
    origin = request.headers.get("origin")
    if origin is not None and origin != own_origin(request) and not (origin == "null" and site == "same-origin"):
        return "Requests from another site are refused."
    return None


def user_of(request: Request) -> dict | None:
    return front_of(request).klass.session_user(request.cookies.get(COOKIE))


async def body_of(request: Request) -> dict | None:
    body = await request.body()
    if len(body) > MAX_BODY_BYTES:
        return None
    try:
        value = json.loads(body)
    except ValueError:
        return None
    return value if isinstance(value, dict) else None


def page(name: str, request: Request, **fill: str) -> Response:
    text = (VIEWER / name).read_text(encoding="utf-8")
    for key, value in fill.items():
        text = text.replace("{{" + key + "}}", value)
    return headers(Response(text, media_type="text/html; charset=utf-8"))


def to_sign_in(request: Request) -> Response:
    target = request.url.path
    return headers(RedirectResponse("/signin?next=" + urllib.parse.quote(target, safe="/"), status_code=303))


async def home(request: Request) -> Response:
    if user_of(request) is None:
        return to_sign_in(request)
    return page("editor.html", request, token="", mode="class")


async def sign_in_page(request: Request) -> Response:
    return page("class-signin.html", request)


async def sign_in(request: Request) -> Response:
    reason = refusal(request)
    if reason:
        return message(403, reason)
    front = front_of(request)
    if not front.sign_in_allowed(request.client.host if request.client else ""):
        return message(429, "Too many tries from this computer: wait a minute, then try again.")
    body = await body_of(request)
    code = body.get("code") if body else None
    user = front.klass.user_by_code(code) if isinstance(code, str) and len(code) < 100 else None
    if user is None:
        front.sign_in_allowed(request.client.host if request.client else "", failed=True)
        return message(403, "That is not a sign-in code of this class. Check it, or ask your teacher.")
    log.info("%s signed in", user["name"])
    response = headers(JSONResponse(user))
    response.set_cookie(COOKIE, front.klass.session_cookie(user["name"]), max_age=classroom.SESSION_SECONDS,
                        path="/", httponly=True, samesite="strict",
                        secure=own_origin(request).startswith("https:"))
    return response


async def sign_out(request: Request) -> Response:
    reason = refusal(request)
    if reason:
        return message(403, reason)
    response = headers(JSONResponse({"status": "signed out"}))
    response.delete_cookie(COOKIE, path="/", httponly=True, samesite="strict",
                           secure=own_origin(request).startswith("https:"))
    return response


async def me(request: Request) -> Response:
    """Who is signed in, and the link of their run still queued or running,
    which a page opened anew follows."""
    user = user_of(request)
    if user is None:
        return message(401, "Not signed in.")
    front = front_of(request)
    try:
        active = await run_in_threadpool(front.call, classruns.active_run, front.klass.id, user["name"])
    except (redis.ConnectionError, redis.TimeoutError):
        active = None
    return headers(JSONResponse({**user, "active": "/runs/" + active if active else None}))


async def static(request: Request) -> Response:
    name = STATIC[request.url.path]
    response = Response((VIEWER / name).read_bytes(), media_type=KINDS[Path(name).suffix])
    return headers(response)


async def programs(request: Request) -> Response:
    if user_of(request) is None:
        return message(401, "Not signed in.")
    return headers(JSONResponse(serve.starters()))


async def send_run(request: Request) -> Response:
    reason = refusal(request)
    if reason:
        return message(403, reason)
    user = user_of(request)
    if user is None:
        return message(401, "You are not signed in (or your session ended): sign in again.")
    body = await body_of(request)
    if body is None:
        return message(400, "a malformed request")
    code, stdin, max_steps = body.get("code"), body.get("stdin", ""), body.get("maxSteps", 1000)
    if not (isinstance(code, str) and isinstance(stdin, str) and isinstance(max_steps, int)
            and not isinstance(max_steps, bool)):
        return message(400, "a malformed request")
    front = front_of(request)
    try:
        run_id = await run_in_threadpool(front.call, classruns.send, front.klass.id, user["name"], code, stdin,
                                         max_steps, front.limits)
    except classruns.Refused as refused:
        if refused.retry_after:
            response = message(429, str(refused))
            response.headers["Retry-After"] = str(refused.retry_after)
        elif str(refused) == classruns.STILL:
            # With the run it waits for, which the page then follows.
            response = message(409, str(refused), link="/runs/" + refused.run_id if refused.run_id else None)
        else:
            response = message(400, str(refused))
        return response
    except (redis.ConnectionError, redis.TimeoutError):
        return message(503, UNAVAILABLE)
    log.info("run %s queued for %s", run_id, user["name"])
    return headers(JSONResponse({"id": run_id, "link": "/runs/" + run_id, "status": "queued"}, status_code=202))


async def allowed_run(request: Request) -> tuple[dict | None, Response | None]:
    """The run's state when this person may open it, else the refusal."""
    user = user_of(request)
    if user is None:
        return None, message(401, "You are not signed in (or your session ended): sign in again.")
    front = front_of(request)
    try:
        found = await run_in_threadpool(front.call, classruns.state, front.klass.id, request.path_params["id"])
    except (redis.ConnectionError, redis.TimeoutError):
        return None, message(503, UNAVAILABLE, state="unavailable")
    if found is None:
        return None, message(404, "There is no such run, or it is older than this class keeps runs.")
    if found["student"] != user["name"] and user["role"] != "teacher":
        return None, message(403, "This run is another student's: only they and the teacher can open it.")
    return found, None


async def run_state(request: Request) -> Response:
    found, refused = await allowed_run(request)
    return refused or headers(JSONResponse(found))


async def run_page(request: Request) -> Response:
    if user_of(request) is None:
        return to_sign_in(request)
    found, refused = await allowed_run(request)
    if refused is not None:
        said = json.loads(bytes(refused.body))["message"]
        return headers(PlainTextResponse(said + "\n", status_code=refused.status_code))
    return page("class-run.html", request)


async def run_traced(request: Request) -> tuple[dict | None, Response | None]:
    """The run's trace when this person may open it, else the refusal."""
    found, refused = await allowed_run(request)
    if refused is not None:
        return None, refused
    front = front_of(request)
    assert found is not None
    try:
        trace = await run_in_threadpool(front.call, classruns.trace, front.klass.id, found["id"])
    except (redis.ConnectionError, redis.TimeoutError):
        return None, message(503, UNAVAILABLE)
    if trace is None:
        return None, message(404, "This run has no trace: it has not finished, or it did not compile.")
    return trace, None


async def run_steps(request: Request) -> Response:
    """The step-through page of one run: its scripts from here, its trace in it as data."""
    trace, refused = await run_traced(request)
    if refused is not None:
        return refused
    assert trace is not None
    page = served_page("/viewer/", "/viewer/read-traces.js", [trace])
    return headers(Response(page, media_type="text/html; charset=utf-8"), framed=True)


async def download(request: Request) -> Response:
    trace, refused = await run_traced(request)
    if refused is not None:
        return refused
    assert trace is not None
    response = Response(standalone_page([trace]), media_type="text/html; charset=utf-8")
    # A file to save, never a page of this site: its inline scripts would run here.
    name = re.sub(r"[^A-Za-z0-9_.-]", "_", str(trace.get("program", "program")))
    response.headers["Content-Disposition"] = f'attachment; filename="{name}.html"'
    headers(response)
    response.headers["Content-Security-Policy"] = "sandbox; default-src 'none'"
    return response


async def run_list(request: Request) -> Response:
    user = user_of(request)
    if user is None:
        return message(401, "You are not signed in (or your session ended): sign in again.")
    if user["role"] != "teacher":
        return message(403, "Only the teacher sees the class's runs.")
    front = front_of(request)
    try:
        runs = await run_in_threadpool(front.call, classruns.listing, front.klass.id)
    except (redis.ConnectionError, redis.TimeoutError):
        return message(503, UNAVAILABLE)
    return headers(JSONResponse(runs))


async def teacher_page(request: Request) -> Response:
    user = user_of(request)
    if user is None:
        return to_sign_in(request)
    if user["role"] != "teacher":
        return headers(PlainTextResponse("Only the teacher sees the class's runs.\n", status_code=403))
    return page("class-teacher.html", request)


async def not_found(request: Request, _error: Exception) -> Response:
    return headers(PlainTextResponse("not found\n", status_code=404))


def application(front: Front) -> Starlette:
    routes = [
        Route("/", home),
        Route("/signin", sign_in_page, methods=["GET"]),
        Route("/signin", sign_in, methods=["POST"]),
        Route("/signout", sign_out, methods=["POST"]),
        Route("/me", me),
        Route("/programs", programs),
        Route("/runs", send_run, methods=["POST"]),
        Route("/runs", run_list, methods=["GET"]),
        Route("/teacher", teacher_page),
        Route("/runs/{id}", run_page),
        Route("/runs/{id}/state", run_state),
        Route("/runs/{id}/steps", run_steps),
        Route("/runs/{id}/download", download),
        *(Route(path, static) for path in STATIC),
    ]
    app = Starlette(routes=routes, exception_handlers={404: not_found})
    app.state.front = front
    return app


def watch(front: Front, every: float, stop: threading.Event, redis_url: str) -> None:
    """Finds runs whose worker died, and says when no worker takes runs and
    when one does again, every few seconds, for as long as the server runs."""
    workers = None
    while True:
        try:
            for run_id in front.call(classruns.recover, front.klass.id):
                log.warning("run %s: its worker stopped; queued again or marked failed", run_id)
            now = front.call(classruns.live_workers)
            if now == 0 and workers != 0:
                log.warning("no worker is taking runs: runs wait in the queue until one starts "
                            "(linkdemos-worker --redis %s)", redis_url)
            elif now > 0 and not workers:
                log.info("%d worker%s taking runs", now, " is" if now == 1 else "s are")
            workers = now
        except (redis.ConnectionError, redis.TimeoutError):
            pass
        except Exception:  # noqa: BLE001  (the watch must outlive any one fault)
            log.exception("checking for lost runs failed")
        if stop.wait(every):
            return


def listening_socket(bind: str) -> socket.socket:
    host, _, port = bind.rpartition(":")
    if not host or not port.isdigit():
        raise ValueError(f"--bind {bind}: give ADDRESS:PORT, for example 0.0.0.0:8080")
    family = socket.AF_INET6 if ":" in host.strip("[]") else socket.AF_INET
    sock = socket.socket(family, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind((host.strip("[]"), int(port)))
    sock.listen(256)
    return sock


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(
        prog="linkdemos-serve", formatter_class=argparse.RawDescriptionHelpFormatter,
        description="Serve the editor page to a class, who sign in with the codes that\n"
        "linkdemos-class printed. Runs go through Redis to the workers\n"
        "(linkdemos-worker), which trace them.")
    parser.add_argument("--class", dest="folder", type=Path, required=True, metavar="CLASSDIR",
                        help="the class's folder, made by linkdemos-class add")
    parser.add_argument("--bind", default="127.0.0.1:8080", metavar="ADDRESS:PORT",
                        help="where to listen (default: 127.0.0.1:8080, for a proxy on this machine that "
                        "serves HTTPS; 0.0.0.0:8080 serves the whole network over plain HTTP)")
    parser.add_argument("--redis", required=True, metavar="URL",
                        help="the Redis that holds the runs, the same as the workers', "
                        "for example redis://127.0.0.1:6379")
    parser.add_argument("--public-url", metavar="URL",
                        help="the address students open, for example https://class.school.example; "
                        "requests for any other address are refused")
    parser.add_argument("--keep-days", type=float, default=14, metavar="DAYS",
                        help="how long runs, their traces and the answers for programs run again are kept "
                        "(default: 14)")
    parser.add_argument("--per-minute", type=int, default=10, metavar="N",
                        help="how many runs a student may send in a minute (default: 10)")
    parser.add_argument("--queue-cap", type=int, default=500, metavar="N",
                        help="how many runs may wait; beyond that, Run answers that the server is busy "
                        "(default: 500)")
    parser.add_argument("--check-every", type=float, default=3, help=argparse.SUPPRESS)
    arguments = parser.parse_args(argv)
    logging.basicConfig(level=logging.INFO, format="%(asctime)s linkdemos-serve: %(message)s",
                        stream=sys.stderr)
    try:
        connection = redis.Redis.from_url(arguments.redis, socket_timeout=10, socket_connect_timeout=3,
                                          health_check_interval=15)
        limits = classruns.Limits(arguments.per_minute, arguments.queue_cap, int(arguments.keep_days * 86400))
        front = Front(arguments.folder, connection, limits, arguments.public_url)
        sock = listening_socket(arguments.bind)
    except (classroom.ClassError, ValueError, OSError) as error:
        print(f"linkdemos-serve: {error}", file=sys.stderr)
        return 2
    host, port = sock.getsockname()[:2]
    redis_shown = classruns.shown(arguments.redis)
    print(f"linkdemos-serve: class {front.klass.id} at http://{host}:{port}/, runs through {redis_shown}", flush=True)
    try:
        connection.ping()
    except (redis.ConnectionError, redis.TimeoutError) as error:
        front.redis_answered(False, error)
    stop = threading.Event()
    threading.Thread(target=watch, args=(front, arguments.check_every, stop, redis_shown), daemon=True).start()
    config = uvicorn.Config(application(front), log_level="warning", access_log=False, proxy_headers=True,
                            forwarded_allow_ips="127.0.0.1", server_header=False)
    try:
        uvicorn.Server(config).run(sockets=[sock])
    finally:
        stop.set()
    return 0
