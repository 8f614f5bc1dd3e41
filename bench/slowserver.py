"""A static file server on the loopback address that holds every response
back by a fixed delay: what nginx cannot be told to do. HTTP/1.1 with
kept-alive connections, GET and HEAD only.

With --flaky N, about one JPEG picture in N (by a hash of its path) answers
its first request with 503 and "Retry-After: 1", as a busy server does, and
the next ones as usual; GET /__reset makes every picture new again.

With --real-pages JPEG, ROOT is the real pages' folder: /NAME answers with
page NAME, its absolute addresses moved to this server (realpages.py); any
other address that ends in jpg or jpeg, the query included, with the JPEG
file; the rest with 404. A request for another host (a proxy's request) is
an address that escaped the rewriting: it is answered at once with 404 (or
403 for CONNECT), never forwarded, and GET /__escapes tells them and forgets
them.

    python3 slowserver.py ROOT PORT DELAY_SECONDS [--flaky N | --real-pages JPEG]"""

import argparse
import asyncio
import json
import mimetypes
import os
import zlib
from urllib.parse import unquote, urlsplit

import realpages

REASONS = {200: "OK", 400: "Bad Request", 403: "Forbidden", 404: "Not Found", 405: "Method Not Allowed",
           503: "Service Unavailable"}


def resolve(root, target):
    path = os.path.normpath(unquote(urlsplit(target).path)).lstrip("/")
    full = os.path.join(root, path)
    if os.path.isdir(full):
        full = os.path.join(full, "index.html")
    inside = os.path.realpath(full).startswith(os.path.realpath(root) + os.sep)
    return full if inside and os.path.isfile(full) else None


def flaky(target, every):
    path = urlsplit(target).path
    return (every > 0 and path.lower().endswith((".jpg", ".jpeg"))
            and zlib.crc32(path.encode()) % every == 0)


class StaticSite:
    def __init__(self, root, every):
        self.root = root
        self.every = every
        self.asked = set()

    def answer(self, method, target):
        """status, content type, body, extra header lines"""
        if target == "/__reset":
            self.asked.clear()
            return 200, "text/plain", b"new again\n", ""
        if flaky(target, self.every) and target not in self.asked:
            self.asked.add(target)
            return 503, "text/plain", b"busy\n", "Retry-After: 1\r\n"
        full = resolve(self.root, target)
        if not full:
            return 404, "text/plain", b"not found\n", ""
        with open(full, "rb") as f:
            body = f.read()
        return 200, mimetypes.guess_type(full)[0] or "application/octet-stream", body, ""


class RealPages:
    def __init__(self, root, port, jpeg):
        origin = b"http://127.0.0.1:%d" % port
        self.pages = {}
        for name in realpages.page_names(root):
            with open(os.path.join(root, name), "rb") as f:
                self.pages["/" + name] = realpages.rewrite(f.read(), origin)[0]
        with open(jpeg, "rb") as f:
            self.jpeg = f.read()
        self.escapes = []

    def answer(self, method, target):
        if method == "CONNECT" or not target.startswith("/"):
            self.escapes.append("%s %s" % (method, target))
            return (403 if method == "CONNECT" else 404), "text/plain", b"not here\n", ""
        if target == "/__escapes":
            body = json.dumps(self.escapes).encode()
            self.escapes.clear()
            return 200, "application/json", body, ""
        if target in self.pages:
            return 200, "text/html", self.pages[target], ""
        if realpages.is_listed_jpeg(target):
            return 200, "image/jpeg", self.jpeg, ""
        return 404, "text/plain", b"not found\n", ""


async def serve(reader, writer, site, delay):
    try:
        while True:
            request = await reader.readuntil(b"\r\n\r\n")
            lines = request.decode("latin-1").split("\r\n")
            parts = lines[0].split()
            headers = {k.strip().lower(): v.strip() for k, _, v in (l.partition(":") for l in lines[1:] if l)}
            keep_alive = (len(parts) == 3 and parts[2] == "HTTP/1.1"
                          and headers.get("connection", "").lower() != "close")

            body, status, kind, extra = b"", 400, "text/plain", ""
            if len(parts) == 3 and parts[0] not in ("GET", "HEAD", "CONNECT"):
                status = 405
            elif len(parts) == 3:
                status, kind, body, extra = site.answer(parts[0], parts[1])
            if parts and parts[0] == "CONNECT":
                # No tunnel is ever opened: the connection ends with the refusal.
                keep_alive = False
            else:
                await asyncio.sleep(delay)
            head = ("HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %d\r\n%sConnection: %s\r\n\r\n"
                    % (status, REASONS[status], kind, len(body), extra, "keep-alive" if keep_alive else "close"))
            writer.write(head.encode("latin-1"))
            if parts and parts[0] != "HEAD":
                writer.write(body)
            await writer.drain()
            if not keep_alive:
                break
    except (asyncio.IncompleteReadError, asyncio.LimitOverrunError, ConnectionError):
        pass
    finally:
        writer.close()


async def main(site, port, delay):
    server = await asyncio.start_server(lambda r, w: serve(r, w, site, delay), "127.0.0.1", port)
    print("listening", flush=True)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    mimetypes.add_type("image/jpeg", ".JPG")
    mimetypes.add_type("image/jpeg", ".JPEG")
    parser = argparse.ArgumentParser()
    parser.add_argument("root")
    parser.add_argument("port", type=int)
    parser.add_argument("delay", type=float)
    parser.add_argument("--flaky", type=int, default=0, metavar="N")
    parser.add_argument("--real-pages", metavar="JPEG")
    args = parser.parse_args()
    if args.real_pages:
        site = RealPages(args.root, args.port, args.real_pages)
    else:
        site = StaticSite(args.root, args.flaky)
    asyncio.run(main(site, args.port, args.delay))
