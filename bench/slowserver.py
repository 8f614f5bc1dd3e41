"""A static file server on the loopback address that holds every response
back by a fixed delay: what nginx cannot be told to do. HTTP/1.1 with
kept-alive connections, GET and HEAD only.

    python3 slowserver.py ROOT PORT DELAY_SECONDS"""

import asyncio
import mimetypes
import os
import sys
from urllib.parse import unquote, urlsplit

REASONS = {200: "OK", 400: "Bad Request", 404: "Not Found", 405: "Method Not Allowed"}


def resolve(root, target):
    path = os.path.normpath(unquote(urlsplit(target).path)).lstrip("/")
    full = os.path.join(root, path)
    if os.path.isdir(full):
        full = os.path.join(full, "index.html")
    inside = os.path.realpath(full).startswith(os.path.realpath(root) + os.sep)
    return full if inside and os.path.isfile(full) else None


async def serve(reader, writer, root, delay):
    try:
        while True:
            request = await reader.readuntil(b"\r\n\r\n")
            lines = request.decode("latin-1").split("\r\n")
            parts = lines[0].split()
            headers = {k.strip().lower(): v.strip() for k, _, v in (l.partition(":") for l in lines[1:] if l)}
            keep_alive = (len(parts) == 3 and parts[2] == "HTTP/1.1"
                          and headers.get("connection", "").lower() != "close")

            body, status, kind = b"", 400, "text/plain"
            if len(parts) == 3 and parts[0] not in ("GET", "HEAD"):
                status = 405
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
            head = ("HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %d\r\nConnection: %s\r\n\r\n"
                    % (status, REASONS[status], kind, len(body), "keep-alive" if keep_alive else "close"))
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


async def main(root, port, delay):
    server = await asyncio.start_server(lambda r, w: serve(r, w, root, delay), "127.0.0.1", port)
    print("listening", flush=True)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    mimetypes.add_type("image/jpeg", ".JPG")
    mimetypes.add_type("image/jpeg", ".JPEG")
    asyncio.run(main(sys.argv[1], int(sys.argv[2]), float(sys.argv[3])))
