#!/usr/bin/env python3
"""Each budget of corvane-backend under the attack that spends it, alone and behind nginx.

For every row the real backend (the built binary) is started on loopback, with nginx 1.22
proxying to it through the sample site backend/deploy/corvane.conf (TLS left out), redis-server
where the row needs it and a stub OpenAI-compatible upstream where it needs one, all unprivileged
in a temporary folder on free ports. An attacker spends the row's budget while an honest client,
signing as the desktop does (HMAC-SHA256 under CORVANE_SIGNING_KEY, default the build's
"corvane-dev-key!", over timestamp, nonce and the body's SHA-256; upper-case UUID nonces), sends
its requests from an address of its own (generate calls, which overlap while the upstream takes
seconds, from 32 addresses: one call in flight per desktop), each on a fresh connection. Per row and per setup
(backend alone, backend behind nginx) it reports what the attacker gets, the honest client's
success rate and p50/p99 latency, and the backend's peak RSS (VmHWM), then prints a Markdown
table for backend/README.md.

Needs: a built backend (cmake --build build --target corvane-backend), python3 (standard
library only), nginx and redis-server (Debian: apt-get install nginx-light redis-server; both are
in scripts/install-deps).

Usage (pinned to the benchmark cores; the servers it starts inherit the pinning):
    taskset -c 5-7 python3 bench/backend_budgets.py [--only ROW[,ROW...]] [--modes direct,nginx]
                   [--duration S] [--after S] [--backend build/backend/corvane-backend] [--json FILE]
Rows: baseline, connections, many-heads, declared-bodies, sent-bodies, nonce-memory, nonce-redis,
nonce-ahead-memory, nonce-ahead-redis, conversations, upstream-slots, slot-hog, non-readers,
pipelining (--list shows what each does). The whole run takes about seven minutes; every scenario
is bounded in time and bytes.
"""

import argparse
import hashlib
import hmac
import json
import multiprocessing
import os
import queue
import re
import resource
import selectors
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import uuid

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
KEY = os.environ.get("CORVANE_SIGNING_KEY", "corvane-dev-key!").encode()
HONEST_ADDRESS = "127.0.0.2"
HONEST_GENERATE_ADDRESSES = ["127.0.3.%d" % i for i in range(1, 33)]
INSTALL_ID = "6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B"
STATUS = re.compile(rb"HTTP/1\.[01] (\d{3})")
MIB = 1024 * 1024


# ---------------------------------------------------------------- signing and HTTP


def signed(path, body, timestamp=None, nonce=None, body_hash=None):
    """A signed POST as the desktop sends it."""
    stamp = str(int(time.time()) if timestamp is None else timestamp).encode()
    nonce = (nonce or str(uuid.uuid4()).upper()).encode()
    digest = body_hash or hashlib.sha256(body).hexdigest().encode()
    signature = hmac.new(KEY, stamp + b"\n" + nonce + b"\n" + digest, hashlib.sha256).hexdigest().encode()
    return (b"POST " + path + b" HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
            b"Content-Length: " + str(len(body)).encode() + b"\r\nX-Timestamp: " + stamp + b"\r\nX-Nonce: "
            + nonce + b"\r\nX-Signature: " + signature + b"\r\n\r\n" + body)


def install_body():
    return json.dumps({"install_id": INSTALL_ID}, separators=(",", ":")).encode()


def grammar_body():
    return json.dumps({"action": "grammar", "text": "She go to school.", "native_language": "German"},
                      separators=(",", ":")).encode()


def agent_body(chat_id, message, token=None):
    body = {"install_id": INSTALL_ID, "chat_id": chat_id, "message": message}
    if token:
        body["continuation_token"] = token
    return json.dumps(body, separators=(",", ":")).encode()


def connect(port, source=None, timeout=5.0, rcvbuf=0, blocking=True):
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    if rcvbuf:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    if source:
        sock.bind((source, 0))
    if blocking:
        sock.settimeout(timeout)
        sock.connect(("127.0.0.1", port))
    else:
        sock.setblocking(False)
        sock.connect_ex(("127.0.0.1", port))
    return sock


def head_end(buffer):
    end = buffer.find(b"\r\n\r\n")
    return end + 4 if end >= 0 else -1


def complete(buffer):
    """Whether buffer holds one whole answer (length, chunked or up to close is decided by the head)."""
    end = head_end(buffer)
    if end < 0:
        return False
    head = buffer[:end].lower()
    if b"transfer-encoding: chunked" in head:
        return buffer.endswith(b"\r\n0\r\n\r\n") or buffer[end:] == b"0\r\n\r\n"
    match = re.search(rb"content-length: *(\d+)", head)
    if match:
        return len(buffer) - end >= int(match.group(1))
    return False


def dechunk(body):
    out = bytearray()
    at = 0
    while at < len(body):
        line_end = body.find(b"\r\n", at)
        if line_end < 0:
            break
        size = int(body[at:line_end].split(b";")[0] or b"0", 16)
        if size == 0:
            break
        out += body[line_end + 2:line_end + 2 + size]
        at = line_end + 2 + size + 2
    return bytes(out)


def exchange(port, request, source, timeout):
    """One request on a fresh connection: (status, whole answer), status 0 when none came in time."""
    deadline = time.monotonic() + timeout
    buffer = b""
    try:
        sock = connect(port, source, timeout)
    except OSError:
        return 0, b""
    try:
        sock.sendall(request)
        while not complete(buffer):
            left = deadline - time.monotonic()
            if left <= 0:
                break
            sock.settimeout(left)
            piece = sock.recv(65536)
            if not piece:
                break
            buffer += piece
    except OSError:
        pass
    finally:
        sock.close()
    match = STATUS.match(buffer)
    return (int(match.group(1)) if match else 0), buffer


def events_of(answer):
    """The data: events of a streamed answer, decoded."""
    end = head_end(answer)
    body = answer[end:]
    if b"transfer-encoding: chunked" in answer[:end].lower():
        body = dechunk(body)
    events = []
    for line in body.split(b"\n"):
        if line.startswith(b"data: "):
            try:
                events.append(json.loads(line[6:]))
            except ValueError:
                pass
    return events


# ---------------------------------------------------------------- the honest client


