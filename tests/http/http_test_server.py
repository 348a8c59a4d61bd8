#!/usr/bin/python3
"""Loopback HTTP and HTTPS servers for the HTTP client tests.

Usage: http_test_server.py WORKDIR

Makes a test CA and two server certificates in WORKDIR with the openssl command (one
for localhost/127.0.0.1, one for another name), starts three listeners on 127.0.0.1
(plain HTTP, HTTPS, HTTPS with the wrong name), prints one line
  READY <http-port> <https-port> <wrongname-https-port> <ca-file>
and serves until its standard input is closed.

It also plays the update server, one scenario a folder WORKDIR/update/<scenario>:
  POST /update/<scenario>/appversion   answers the form's "cmd" with <cmd>.reply, or
      with a version comparison when the folder holds "latest" (a version "a.b.c.d");
      no reply file: 404. Each request's "input" field is appended to log.json.
  GET /updfiles/<scenario>/<path>      serves files/<path> in small pieces; with a file
      "cut" the connection ends halfway, with "gate" it waits for /opengate?scenario=.
"""

import json
import os
import re
import ssl
import subprocess
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, unquote, urlsplit

HOLD_LIMIT = 60.0     # a held request never waits longer than this
STALL_LIMIT = 60.0    # nor does a stalled one

counts = {}
counts_lock = threading.Lock()
hold_event = threading.Event()
stop_event = threading.Event()
update_lock = threading.Lock()
gates = {}
workdir_root = ""


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_certs(workdir):
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    openssl("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
            "-subj", "/CN=QX Test CA",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=workdir)
    for name, san in (("server", "DNS:localhost,IP:127.0.0.1"), ("other", "DNS:other.invalid")):
        with open(os.path.join(workdir, name + ".ext"), "w") as ext:
            ext.write("subjectAltName=%s\nbasicConstraints=CA:FALSE\n"
                      "extendedKeyUsage=serverAuth\n" % san)
        openssl("req", *ec, "-keyout", name + ".key", "-out", name + ".csr",
                "-subj", "/CN=" + san.split(",")[0].split(":")[1], cwd=workdir)
        openssl("x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                "-CAcreateserial", "-out", name + ".pem", "-days", "2",
                "-extfile", name + ".ext", cwd=workdir)


def binary_body():
    # Every byte value, NUL included, in a pattern the tests rebuild.
    return bytes((i * 7 + 3) % 256 for i in range(100000))


def form_fields(content_type, body):
    """The fields of a multipart/form-data body, as texts."""
    match = re.search(r"boundary=([^;\s]+)", content_type or "")
    fields = {}
    if not match:
        return fields
    for part in body.split(b"--" + match.group(1).encode())[1:]:
        if part.startswith(b"--"):
            break
        head, _, value = part.partition(b"\r\n\r\n")
        name = re.search(rb'name="([^"]*)"', head)
        if name:
            if value.endswith(b"\r\n"):
                value = value[:-2]
            fields[name.group(1).decode()] = value.decode("utf-8", "replace")
    return fields


def version_tuple(text):
    try:
        return tuple(int(part) for part in text.split("."))
    except (AttributeError, ValueError):
        return None


def scenario_dir(scenario):
    if not re.fullmatch(r"[A-Za-z0-9_-]+", scenario):
        return None
    return os.path.join(workdir_root, "update", scenario)


