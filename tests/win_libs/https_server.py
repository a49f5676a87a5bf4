#!/usr/bin/env python3
"""Loopback HTTPS servers for the Windows libraries' test.

Makes a private certificate authority in FOLDER (ca.pem), a server certificate for 127.0.0.1
signed by it, and one signed by it for another name only; serves both on 127.0.0.1 (ephemeral
ports, written to FOLDER/ports as "<good> <wrong-name>" once both listen). GET / answers
"zenvora-loopback". Ends by itself after LIFETIME seconds (default 600), or when killed.
"""
import http.server
import os
import ssl
import subprocess
import sys
import threading

BODY = b"zenvora-loopback"


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def make_certificates(folder):
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
            "/CN=Zenvora Test Authority", "-keyout", "ca.key", "-out", "ca.pem", cwd=folder)
    for name, san in (("good", "IP:127.0.0.1"), ("wrong", "DNS:other.invalid")):
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", f"/CN={san.split(':')[1]}",
                "-keyout", f"{name}.key", "-out", f"{name}.csr", cwd=folder)
        with open(os.path.join(folder, f"{name}.ext"), "w") as ext:
            ext.write(f"subjectAltName={san}\n")
        openssl("x509", "-req", "-in", f"{name}.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                "-CAcreateserial", "-days", "2", "-extfile", f"{name}.ext", "-out", f"{name}.pem",
                cwd=folder)


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Length", str(len(BODY)))
        self.end_headers()
        self.wfile.write(BODY)

    def log_message(self, *args):
        pass


def serve(folder, name):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(folder, f"{name}.pem"), os.path.join(folder, f"{name}.key"))
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


def main():
    folder = sys.argv[1]
    lifetime = float(sys.argv[2]) if len(sys.argv) > 2 else 600
    make_certificates(folder)
    ports = [serve(folder, name) for name in ("good", "wrong")]
    with open(os.path.join(folder, "ports.tmp"), "w") as out:
        out.write(f"{ports[0]} {ports[1]}\n")
    os.rename(os.path.join(folder, "ports.tmp"), os.path.join(folder, "ports"))
    threading.Event().wait(lifetime)


if __name__ == "__main__":
    main()