def honest_client(port, kind, seconds, rate, timeout, results):
    """Signed requests from an address of its own (generate calls from 32, one desktop each), each on
    a fresh connection, started at a steady
    pace whether or not the earlier ones have been answered (the agent client continues its own chat,
    so it waits for each answer)."""
    out = []
    lock = threading.Lock()

    def one(request, source=HONEST_ADDRESS):
        begun = time.monotonic()
        status, answer = exchange(port, request, source, timeout)
        elapsed = (time.monotonic() - begun) * 1000
        # nginx's own refusals (its per-address cap, an unreachable backend) are told apart.
        said = "%d from nginx" % status if status and b"<center>nginx" in answer else status
        with lock:
            out.append((begun, status == 200 and complete(answer), elapsed, said, ""))
        return status, answer

    interval = 1.0 / rate
    started = time.monotonic()
    next_at = started
    threads = []
    chat_id = str(uuid.uuid4()).upper()
    token = None
    turn = 0
    while time.monotonic() < started + seconds:
        if kind == "agent":
            status, answer = one(signed(b"/api/agent/messages", agent_body(chat_id, "What does 'Fernweh' mean?", token)))
            events = events_of(answer) if status == 200 else []
            final = [e for e in events if "continuation_token" in e]
            ok = bool(final) and not any("error" in e for e in events) and out[-1][1]
            note = ""
            if ok:
                text = "".join(e.get("text", "") for e in events)
                match = re.search(r"turn (\d+) of this chat", text)
                # The chat went on where it was, not afresh.
                # (the number counts the messages read of it, 40 at most, so it stops at 21).
                note = "restarted" if turn and match and int(match.group(1)) <= 1 else "continued"
                turn = int(match.group(1)) if match else 0
                token = final[-1]["continuation_token"]
            with lock:
                out[-1] = out[-1][:1] + (ok,) + out[-1][2:4] + (note,)
        else:
            body = grammar_body() if kind == "generate" else install_body()
            path = b"/api/generate" if kind == "generate" else b"/api/installs"
            # A desktop has one generate call going at a time: calls that overlap (the upstream
            # takes seconds) come from desktops of their own, as many users' would.
            source = HONEST_GENERATE_ADDRESSES[len(threads) % len(HONEST_GENERATE_ADDRESSES)] \
                if kind == "generate" else HONEST_ADDRESS
            thread = threading.Thread(target=one, args=(signed(path, body), source), daemon=True)
            thread.start()
            threads.append(thread)
        next_at = max(next_at + interval, time.monotonic())
        time.sleep(max(0.0, next_at - time.monotonic()))
    for thread in threads:
        thread.join(timeout + 1)
    with lock:
        results.put(list(out))


def summarise(samples):
    if not samples:
        return {"n": 0, "ok": 0, "rate": None, "p50": None, "p99": None, "statuses": {}}
    times = sorted(s[2] for s in samples if s[1])
    statuses = {}
    for s in samples:
        statuses[str(s[3])] = statuses.get(str(s[3]), 0) + 1

    def pick(q):
        return times[min(len(times) - 1, int(q * len(times)))] if times else None

    notes = {}
    for s in samples:
        if s[4]:
            notes[s[4]] = notes.get(s[4], 0) + 1
    return {"n": len(samples), "ok": len(times), "rate": len(times) / len(samples), "p50": pick(0.5),
            "p99": pick(0.99), "statuses": statuses, "notes": notes}


# ---------------------------------------------------------------- the upstream stub


def upstream_main(port_out, mode, delay, stats):
    """An OpenAI-compatible service: 'slow' answers each call after delay seconds; 'flood' streams
    without end as fast as the backend takes it (at most 1 GiB a call). stats: calls held now, most
    held, bytes sent, calls, most bytes sent on one call."""
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(1024)
    port_out.put(server.getsockname()[1])
    event = b'data: {"choices":[{"delta":{"content":"Hello there. "}}]}\n\n'

    # The shared array has no lock of its own: the reader must never wait on one this process
    # could hold when it is killed.
    lock = threading.Lock()

    def count(index, amount):
        with lock:
            stats[index] += amount
            if index == 0:
                stats[1] = max(stats[1], stats[0])

    def serve(sock):
        buffer = b""
        try:
            while True:
                while head_end(buffer) < 0:
                    piece = sock.recv(65536)
                    if not piece:
                        return
                    buffer += piece
                end = head_end(buffer)
                match = re.search(rb"(?i)content-length: *(\d+)", buffer[:end])
                length = int(match.group(1)) if match else 0
                while len(buffer) < end + length:
                    piece = sock.recv(65536)
                    if not piece:
                        return
                    buffer += piece
                buffer = buffer[end + length:]
                count(3, 1)
                if mode == "flood":
                    sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n")
                    piece = event * (65536 // len(event))
                    sent = 0
                    while sent < 1024 * MIB:
                        sock.sendall(piece)
                        sent += len(piece)
                        count(2, len(piece))
                        with lock:
                            stats[4] = max(stats[4], sent)
                    return
                count(0, 1)
                time.sleep(delay)
                count(0, -1)
                answer = event + b"data: [DONE]\n\n"
                sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Length: "
                             + str(len(answer)).encode() + b"\r\n\r\n" + answer)
                count(2, len(answer))
        except OSError:
            pass
        finally:
            sock.close()

    while True:
        sock, _ = server.accept()
        threading.Thread(target=serve, args=(sock,), daemon=True).start()


# ---------------------------------------------------------------- servers


def free_port():
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def wait_for(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.02)
    raise RuntimeError("timed out waiting for " + what)


def status_field(pid, name):
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith(name + ":"):
                    return int(line.split()[1]) / 1024
    except OSError:
        pass
    return None


class Backend:
    def __init__(self, binary, tmp, arguments, environment):
        self.log_path = os.path.join(tmp, "backend.log")
        self.log = open(self.log_path, "wb")
        env = dict(os.environ, **environment)
        self.process = subprocess.Popen([binary, "--listen", "127.0.0.1:0"] + arguments, stdout=subprocess.DEVNULL,
                                        stderr=self.log, env=env)
        self.port = None
        self._scans = {}

        def listening():
            with open(self.log_path, "rb") as log:
                match = re.search(rb"listening on 127\.0\.0\.1:(\d+)", log.read(64 * 1024))
            if match:
                self.port = int(match.group(1))
            elif self.process.poll() is not None:
                with open(self.log_path, "rb") as log:
                    raise RuntimeError("backend exited: " + log.read()[-2000:].decode(errors="replace"))
            return self.port is not None

        wait_for(listening, 10, "the backend to listen")
        self.idle_rss = status_field(self.process.pid, "VmRSS")
        # A fresh replay store refuses timestamps of the second it started in.
        time.sleep(1.05 - (time.time() % 1.0))

    def saw(self, needle):
        """Whether the log holds needle by now; reads only what is new since the last call."""
        offset, tail, found = self._scans.get(needle, (0, b"", False))
        if not found:
            with open(self.log_path, "rb") as log:
                log.seek(offset)
                while not found:
                    piece = log.read(8 * MIB)
                    if not piece:
                        break
                    offset += len(piece)
                    found = needle in tail + piece
                    tail = piece[-len(needle):]
            self._scans[needle] = (offset, tail, found)
        return found

    def count(self, needles):
        counts = dict.fromkeys(needles, 0)
        with open(self.log_path, "rb") as log:
            carry = b""
            while True:
                piece = log.read(8 * MIB)
                if not piece:
                    break
                lines = (carry + piece).split(b"\n")
                carry = lines.pop()
                block = b"\n".join(lines)
                for needle in needles:
                    counts[needle] += block.count(needle)
        return counts

    def peak_rss(self):
        return status_field(self.process.pid, "VmHWM")

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()


