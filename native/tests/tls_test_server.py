#!/usr/bin/env python3
"""HTTPS test server on loopback for the suite's HTTP tests.

Makes its own test CA and certificates with the openssl tool in --dir, then serves:
  a trusted listener      (certificate from DIR/ca.pem, names 127.0.0.1, localhost, --hosts)
  an untrusted listener   (certificate from a second CA nobody trusts)
  a plain-HTTP listener     (the same answers without TLS, for refusals of http URLs)
  optionally a CONNECT proxy (plain HTTP) that tunnels every CONNECT to the trusted listener,
  so programs with a built-in host name reach this server through https_proxy.
The ports go to DIR/ports.json once all listeners are up.

Every request is appended to DIR/requests.jsonl before it is answered:
  {"method", "path", "headers": [[name, value], ...], "body_b64"}

Answers: DIR/routes.json (re-read on every request) maps a path (without query) to
  {"status": int, "body": text | "body_b64": base64, "headers": [[name, value], ...],
   "chunked": bool, "no_length": bool, "delay_ms": int, "body_delay_ms": int}
  (delay_ms waits before the answer, body_delay_ms between its headers and its body)
Built-in paths otherwise:
  /bytes/N        N bytes of a-z pattern with Content-Length
  /chunked/N      N bytes, chunked (no Content-Length)
  /nul            b"before\\0after"
  /empty          200 with an empty body
  /status/CODE    that status with body "status CODE"
  /redirect/CODE?to=PATH   that status with Location: PATH
  /slow/MS        waits MS milliseconds, then 200 "slow"
  /echo           200 with a JSON description of the request
  /files/NAME     the file DIR/files/NAME
"""
import argparse
import base64
import json
import os
import select
import socket
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOG_LOCK = threading.Lock()


def run_openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make_ca(folder, name):
    run_openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                "-nodes", "-days", "2", "-subj", f"/CN={name}",
                "-addext", "basicConstraints=critical,CA:TRUE",
                "-addext", "keyUsage=critical,keyCertSign,cRLSign",
                "-keyout", f"{name}.key", "-out", f"{name}.pem", cwd=folder)


def make_server_cert(folder, ca, name, hosts):
    names = ["IP:127.0.0.1", "DNS:localhost"] + [f"DNS:{h}" for h in hosts]
    with open(os.path.join(folder, f"{name}.ext"), "w") as ext:
        ext.write("basicConstraints=CA:FALSE\n")
        ext.write("keyUsage=critical,digitalSignature\n")
        ext.write("extendedKeyUsage=serverAuth\n")
        ext.write("subjectAltName=" + ",".join(names) + "\n")
    run_openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                "-subj", "/CN=localhost", "-keyout", f"{name}.key", "-out", f"{name}.csr",
                cwd=folder)
    run_openssl("x509", "-req", "-in", f"{name}.csr", "-CA", f"{ca}.pem", "-CAkey", f"{ca}.key",
                "-CAcreateserial", "-days", "2", "-extfile", f"{name}.ext", "-out", f"{name}.pem",
                cwd=folder)


