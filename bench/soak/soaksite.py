#!/usr/bin/env python3
"""The soak benchmark's site on the loopback address: /page/N holds PICTURES
image elements, /pic/N/K.jpg answers with a real JPEG padded to SIZE bytes
(bytes after the end-of-image marker keep it a JPEG). Writes its port to
PORT_FILE, then serves until stopped.

usage: soaksite.py JPEG_FILE PORT_FILE [--pictures 5] [--size 20000]
"""
import argparse
import http.server
import re
import socketserver


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("jpeg")
    parser.add_argument("port_file")
    parser.add_argument("--pictures", type=int, default=5)
    parser.add_argument("--size", type=int, default=20000)
    args = parser.parse_args()

    with open(args.jpeg, "rb") as f:
        jpeg = f.read()
    picture = jpeg + b"\0" * max(0, args.size - len(jpeg))
    page_re = re.compile(r"^/page/(\d+)$")
    pic_re = re.compile(r"^/pic/\d+/\d+\.jpg$")

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"   # keep-alive, as a real site

        def do_GET(self):
            page = page_re.match(self.path)
            if page:
                n = page.group(1)
                images = "".join(f'<img src="/pic/{n}/{k}.jpg">' for k in range(args.pictures))
                self.answer(200, "text/html; charset=utf-8",
                            f"<!doctype html><title>page {n}</title><p>page {n}</p>{images}".encode())
            elif pic_re.match(self.path):
                self.answer(200, "image/jpeg", picture)
            else:
                self.answer(404, "text/plain", b"Not Found")

        def answer(self, status, content_type, body):
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *unused):
            pass

    class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
        daemon_threads = True

    with Server(("127.0.0.1", 0), Handler) as server:
        with open(args.port_file, "w") as f:
            f.write(str(server.server_address[1]))
        server.serve_forever()


if __name__ == "__main__":
    main()
