"""A static file server on the loopback address that holds every response
back by a fixed delay: what nginx cannot be told to do. HTTP/1.1 with
kept-alive connections, GET and HEAD only.

With --flaky N, about one JPEG picture in N (by a hash of its path) answers
its first request with 503 and "Retry-After: 1", as a busy server does, and
the next ones as usual; GET /__reset makes every picture new again.

    python3 slowserver.py ROOT PORT DELAY_SECONDS [--flaky N]"""

import argparse
import asyncio
import mimetypes
import os
import zlib
from urllib.parse import unquote, urlsplit

REASONS = {200: "OK", 400: "Bad Request", 404: "Not Found", 405: "Method Not Allowed",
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


async def serve(reader, writer, root, delay, every, asked):
    try:
        while True:
            request = await reader.readuntil(b"\r\n\r\n")
            lines = request.decode("latin-1").split("\r\n")
            parts = lines[0].split()
            headers = {k.strip().lower(): v.strip() for k, _, v in (l.partition(":") for l in lines[1:] if l)}
            keep_alive = (len(parts) == 3 and parts[2] == "HTTP/1.1"
                          and headers.get("connection", "").lower() != "close")

            body, status, kind, extra = b"", 400, "text/plain", ""
            if len(parts) == 3 and parts[0] not in ("GET", "HEAD"):
                status = 405
            elif len(parts) == 3 and parts[1] == "/__reset":
                asked.clear()
                status, body = 200, b"new again\n"
            elif len(parts) == 3 and flaky(parts[1], every) and parts[1] not in asked:
                asked.add(parts[1])
                status, body, extra = 503, b"busy\n", "Retry-After: 1\r\n"
            elif len(parts) == 3:
                full = resolve(root, parts[1])
                if full:
                    with open(full, "rb") as f:
                        body = f.read()
                    status = 200
                    kind = mimetypes.guess_type(full)[0] or "application/octet-stream"
                else:
                    status, body = 404, b"not found\n"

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


async def main(root, port, delay, every):
    asked = set()
    server = await asyncio.start_server(lambda r, w: serve(r, w, root, delay, every, asked), "127.0.0.1", port)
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
    args = parser.parse_args()
    asyncio.run(main(args.root, args.port, args.delay, args.flaky))