def gate(scenario):
    with update_lock:
        return gates.setdefault(scenario, threading.Event())


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body, headers=()):
        self.send_response(status)
        for key, value in headers:
            self.send_header(key, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def handle_any(self):
        url = urlsplit(self.path)
        path = url.path
        query = parse_qs(url.query)
        body = self.read_body()
        if not path.startswith("/stats"):
            with counts_lock:
                counts[path] = counts.get(path, 0) + 1
                counts["*"] = counts.get("*", 0) + 1

        if path == "/stats":
            key = query.get("path", ["*"])[0]
            with counts_lock:
                value = counts.get(key, 0)
            self.reply(200, str(value).encode())
        elif path == "/text/utf8":
            self.reply(200, "Grüße, 世界".encode("utf-8"),
                       [("Content-Type", "text/plain; charset=UTF-8")])
        elif path == "/text/utf8-nocharset":
            self.reply(200, "é".encode("utf-8"), [("Content-Type", "text/plain")])
        elif path == "/text/latin1":
            self.reply(200, b"Gr\xfc\xdfe", [("Content-Type", "text/plain")])
        elif path == "/binary":
            data = binary_body()
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            for start in range(0, len(data), 8192):
                self.wfile.write(data[start:start + 8192])
                self.wfile.flush()
        elif path == "/cut":
            self.reply(200, b"<html><body>the rest never comes",
                       [("Content-Type", "text/html")])
        elif path == "/whole":
            self.reply(200, b"<html><body>all here</body></html>",
                       [("Content-Type", "text/html")])
        elif path == "/echo":
            text = "%s\n%s\n%s" % (self.command, self.headers.get("Content-Type", "-"),
                                   body.hex())
            self.reply(200, text.encode())
        elif path == "/hold":
            hold_event.wait(HOLD_LIMIT)
            item = query.get("item", ["x"])[0]
            self.reply(200, b"held", [("Set-Cookie", "item=%s; Path=/; HttpOnly" % item)])
        elif path == "/release":
            hold_event.set()
            self.reply(200, b"released")
        elif path == "/redirect":
            self.reply(302, b"", [("Location", query.get("to", ["/"])[0])])
        elif path == "/cookie":
            self.reply(200, (self.headers.get("Cookie") or "-").encode())
        elif path == "/stall":
            self.send_response(200)
            self.send_header("Content-Length", "100000")
            self.end_headers()
            self.wfile.write(b"x" * 1000)
            self.wfile.flush()
            stop_event.wait(STALL_LIMIT)
            self.close_connection = True
        elif path.startswith("/update/") and path.endswith("/appversion"):
            self.update_answer(path.split("/")[2], body)
        elif path.startswith("/updfiles/"):
            self.update_file(path.split("/")[2], path.split("/", 3)[3] if path.count("/") >= 3 else "")
        elif path == "/opengate":
            gate(query.get("scenario", [""])[0]).set()
            self.reply(200, b"open")
        else:
            self.reply(404, b"not here", [("Content-Type", "text/plain")])

    def update_answer(self, scenario, body):
        folder = scenario_dir(scenario)
        fields = form_fields(self.headers.get("Content-Type"), body)
        cmd = fields.get("cmd", "")
        if folder is None or not os.path.isdir(folder):
            self.reply(404, b"no such scenario")
            return
        with update_lock:
            log_path = os.path.join(folder, "log.json")
            log = []
            if os.path.exists(log_path):
                with open(log_path) as f:
                    log = json.load(f)
            log.append({"cmd": cmd, "input": fields.get("input"),
                        "content_type": self.headers.get("Content-Type", "")})
            with open(log_path + ".tmp", "w") as f:
                json.dump(log, f)
            os.replace(log_path + ".tmp", log_path)
        latest_path = os.path.join(folder, "latest")
        reply_path = os.path.join(folder, cmd + ".reply")
        if cmd == "appverchk" and os.path.exists(latest_path):
            with open(latest_path) as f:
                latest = version_tuple(f.read().strip())
            try:
                sent = version_tuple(json.loads(fields.get("input", "")).get("appversion"))
            except ValueError:
                sent = None
            if sent is None:
                answer = {"msgcode": "0100", "msg": "Bad version"}
            elif sent < latest:
                answer = {"msgcode": "0001", "msg": "Update"}
            else:
                answer = {"msgcode": "0000", "msg": "Latest"}
            data = json.dumps(answer).encode()
        elif re.fullmatch(r"[a-z]+", cmd) and os.path.exists(reply_path):
            with open(reply_path, "rb") as f:
                data = f.read()
        else:
            self.reply(404, b"no reply for this command")
            return
        self.reply(200, data, [("Content-Type", "application/json; charset=utf-8")])

    def update_file(self, scenario, rest):
        folder = scenario_dir(scenario)
        parts = [unquote(p) for p in rest.split("/")]
        if folder is None or any(p in ("", ".", "..") or "/" in p for p in parts):
            self.reply(400, b"bad path")
            return
        file_path = os.path.join(folder, "files", *parts)
        if not os.path.isfile(file_path):
            self.reply(404, b"no such file")
            return
        with open(file_path, "rb") as f:
            data = f.read()
        if os.path.exists(os.path.join(folder, "gate")):
            gate(scenario).wait(HOLD_LIMIT)
        cut = os.path.exists(os.path.join(folder, "cut"))
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        end = len(data) // 2 if cut else len(data)
        for start in range(0, end, 16384):
            self.wfile.write(data[start:min(end, start + 16384)])
            self.wfile.flush()
        if cut:
            self.close_connection = True

    do_GET = handle_any
    do_POST = handle_any
    do_PUT = handle_any
    do_DELETE = handle_any


def serve(certfile=None, keyfile=None):
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if certfile:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(certfile, keyfile)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


def main():
    global workdir_root
    workdir = sys.argv[1]
    workdir_root = workdir
    make_certs(workdir)
    path = lambda name: os.path.join(workdir, name)
    http_port = serve()
    https_port = serve(path("server.pem"), path("server.key"))
    wrong_port = serve(path("other.pem"), path("other.key"))
    print("READY %d %d %d %s" % (http_port, https_port, wrong_port, path("ca.pem")), flush=True)
    sys.stdin.read()   # the test closes our input when it is done
    stop_event.set()
    hold_event.set()
    os._exit(0)


if __name__ == "__main__":
    main()