def pattern(n):
    return bytes(ord("a") + i % 26 for i in range(n))


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "VelloranTestServer"
    sys_version = ""
    disable_nagle_algorithm = True  # headers and body go out as separate writes

    def log_message(self, fmt, *args):
        pass

    def do_GET(self):
        self.handle_any()

    def do_POST(self):
        self.handle_any()

    def do_PUT(self):
        self.handle_any()

    def do_HEAD(self):
        self.handle_any()

    def read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            data = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip(), 16)
                if size == 0:
                    self.rfile.readline()
                    return data
                data += self.rfile.read(size)
                self.rfile.readline()
        length = int(self.headers.get("Content-Length", "0") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def record(self, body):
        entry = {"method": self.command, "path": self.path,
                 "headers": [[k, v] for k, v in self.headers.items()],
                 "body_b64": base64.b64encode(body).decode()}
        with LOG_LOCK, open(os.path.join(self.server.folder, "requests.jsonl"), "a") as log:
            log.write(json.dumps(entry) + "\n")

    def route(self, path, query, body):
        routes_file = os.path.join(self.server.folder, "routes.json")
        if os.path.exists(routes_file):
            with open(routes_file) as f:
                routes = json.load(f)
            if path in routes:
                r = routes[path]
                data = (base64.b64decode(r["body_b64"]) if "body_b64" in r
                        else r.get("body", "").encode())
                self.body_delay_ms = r.get("body_delay_ms", 0)
                return (r.get("status", 200), [tuple(h) for h in r.get("headers", [])], data,
                        r.get("chunked", False), r.get("no_length", False), r.get("delay_ms", 0))
        parts = [p for p in path.split("/") if p]
        head = parts[0] if parts else ""
        arg = parts[1] if len(parts) > 1 else ""
        if head == "bytes":
            return 200, [], pattern(int(arg)), False, False, 0
        if head == "chunked":
            return 200, [], pattern(int(arg)), True, False, 0
        if head == "nul":
            return 200, [], b"before\0after", False, False, 0
        if head == "empty":
            return 200, [], b"", False, False, 0
        if head == "status":
            return int(arg), [], f"status {arg}".encode(), False, False, 0
        if head == "redirect":
            target = query.get("to", ["/bytes/10"])[0]
            return int(arg), [("Location", target)], b"moved", False, False, 0
        if head == "slow":
            return 200, [], b"slow", False, False, int(arg)
        if head == "echo":
            data = json.dumps({"method": self.command,
                               "headers": [[k, v] for k, v in self.headers.items()],
                               "body_b64": base64.b64encode(body).decode()}).encode()
            return 200, [("Content-Type", "application/json")], data, False, False, 0
        if head == "files":
            name = os.path.basename(urllib.parse.unquote(arg))
            file_path = os.path.join(self.server.folder, "files", name)
            if name and os.path.isfile(file_path):
                with open(file_path, "rb") as f:
                    return 200, [("Content-Type", "application/octet-stream")], f.read(), \
                        False, False, 0
        return 404, [], b"not found", False, False, 0

    def handle_any(self):
        self.body_delay_ms = 0
        body = self.read_body()
        self.record(body)
        url = urllib.parse.urlsplit(self.path)
        status, headers, data, chunked, no_length, delay_ms = self.route(
            url.path, urllib.parse.parse_qs(url.query), body)
        if delay_ms:
            time.sleep(delay_ms / 1000.0)
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        elif no_length:
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if self.command == "HEAD":
            return
        if self.body_delay_ms:
            self.wfile.flush()
            time.sleep(self.body_delay_ms / 1000.0)
        if chunked:
            for start in range(0, len(data), 4096):
                piece = data[start:start + 4096]
                self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
            self.wfile.write(b"0\r\n\r\n")
        else:
            self.wfile.write(data)


class ProxyHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True

    def log_message(self, fmt, *args):
        pass

    def do_CONNECT(self):
        # Whatever host was asked for, the tunnel ends at our own trusted listener.
        upstream = socket.create_connection(("127.0.0.1", self.server.target_port))
        self.send_response(200, "Connection established")
        self.end_headers()
        client = self.connection
        sockets = [client, upstream]
        try:
            while True:
                readable, _, _ = select.select(sockets, [], [], 30)
                if not readable:
                    return
                for s in readable:
                    data = s.recv(65536)
                    if not data:
                        return
                    (upstream if s is client else client).sendall(data)
        finally:
            upstream.close()
            self.close_connection = True


class QuietServer(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # refused handshakes and dropped clients are what some tests do on purpose


def serve_tls(folder, cert_name):
    server = QuietServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.folder = folder
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(folder, f"{cert_name}.pem"),
                            os.path.join(folder, f"{cert_name}.key"))
    # The handshake runs in the request's own thread, so a stalled client blocks no other.
    server.socket = context.wrap_socket(server.socket, server_side=True,
                                        do_handshake_on_connect=False)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--hosts", default="", help="extra DNS names, comma-separated")
    parser.add_argument("--proxy", action="store_true")
    parser.add_argument("--parent-pid", type=int, default=0)
    args = parser.parse_args()
    folder = os.path.abspath(args.dir)
    os.makedirs(os.path.join(folder, "files"), exist_ok=True)
    hosts = [h.strip() for h in args.hosts.split(",") if h.strip()]

    make_ca(folder, "ca")
    make_server_cert(folder, "ca", "server", hosts)
    make_ca(folder, "untrusted-ca")
    make_server_cert(folder, "untrusted-ca", "untrusted-server", hosts)

    trusted = serve_tls(folder, "server")
    untrusted = serve_tls(folder, "untrusted-server")
    plain = QuietServer(("127.0.0.1", 0), Handler)
    plain.folder = folder
    threading.Thread(target=plain.serve_forever, daemon=True).start()
    ports = {"https": trusted.server_address[1], "untrusted": untrusted.server_address[1],
             "http": plain.server_address[1]}
    if args.proxy:
        proxy = QuietServer(("127.0.0.1", 0), ProxyHandler)
        proxy.target_port = ports["https"]
        threading.Thread(target=proxy.serve_forever, daemon=True).start()
        ports["proxy"] = proxy.server_address[1]

    temporary = os.path.join(folder, "ports.json.tmp")
    with open(temporary, "w") as f:
        json.dump(ports, f)
    os.replace(temporary, os.path.join(folder, "ports.json"))

    # Ends with its test, also when the test process dies without stopping it.
    while True:
        time.sleep(0.2)
        if args.parent_pid and not os.path.exists(f"/proc/{args.parent_pid}"):
            sys.exit(0)


if __name__ == "__main__":
    main()