class Nginx:
    """The sample site in front of the backend, over plain HTTP on loopback."""

    def __init__(self, binary, tmp, backend_port):
        with open(os.path.join(ROOT, "backend", "deploy", "corvane.conf")) as sample:
            site = sample.read()
        self.port = free_port()
        replacements = [
            (r"upstream corvane_backend \{.*?\n\}",
             "upstream corvane_backend {\n    server 127.0.0.1:%d max_fails=3 fail_timeout=10s;\n"
             "    keepalive 32;\n}" % backend_port),
            (r"\n\s*listen \[::\]:443 ssl;", ""),
            (r"listen 443 ssl;", "listen 127.0.0.1:%d;" % self.port),
            (r"\n\s*ssl_[a-z_]+ [^;]*;", ""),
        ]
        for pattern, replacement in replacements:
            site, found = re.subn(pattern, replacement, site, flags=re.S)
            if not found:
                raise RuntimeError("backend/deploy/corvane.conf no longer has " + pattern)
        hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
        limit = hard if hard != resource.RLIM_INFINITY else 65536
        for folder in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"):
            os.makedirs(os.path.join(tmp, folder), exist_ok=True)
        conf = f"""
worker_processes 2;
worker_rlimit_nofile {limit};
daemon off;
pid {tmp}/nginx.pid;
error_log {tmp}/nginx-error.log warn;
events {{ worker_connections {min(limit // 2, 16384)}; }}
http {{
    access_log off;
    client_body_temp_path {tmp}/client_body;
    proxy_temp_path {tmp}/proxy;
    fastcgi_temp_path {tmp}/fastcgi;
    uwsgi_temp_path {tmp}/uwsgi;
    scgi_temp_path {tmp}/scgi;
{site}
}}
"""
        path = os.path.join(tmp, "nginx.conf")
        with open(path, "w") as out:
            out.write(conf)
        self.process = subprocess.Popen([binary, "-p", tmp, "-c", path, "-e", os.path.join(tmp, "nginx-error.log")],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

        def up():
            if self.process.poll() is not None:
                raise RuntimeError("nginx exited: " + self.process.stderr.read().decode(errors="replace"))
            try:
                socket.create_connection(("127.0.0.1", self.port), 0.2).close()
                return True
            except OSError:
                return False

        wait_for(up, 10, "nginx to listen")

    def peak_rss(self):
        pids = [self.process.pid]
        try:
            with open(f"/proc/{self.process.pid}/task/{self.process.pid}/children") as children:
                pids += [int(p) for p in children.read().split()]
        except OSError:
            pass
        return sum(status_field(pid, "VmHWM") or 0 for pid in pids)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class Redis:
    def __init__(self, binary, tmp, maxmemory, policy):
        self.port = free_port()
        self.process = subprocess.Popen(
            [binary, "--bind", "127.0.0.1", "--port", str(self.port), "--save", "", "--appendonly", "no", "--dir", tmp,
             "--maxmemory", maxmemory, "--maxmemory-policy", policy, "--logfile", os.path.join(tmp, "redis.log")],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def up():
            try:
                return b"PONG" in self.command(b"PING")
            except OSError:
                return False

        wait_for(up, 10, "redis-server")

    def command(self, *words):
        request = b"*%d\r\n" % len(words) + b"".join(b"$%d\r\n%s\r\n" % (len(w), w) for w in words)
        with socket.create_connection(("127.0.0.1", self.port), 1) as sock:
            sock.sendall(request)
            answer = b""
            while not answer.endswith(b"\r\n") or (answer.startswith(b"$") and answer.count(b"\r\n") < 2):
                piece = sock.recv(65536)
                if not piece:
                    break
                answer += piece
            return answer

    def info(self, field):
        match = re.search(rb"\r\n" + field + rb":(\d+)", self.command(b"INFO", b"memory"))
        return int(match.group(1)) if match else None

    def keys(self):
        return int(self.command(b"DBSIZE")[1:].strip())

    def url(self):
        return "redis://127.0.0.1:%d" % self.port

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


# ---------------------------------------------------------------- attackers


def attacker_addresses(count):
    return ["127.0.%d.%d" % (1 + i // 250, 1 + i % 250) for i in range(count)]


def hold_pool(port, addresses, count, first_bytes, stop, results, reopen=True, read=True, rcvbuf=0, top_up=None,
              duration=60):
    """Connections that send first_bytes (the rest as the kernel takes it, topped up from top_up()
    when given) and hold on; answers are only counted. Closed ones are opened again after 50 ms."""
    selector = selectors.DefaultSelector()
    stats = {"opened": 0, "connect_failed": 0, "closed_by_server": 0, "most_open": 0, "bytes_sent": 0, "statuses": {}}
    conns = {}
    reopen_at = []
    serial = [0]

    def open_one():
        source = addresses[serial[0] % len(addresses)]
        serial[0] += 1
        try:
            sock = connect(port, source, rcvbuf=rcvbuf, blocking=False)
        except OSError:
            stats["connect_failed"] += 1
            reopen_at.append(time.monotonic() + 0.05)
            return
        conns[sock] = {"out": first_bytes() if callable(first_bytes) else first_bytes, "in": b"", "answered": False,
                       "since": time.monotonic()}
        selector.register(sock, selectors.EVENT_WRITE | (selectors.EVENT_READ if read else 0))
        stats["opened"] += 1

    def close(sock, by_server):
        selector.unregister(sock)
        sock.close()
        del conns[sock]
        if by_server:
            stats["closed_by_server"] += 1
        if reopen and not stop.is_set():
            reopen_at.append(time.monotonic() + 0.05)

    for _ in range(count):
        open_one()
    ends = time.monotonic() + duration
    while not stop.is_set() and time.monotonic() < ends:
        now = time.monotonic()
        while reopen_at and reopen_at[0] <= now:
            reopen_at.pop(0)
            open_one()
        for key, events in selector.select(0.05):
            sock = key.fileobj
            state = conns.get(sock)
            if state is None:
                continue
            if events & selectors.EVENT_READ:
                try:
                    piece = sock.recv(65536)
                except OSError:
                    piece = b""
                if not piece:
                    close(sock, True)
                    continue
                state["in"] = (state["in"] + piece)[-256:]
                for match in STATUS.finditer(piece):
                    code = match.group(1).decode()
                    stats["statuses"][code] = stats["statuses"].get(code, 0) + 1
                    state["answered"] = True
            if events & selectors.EVENT_WRITE:
                if not state["out"] and top_up:
                    state["out"] = top_up()
                try:
                    sent = sock.send(state["out"]) if state["out"] else 0
                except BlockingIOError:
                    sent = 0
                except OSError:
                    close(sock, True)
                    continue
                stats["bytes_sent"] += sent
                state["out"] = state["out"][sent:]
                if not state["out"] and not top_up:
                    selector.modify(sock, selectors.EVENT_READ) if read else selector.unregister(sock)
        # Held: open, unanswered, for more than half a second (not one about to be refused).
        held = sum(1 for s in conns.values() if not s["answered"] and now - s["since"] > 0.5)
        stats["most_open"] = max(stats["most_open"], held)
    stats["open_at_end"] = len(conns)
    for sock in list(conns):
        sock.close()
    results.put(stats)


def flood(port, addresses, connections, window, stop, results, duration=120, ahead=0):
    """Signed check-ins, pipelined window deep on each connection, as fast as they are answered;
    stamped ahead seconds ahead of the clock when given."""
    body = install_body()
    digest = hashlib.sha256(body).hexdigest().encode()
    selector = selectors.DefaultSelector()
    stats = {"sent": 0, "statuses": {}}
    conns = {}

    def batch(n):
        stamp = int(time.time()) + ahead if ahead else None
        return b"".join(signed(b"/api/installs", body, timestamp=stamp, body_hash=digest) for _ in range(n))

    stats["reconnects"] = 0

    def open_one(source):
        try:
            sock = connect(port, source)
        except OSError:
            return
        sock.setblocking(False)
        conns[sock] = {"out": batch(window), "waiting": window, "in": b"", "source": source}
        stats["sent"] += window
        selector.register(sock, selectors.EVENT_READ | selectors.EVENT_WRITE)

    for i in range(connections):
        open_one(addresses[i % len(addresses)])
    ends = time.monotonic() + duration
    while not stop.is_set() and time.monotonic() < ends and conns:
        for key, events in selector.select(0.05):
            sock = key.fileobj
            state = conns[sock]
            if events & selectors.EVENT_WRITE and state["out"]:
                try:
                    sent = sock.send(state["out"])
                    state["out"] = state["out"][sent:]
                except BlockingIOError:
                    pass
            if events & selectors.EVENT_READ:
                try:
                    piece = sock.recv(262144)
                except OSError:
                    piece = b""
                if not piece:
                    # Closed by the server: the flood goes on on a new connection.
                    selector.unregister(sock)
                    sock.close()
                    del conns[sock]
                    stats["reconnects"] += 1
                    open_one(state["source"])
                    continue
                data = state["in"] + piece
                last = 0
                for match in STATUS.finditer(data):
                    code = match.group(1).decode()
                    stats["statuses"][code] = stats["statuses"].get(code, 0) + 1
                    state["waiting"] -= 1
                    last = match.end()
                state["in"] = data[max(last, len(data) - 12):]
                if state["waiting"] <= window // 2:
                    state["out"] += batch(window // 2)
                    state["waiting"] += window // 2
                    stats["sent"] += window // 2
            selector.modify(sock, selectors.EVENT_READ | (selectors.EVENT_WRITE if state["out"] else 0))
    for sock in list(conns):
        sock.close()
    results.put(stats)


def streaming_callers(port, addresses, callers, path_kinds, stop, results, duration=120):
    """Callers that each keep one signed streamed call going: a new one as soon as the last ended."""
    stats = {"calls": 0, "statuses": {}}
    lock = threading.Lock()

    def caller(index):
        source = addresses[index % len(addresses)]
        kind = path_kinds[index % len(path_kinds)]
        while not stop.is_set():
            if kind == "generate":
                request = signed(b"/api/generate", grammar_body())
            else:
                request = signed(b"/api/agent/messages", agent_body(str(uuid.uuid4()).upper(), "Hello?"))
            status, _ = exchange(port, request, source, 30)
            with lock:
                stats["calls"] += 1
                stats["statuses"][str(status)] = stats["statuses"].get(str(status), 0) + 1
            if status == 0:
                time.sleep(0.05)

    threads = [threading.Thread(target=caller, args=(i,), daemon=True) for i in range(callers)]
    for thread in threads:
        thread.start()
    stop.wait(duration)
    with lock:
        results.put(json.loads(json.dumps(stats)))


def conversation_growers(port, addresses, workers, message_chars, stop, results, duration=120):
    """Agent calls with long messages: half the workers continue their own chats, half fork one
    shared chat by reusing its token in parallel."""
    stats = {"turns": 0, "bytes_sent": 0, "statuses": {}}
    lock = threading.Lock()
    message = ("Wie sagt man das auf Deutsch? " * (message_chars // 30 + 1))[:message_chars]
    shared = {"chat": str(uuid.uuid4()).upper(), "token": None}

    def worker(index):
        source = addresses[index % len(addresses)]
        forking = index % 2 == 1
        chat = shared["chat"] if forking else str(uuid.uuid4()).upper()
        token = None
        while not stop.is_set():
            use = shared["token"] if forking else token
            request = signed(b"/api/agent/messages", agent_body(chat, message, use))
            status, answer = exchange(port, request, source, 30)
            final = [e for e in events_of(answer) if "continuation_token" in e] if status == 200 else []
            with lock:
                stats["bytes_sent"] += len(request)
                stats["statuses"][str(status)] = stats["statuses"].get(str(status), 0) + 1
                if final:
                    stats["turns"] += 1
                    if forking and shared["token"] is None:
                        shared["token"] = final[-1]["continuation_token"]
            if final and not forking:
                token = final[-1]["continuation_token"]
            if status == 0:
                time.sleep(0.05)

    threads = [threading.Thread(target=worker, args=(i,), daemon=True) for i in range(workers)]
    for thread in threads:
        thread.start()
    stop.wait(duration)
    with lock:
        results.put(json.loads(json.dumps(stats)))


# ---------------------------------------------------------------- the rows


def merge(stats_list):
    """The attacker processes' counts added up (their peaks too: they run side by side)."""
    total = {}
    for stats in stats_list:
        for key, value in stats.items():
            if isinstance(value, dict):
                inner = total.setdefault(key, {})
                for k, v in value.items():
                    inner[k] = inner.get(k, 0) + v
            else:
                total[key] = total.get(key, 0) + value
    return total


def filled_note(ctx, what, detail=""):
    if "filled_after" in ctx:
        return "%s full after %.1f s%s; " % (what, ctx["filled_after"], detail)
    if "not_filled_after" in ctx:
        return "%s NOT full after %.0f s (measured before it was); " % (what, ctx["not_filled_after"])
    return ""


def fmt_statuses(statuses):
    return ", ".join("%s %s" % (f"{n:,}", "no answer" if code == "0" else code)
                     for code, n in sorted(statuses.items(), key=lambda item: -item[1]))


class Row:
    """One budget: how to start the servers, the attack, the honest client, and how to say what the
    attacker got."""

    name = ""
    label = ""
    what = ""
    honest = "checkin"
    warmup = 2.0
    upstream = None          # None, "slow" or "flood"
    redis = None             # (maxmemory, policy) of a Redis for the replay store

    def __init__(self, options):
        self.options = options

    def arguments(self, ctx):
        return []

    def limit(self):
        return ""

    def honest_rate(self):
        return None

    def honest_timeout(self):
        return None

    def attacks(self, ctx):
        return []

    def ready(self, ctx):
        return True

    def sample(self, ctx):
        pass

    def attacker_gets(self, ctx, stats):
        return fmt_statuses(stats.get("statuses", {}))


class Baseline(Row):
    name = "baseline"
    label = "none (the honest client alone)"
    what = "no attacker: the honest client alone"

    def limit(self):
        return "—"

    def attacker_gets(self, ctx, stats):
        return "—"


class Connections(Row):
    name = "connections"
    label = "open connections"
    what = "connections from 16 addresses that send half a head and wait; each reopened when closed"

    def arguments(self, ctx):
        return ["--max-connections", str(self.options.max_connections)]

    def limit(self):
        return "%d connections (`--max-connections`)" % self.options.max_connections

    def attacks(self, ctx):
        return [(hold_pool, dict(port=ctx["port"], addresses=attacker_addresses(16),
                                 count=self.options.flood_connections,
                                 first_bytes=b"POST /api/installs HTTP/1.1\r\nHost: x\r\n"))]

    def attacker_gets(self, ctx, stats):
        refused = stats["statuses"].get("503", 0)
        return "%d connections held; %s more refused, %s timed out (408)" % (
            stats["most_open"], f"{refused:,}", f"{stats['statuses'].get('408', 0):,}")


class DeclaredBodies(Row):
    name = "declared-bodies"
    label = "buffer budget: declared bodies"
    what = "64 connections that each send a head declaring 4 MiB on the agent route and one byte of body"

    def limit(self):
        return "256 MiB (`--buffer-budget`)"

    def attacks(self, ctx):
        head = b"POST /api/agent/messages HTTP/1.1\r\nHost: x\r\nContent-Length: 4194304\r\n\r\n{"
        return [(hold_pool, dict(port=ctx["port"], addresses=attacker_addresses(16), count=64, first_bytes=head))]

    def attacker_gets(self, ctx, stats):
        answered = fmt_statuses(stats["statuses"]) or "no answer"
        return "%d bodies held open (%s)" % (stats["most_open"], answered)


class SentBodies(Row):
    name = "sent-bodies"
    label = "buffer budget: sent bodies"
    what = "70 connections that each send 4 MiB less one byte of a declared 4 MiB agent body, then pause"

    def limit(self):
        return "256 MiB (`--buffer-budget`)"

    def attacks(self, ctx):
        head = b"POST /api/agent/messages HTTP/1.1\r\nHost: x\r\nContent-Length: 4194304\r\n\r\n"
        payload = head + b"{" * (4 * MIB - 1)
        return [(hold_pool, dict(port=ctx["port"], addresses=attacker_addresses(16), count=70, first_bytes=payload,
                                 reopen=False))]

    def attacker_gets(self, ctx, stats):
        return "%d MiB sent, %d bodies held (%s)" % (
            stats["bytes_sent"] // MIB, stats["most_open"], fmt_statuses(stats["statuses"]) or "no answer")


class NonceFlood(Row):
    what = "signed check-ins pipelined 32 deep on 32 connections from 8 addresses (`--rate-limit 0`)"
    honest = "checkin"

    def attacks(self, ctx):
        return [(flood, dict(port=ctx["port"], addresses=attacker_addresses(8)[i::2], connections=16, window=32))
                for i in range(2)]

    def attacker_gets(self, ctx, stats):
        seconds = max(0.001, ctx["attack_seconds"])
        accepted = stats["statuses"].get("200", 0)
        return "%s accepted (%s/s); %s" % (f"{accepted:,}", f"{accepted / seconds:,.0f}",
                                           fmt_statuses({k: v for k, v in stats["statuses"].items() if k != "200"})
                                           or "nothing refused")


class NonceMemory(NonceFlood):
    name = "nonce-memory"
    label = "nonce store (memory)"
    warmup = 45.0

    def arguments(self, ctx):
        return ["--max-nonces", str(self.options.nonces), "--rate-limit", "0"]

    def limit(self):
        return "%s nonces (`--max-nonces`, scaled down from 1,000,000)" % f"{self.options.nonces:,}"

    def ready(self, ctx):
        return ctx["backend"].saw(b"replay store full")

    def attacker_gets(self, ctx, stats):
        return filled_note(ctx, "store") + super().attacker_gets(ctx, stats)


class NonceRedis(NonceFlood):
    name = "nonce-redis"
    label = "nonce store (Redis)"
    warmup = 45.0

    @property
    def redis(self):
        return (self.options.redis_maxmemory, "noeviction")

    def arguments(self, ctx):
        return ["--replay-store", ctx["redis"].url(), "--rate-limit", "0"]

    def limit(self):
        return "Redis `maxmemory` %s, `noeviction`" % self.options.redis_maxmemory

    def ready(self, ctx):
        used, cap = ctx["redis"].info(b"used_memory"), ctx["redis"].info(b"maxmemory")
        return used is not None and cap and used >= cap

    def attacker_gets(self, ctx, stats):
        nonces = " (%s nonces)" % f"{ctx['redis'].keys():,}"
        return filled_note(ctx, "Redis", nonces) + super().attacker_gets(ctx, stats)


class NonceAhead(NonceFlood):
    """Signed check-ins stamped 5 s ahead of the clock, from many addresses, the rate limit on."""
    warmup = 45.0

    @property
    def what(self):
        return ("signed check-ins stamped 5 s ahead of the server's clock, pipelined on 200 connections from 200 "
                "addresses, each at the rate limit")

    def attacks(self, ctx):
        return [(flood, dict(port=ctx["port"], addresses=attacker_addresses(200)[i::2], connections=100, window=16,
                             ahead=5)) for i in range(2)]


class NonceAheadMemory(NonceAhead):
    name = "nonce-ahead-memory"
    label = "nonce store (memory), stamps ahead"

    def arguments(self, ctx):
        return ["--max-nonces", str(self.options.ahead_nonces)]

    def limit(self):
        return "%s nonces (`--max-nonces`), the stamps ahead at most half of them" % f"{self.options.ahead_nonces:,}"

    def ready(self, ctx):
        return ctx["backend"].saw(b"replay store full")

    def attacker_gets(self, ctx, stats):
        return filled_note(ctx, "store") + super().attacker_gets(ctx, stats)


class NonceAheadRedis(NonceAhead):
    name = "nonce-ahead-redis"
    label = "nonce store (Redis), stamps ahead"

    @property
    def redis(self):
        return (self.options.ahead_redis_maxmemory, "noeviction")

    def arguments(self, ctx):
        return ["--replay-store", ctx["redis"].url()]

    def limit(self):
        return "Redis `maxmemory` %s, `noeviction`" % self.options.ahead_redis_maxmemory

    def ready(self, ctx):
        used, cap = ctx["redis"].info(b"used_memory"), ctx["redis"].info(b"maxmemory")
        return used is not None and cap and used >= cap

    def attacker_gets(self, ctx, stats):
        nonces = " (%s nonces)" % f"{ctx['redis'].keys():,}"
        return filled_note(ctx, "Redis", nonces) + super().attacker_gets(ctx, stats)


class Conversations(Row):
    name = "conversations"
    label = "conversation store (file)"
    what = "8 callers, 60,000-character questions: half continue chats of their own, half fork one shared token"
    honest = "agent"

    def arguments(self, ctx):
        ctx["conversation_file"] = os.path.join(ctx["tmp"], "conversations.sqlite")
        return ["--conversation-store", ctx["conversation_file"], "--conversation-budget",
                str(self.options.conversation_budget), "--rate-limit", "0"]

    def limit(self):
        return "%d MiB of rows in the file (`--conversation-budget`, scaled down from 1,024)" % (
            self.options.conversation_budget)

    def attacks(self, ctx):
        return [(conversation_growers, dict(port=ctx["port"], addresses=attacker_addresses(8), workers=8,
                                            message_chars=60000))]

    warmup = 20.0

    def ready(self, ctx):
        return ctx.get("file_peak", 0) >= self.options.conversation_budget * MIB

    def sample(self, ctx):
        size = sum(os.path.getsize(ctx["conversation_file"] + suffix) for suffix in ("", "-wal")
                   if os.path.exists(ctx["conversation_file"] + suffix))
        ctx["file_peak"] = max(ctx.get("file_peak", 0), size)

    def attacker_gets(self, ctx, stats):
        return filled_note(ctx, "budget") + "%s turns stored (%d MiB sent); file at most %.1f MiB" % (
            f"{stats['turns']:,}", stats["bytes_sent"] // MIB, ctx.get("file_peak", 0) / MIB)


class UpstreamSlots(Row):
    name = "upstream-slots"
    label = "upstream slots"
    upstream = "slow"
    honest = "generate"

    @property
    def what(self):
        return "%d generate calls kept going from 16 addresses, upstream answering each after %g s" % (
            self.options.slot_callers, self.options.upstream_delay)

    def limit(self):
        return "64 calls (`--upstream-slots`), 5 s to get one"

    def honest_rate(self):
        return 2

    def honest_timeout(self):
        # A slot's wait, then the upstream's answer.
        return self.options.upstream_delay + 10

    def arguments(self, ctx):
        return ["--provider", "openai"]

    def attacks(self, ctx):
        return [(streaming_callers, dict(port=ctx["port"], addresses=attacker_addresses(16),
                                         callers=self.options.slot_callers, path_kinds=["generate"]))]

    def attacker_gets(self, ctx, stats):
        return "%d calls at the upstream at once; %s" % (ctx["upstream_during"][1], fmt_statuses(stats["statuses"]))


class SlotHog(Row):
    name = "slot-hog"
    label = "upstream slots, few clients"
    upstream = "slow"
    honest = "generate"

    @property
    def what(self):
        return ("90 generate calls kept going from 3 addresses (30 each; one address holds 70 in the issue's "
                "case, nginx lets 32 an address through), upstream answering each after %g s" % self.options.upstream_delay)

    def limit(self):
        return "64 calls (`--upstream-slots`), 8 a client (`--upstream-slots-per-address`)"

    def honest_rate(self):
        return 2

    def honest_timeout(self):
        return self.options.upstream_delay + 10

    def arguments(self, ctx):
        return ["--provider", "openai", "--connections-per-address", "40"]

    def attacks(self, ctx):
        return [(streaming_callers, dict(port=ctx["port"], addresses=attacker_addresses(3), callers=90,
                                         path_kinds=["generate"]))]

    def attacker_gets(self, ctx, stats):
        return "%d calls at the upstream at once; %s" % (ctx["upstream_during"][1], fmt_statuses(stats["statuses"]))


class ManyHeads(Row):
    name = "many-heads"
    label = "open connections, many addresses"

    @property
    def what(self):
        return ("%d connections from %d addresses (each within its share) that send half a head and wait; each "
                "reopened 50 ms after it is closed" % (self.options.flood_connections, self.options.head_addresses))

    def arguments(self, ctx):
        return ["--max-connections", str(self.options.max_connections)]

    def limit(self):
        return "%d connections (`--max-connections`)" % self.options.max_connections

    def attacks(self, ctx):
        addresses = attacker_addresses(self.options.head_addresses)
        return [(hold_pool, dict(port=ctx["port"], addresses=addresses[i::2], count=self.options.flood_connections // 2,
                                 first_bytes=b"POST /api/installs HTTP/1.1\r\nHost: x\r\n")) for i in range(2)]

    def attacker_gets(self, ctx, stats):
        return "%s opened, %s closed by the server (%s)" % (
            f"{stats['opened']:,}", f"{stats['closed_by_server']:,}", fmt_statuses(stats["statuses"]) or "no answer")


class NonReaders(Row):
    name = "non-readers"
    label = "unsent answer per client, upstream behind it"
    upstream = "flood"

    @property
    def what(self):
        return ("%d clients (16 KiB receive buffers) that ask for streams, half generate and half agent, and read "
                "nothing, from an upstream that pushes as fast as it may" % self.options.non_readers)

    def limit(self):
        return "pause above 256 KiB unsent per client, drop above 1 MiB; 1 MiB unread upstream per stream"

    def arguments(self, ctx):
        return ["--provider", "openai", "--send-timeout", "60", "--conversation-store", "memory"]

    def attacks(self, ctx):
        count = self.options.non_readers
        requests = iter([signed(b"/api/generate", grammar_body()) if i % 2 == 0 else
                         signed(b"/api/agent/messages", agent_body(str(uuid.uuid4()).upper(), "Hello?"))
                         for i in range(count)])
        return [(hold_pool, dict(port=ctx["port"], addresses=attacker_addresses(16), count=count,
                                 first_bytes=lambda: next(requests), reopen=False, read=False, rcvbuf=16384))]

    def attacker_gets(self, ctx, stats):
        during = ctx["upstream_during"]
        return "upstream pushed %.0f MiB in %d calls, at most %.1f MiB in one" % (during[2] / MIB, during[3],
                                                                                  during[4] / MIB)


class Pipelining(Row):
    name = "pipelining"
    label = "pipelined requests of a non-reader"

    @property
    def what(self):
        return ("%d clients (4 KiB receive buffers) that pipeline up to %s `GET /api/nothing` each and read nothing"
                % (self.options.pipeliners, f"{self.options.pipeline_requests:,}"))

    def limit(self):
        return "16 KiB of unsent answers before the next request is read"

    def attacks(self, ctx):
        request = b"GET /api/nothing HTTP/1.1\r\nHost: x\r\n\r\n"
        requests = request * self.options.pipeline_requests
        return [(hold_pool, dict(port=ctx["port"], addresses=attacker_addresses(16), count=self.options.pipeliners,
                                 first_bytes=requests, reopen=False, read=False, rcvbuf=4096))]

    def attacker_gets(self, ctx, stats):
        answered = ctx["backend"].count([b"status=404"])[b"status=404"]
        return "%s answers made (%d a client), %d MiB of requests taken" % (
            f"{answered:,}", answered // max(1, self.options.pipeliners), stats["bytes_sent"] // MIB)


ROWS = [Baseline, Connections, ManyHeads, DeclaredBodies, SentBodies, NonceMemory, NonceRedis, NonceAheadMemory,
        NonceAheadRedis, Conversations, UpstreamSlots, SlotHog, NonReaders, Pipelining]


# ---------------------------------------------------------------- running a row


def run_row(row, mode, options):
    tmp = tempfile.mkdtemp(prefix="corvane-budgets-")
    # nginx's workers may run as another user (started as root): they need to reach their folders.
    os.chmod(tmp, 0o755)
    context = multiprocessing.get_context("fork")
    ctx = {"tmp": tmp, "mode": mode}
    started = []
    upstream_process = None
    helpers = []
    try:
        environment = {}
        if row.upstream:
            ports = context.Queue()
            ctx["upstream_stats"] = context.Array("q", 5, lock=False)
            upstream_process = context.Process(target=upstream_main, args=(ports, row.upstream,
                                                                           options.upstream_delay,
                                                                           ctx["upstream_stats"]), daemon=True)
            upstream_process.start()
            environment["CORVANE_OPENAI_BASE_URL"] = "http://127.0.0.1:%d/v1" % ports.get(timeout=10)
        if row.redis:
            ctx["redis"] = Redis(options.redis, tmp, *row.redis)
            started.append(ctx["redis"])
        arguments = ["--chunk-length", "40", "--chunk-delay", "2"]
        row_arguments = row.arguments(ctx)
        # Never the user's own conversation file.
        if "--conversation-store" not in row_arguments:
            arguments += ["--conversation-store", "memory"]
        arguments += row_arguments
        if mode == "nginx":
            arguments += ["--trusted-proxy", "127.0.0.1"]
        backend = Backend(options.backend, tmp, arguments, environment)
        started.insert(0, backend)
        ctx["backend"] = backend
        ctx["port"] = backend.port
        nginx = None
        if mode == "nginx":
            nginx = Nginx(options.nginx, tmp, backend.port)
            started.insert(0, nginx)
            ctx["port"] = nginx.port

        stop = context.Event()
        results = context.Queue()
        attackers = []
        for target, kwargs in row.attacks(ctx):
            process = context.Process(target=target, kwargs=dict(kwargs, stop=stop, results=results), daemon=True)
            process.start()
            attackers.append(process)
        helpers = list(attackers)
        attack_began = time.monotonic()
        # Until the budget is spent (or the warm-up is over), then the honest client.
        deadline = attack_began + (row.warmup if attackers else 0.2)
        filled = False
        while time.monotonic() < deadline:
            row.sample(ctx)
            if attackers and row.ready(ctx) and time.monotonic() - attack_began >= min(row.warmup, options.warmup):
                filled = True
                break
            time.sleep(0.1)
        if row.warmup > options.warmup:
            # The row waits for its store to fill: say when it did, or that it did not.
            ctx["filled_after" if filled else "not_filled_after"] = time.monotonic() - attack_began
        honest_results = context.Queue()
        honest_timeout = row.honest_timeout() or options.timeout
        honest = context.Process(target=honest_client, args=(ctx["port"], row.honest, options.duration + options.after,
                                                             row.honest_rate() or options.honest_rate, honest_timeout,
                                                             honest_results), daemon=True)
        honest_began = time.monotonic()
        honest.start()
        helpers.append(honest)
        while time.monotonic() < honest_began + options.duration:
            row.sample(ctx)
            time.sleep(0.1)
        peak = backend.peak_rss()
        if row.upstream:
            # Before the attackers go: their calls cancelled would let waiting ones through at once.
            ctx["upstream_during"] = list(ctx["upstream_stats"])
        stop.set()
        attack_ended = time.monotonic()
        ctx["attack_seconds"] = attack_ended - attack_began
        collected = []
        for _ in attackers:
            try:
                collected.append(results.get(timeout=60))
            except queue.Empty:
                collected.append({"statuses": {"attacker failed": 1}})
        stats = merge(collected)
        for process in attackers:
            process.join(10)
        try:
            samples = honest_results.get(timeout=options.duration + options.after + honest_timeout + 30)
        except queue.Empty:
            raise RuntimeError("the honest client gave no results")
        honest.join(10)
        row.sample(ctx)
        during = summarise([s for s in samples if s[0] < attack_ended])
        after = summarise([s for s in samples if s[0] >= attack_ended + 0.2])
        counts = backend.count([b"status=503", b"status=429", b"connection limit of"])
        outcome = {
            "row": row.name, "mode": mode, "attack_seconds": round(ctx["attack_seconds"], 1),
            "attacker": row.attacker_gets(ctx, stats) if attackers else "—", "attacker_stats": stats,
            "honest": during, "honest_after": after, "peak_rss_mib": peak,
            "end_peak_rss_mib": backend.peak_rss(), "idle_rss_mib": backend.idle_rss,
            "nginx_peak_rss_mib": nginx.peak_rss() if nginx else None,
            "backend_log": {k.decode(): v for k, v in counts.items()},
        }
        return outcome
    finally:
        for process in helpers:
            if process.is_alive():
                process.kill()
                process.join(5)
        for server in started:
            server.stop()
        if upstream_process is not None:
            upstream_process.kill()
            upstream_process.join(5)
        if options.keep_tmp:
            print("kept", tmp, file=sys.stderr)
        else:
            shutil.rmtree(tmp, ignore_errors=True)


def ms(value):
    if value is None:
        return "—"
    return "%.1f" % value if value < 10 else "%.0f" % value


def cell_honest(summary):
    if not summary["n"]:
        return "—"
    text = "%.0f %% of %d" % (100 * summary["rate"], summary["n"])
    others = {k: v for k, v in summary["statuses"].items() if k != "200"}
    if others:
        text += " (" + fmt_statuses(others) + ")"
    if summary.get("notes", {}).get("restarted"):
        text += ", %d chats restarted" % summary["notes"]["restarted"]
    return text


def cell(row, outcome):
    if not outcome:
        return "—"
    honest, after = outcome["honest"], outcome["honest_after"]
    text = "" if outcome["attacker"] == "—" else "attacker: %s. " % outcome["attacker"]
    text += "honest: %s, p50 %s / p99 %s ms" % (cell_honest(honest), ms(honest["p50"]), ms(honest["p99"]))
    if after["n"] and row.name != "baseline":
        text += " (once the attacker stopped: %.0f %%)" % (100 * after["rate"])
    if outcome["peak_rss_mib"]:
        text += "; peak RSS %.0f MiB" % outcome["peak_rss_mib"]
    return text


def print_table(rows, outcomes, modes):
    by = {(o["row"], o["mode"]): o for o in outcomes}
    header = ["budget (row)", "limit", "attack"] + ["alone" if m == "direct" else "behind nginx" for m in modes]
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    for row in rows:
        cells = ["%s (`%s`)" % (row.label, row.name), row.limit(), row.what]
        cells += [cell(row, by.get((row.name, mode))) for mode in modes]
        print("| " + " | ".join(cells) + " |")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--only", help="comma-separated rows to run (default: all)")
    parser.add_argument("--list", action="store_true", help="list the rows and exit")
    parser.add_argument("--modes", default="direct,nginx", help="direct, nginx or both (default)")
    parser.add_argument("--duration", type=float, default=5, help="seconds the honest client runs under attack")
    parser.add_argument("--after", type=float, default=1.5, help="seconds it runs on once the attacker has stopped")
    parser.add_argument("--warmup", type=float, default=2, help="seconds the attacker runs before the honest client")
    parser.add_argument("--honest-rate", type=float, default=20, help="honest requests a second")
    parser.add_argument("--timeout", type=float, default=5, help="seconds an honest request may take")
    parser.add_argument("--backend", default=os.path.join(ROOT, "build", "backend", "corvane-backend"))
    parser.add_argument("--nginx", default=shutil.which("nginx") or "/usr/sbin/nginx")
    parser.add_argument("--redis", default=shutil.which("redis-server") or "/usr/bin/redis-server")
    parser.add_argument("--max-connections", type=int, default=480,
                        help="the backend's cap in the connections row (its default at 1,024 descriptors)")
    parser.add_argument("--flood-connections", type=int, default=600)
    parser.add_argument("--nonces", type=int, default=50000, help="--max-nonces in the nonce-memory row")
    parser.add_argument("--redis-maxmemory", default="8mb", help="Redis maxmemory in the nonce-redis row")
    parser.add_argument("--conversation-budget", type=int, default=16, help="MiB, conversations row")
    parser.add_argument("--ahead-nonces", type=int, default=20000, help="--max-nonces in the nonce-ahead-memory row")
    parser.add_argument("--ahead-redis-maxmemory", default="4mb", help="Redis maxmemory in the nonce-ahead-redis row")
    parser.add_argument("--head-addresses", type=int, default=40, help="addresses in the many-heads row")
    parser.add_argument("--upstream-delay", type=float, default=8, help="seconds the slow upstream takes a call")
    parser.add_argument("--slot-callers", type=int, default=100)
    parser.add_argument("--non-readers", type=int, default=20)
    parser.add_argument("--pipeliners", type=int, default=300)
    parser.add_argument("--pipeline-requests", type=int, default=9000)
    parser.add_argument("--json", help="also write every outcome to this file")
    parser.add_argument("--keep-tmp", action="store_true")
    options = parser.parse_args()

    rows = [cls(options) for cls in ROWS]
    if options.list:
        for row in rows:
            print("%-16s %s\n%16s limit: %s" % (row.name, row.what, "", row.limit()))
        return 0
    if options.only:
        wanted = options.only.split(",")
        unknown = set(wanted) - {row.name for row in rows}
        if unknown:
            parser.error("unknown rows: " + ", ".join(sorted(unknown)))
        rows = [row for row in rows if row.name in wanted]
    modes = options.modes.split(",")
    if not os.access(options.backend, os.X_OK):
        parser.error("no backend at %s: build it first (cmake --build build --target corvane-backend)" % options.backend)
    for tool, needed in ((options.nginx, "nginx" in modes), (options.redis, any(r.redis for r in rows))):
        if needed and not (tool and os.access(tool, os.X_OK)):
            parser.error("%s not found: apt-get install nginx-light redis-server" % tool)
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    try:
        cores = sorted(os.sched_getaffinity(0))
    except AttributeError:
        cores = []
    print("corvane-backend budgets: %s; cores %s; %g s under attack, %g s after" % (
        time.strftime("%Y-%m-%d %H:%M"), ",".join(map(str, cores)), options.duration, options.after), file=sys.stderr)
    outcomes = []
    for row in rows:
        for mode in modes:
            began = time.monotonic()
            outcome = run_row(row, mode, options)
            outcomes.append(outcome)
            honest = outcome["honest"]
            print("%-16s %-6s %5.1f s  attacker: %s | honest %s, p50 %s p99 %s ms | peak %s MiB%s" % (
                row.name, mode, time.monotonic() - began, outcome["attacker"], cell_honest(honest), ms(honest["p50"]),
                ms(honest["p99"]), ms(outcome["peak_rss_mib"]),
                " (nginx %s MiB)" % ms(outcome["nginx_peak_rss_mib"]) if outcome["nginx_peak_rss_mib"] else ""),
                file=sys.stderr, flush=True)
    if options.json:
        with open(options.json, "w") as out:
            json.dump(outcomes, out, indent=1)
    print_table(rows, outcomes, modes)
    return 0


if __name__ == "__main__":
    sys.exit(main())
