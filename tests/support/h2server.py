#!/usr/bin/python3
"""A loopback HTTPS server for tests, speaking HTTP/2 (or HTTP/1.1 alone).

Serves the files of --root by their name ("/a.jpg" is ROOT/a.jpg, 404 for any
other), and writes what happens as one JSON object a line on stdout, flushed:
  {"event": "listening", "port": P}
  {"event": "connection", "connection": N, "protocol": "h2" | "http/1.1",
   "resumed": whether its TLS session was resumed}
  {"event": "request", "connection": N, "stream": S, "path": "/a.jpg",
   "headers": [[name, value], ...], "open": K}      K: requests of its
                                                     connection then unanswered
  {"event": "reset" | "refused" | "downgraded" | "goaway", "connection": N, "stream": S}
  {"event": "broken", "connection": N}
  {"event": "closed", "connection": N}
  {"event": "error", "connection": N, "what": "..."}
so a test can count connections and streams, and read each request's headers
in the order they came. Faults are asked for on the command line.
"""

import argparse
import asyncio
import json
import os
import ssl
import sys

import h2.config
import h2.connection
import h2.events
import h2.exceptions
import h2.settings
from h2.errors import ErrorCodes
from hyperframe.frame import GoAwayFrame

options = None
connections = 0


def say(**event):
    sys.stdout.write(json.dumps(event) + "\n")
    sys.stdout.flush()


answered_once = set()   # the paths --answer-once has answered
reset_done = False      # --reset has reset its stream


# The status and body for a path: its file, or what --answer-once says the
# first time.
def response_to(path):
    for rule in options.answer_once:
        target, status = rule.rsplit("=", 1)
        if target == path and target not in answered_once:
            answered_once.add(target)
            return int(status), b""
    body = body_of(path)
    return (200, body) if body is not None else (404, b"not here")


def body_of(path):
    name = os.path.basename(path.split("?", 1)[0])
    full = os.path.join(options.root, name)
    if not name or not os.path.isfile(full):
        return None
    with open(full, "rb") as f:
        return f.read()


class Http2:
    def __init__(self, number, reader, writer):
        self.number = number
        self.reader = reader
        self.writer = writer
        config = h2.config.H2Configuration(client_side=False, header_encoding="utf-8")
        self.conn = h2.connection.H2Connection(config=config)
        self.open = set()          # streams asked and not yet answered
        self.window = asyncio.Event()
        self.requests = 0
        self.last_stream = None    # after a GOAWAY: the last stream answered

    def flush(self):
        data = self.conn.data_to_send()
        if data:
            self.writer.write(data)

    async def run(self):
        if options.max_streams:
            # Announced in the first SETTINGS; streams over it are refused
            # here, as a server does with those a client sent before it had
            # read them, rather than by the library, which ends the connection.
            self.conn.local_settings = h2.settings.Settings(
                client=False,
                initial_values={h2.settings.SettingCodes.MAX_CONCURRENT_STREAMS: options.max_streams})
        self.conn.initiate_connection()
        if options.max_streams:
            self.conn.local_settings = h2.settings.Settings(client=False)
        self.flush()
        try:
            while True:
                data = await self.reader.read(65536)
                if not data:
                    break
                try:
                    events = self.conn.receive_data(data)
                except h2.exceptions.ProtocolError as e:
                    say(event="error", connection=self.number, what=repr(e))
                    self.flush()
                    break
                for event in events:
                    self.handle(event)
                self.flush()
        except (ConnectionError, ssl.SSLError):
            pass
        finally:
            self.writer.close()
            say(event="closed", connection=self.number)

    def handle(self, event):
        if isinstance(event, h2.events.RequestReceived):
            self.request(event.stream_id, event.headers)
        elif isinstance(event, (h2.events.WindowUpdated, h2.events.RemoteSettingsChanged)):
            self.window.set()
        elif isinstance(event, h2.events.StreamReset):
            self.open.discard(event.stream_id)

    def request(self, stream, headers):
        path = dict(headers).get(":path", "")
        if self.last_stream is not None and stream > self.last_stream:
            return   # refused by the GOAWAY: the client asks again elsewhere
        if options.max_streams and len(self.open) >= options.max_streams:
            self.conn.reset_stream(stream, error_code=ErrorCodes.REFUSED_STREAM)
            say(event="refused", connection=self.number, stream=stream)
            return
        self.requests += 1
        self.open.add(stream)
        say(event="request", connection=self.number, stream=stream, path=path,
            headers=[list(h) for h in headers], open=len(self.open))
        global reset_done
        if options.http1_required:
            self.reset(stream, ErrorCodes.HTTP_1_1_REQUIRED, "downgraded")
            return
        if options.reset == path and not reset_done:
            reset_done = True
            self.reset(stream, ErrorCodes.INTERNAL_ERROR, "reset")
            return
        if options.goaway_after and self.number == 1 and self.requests == options.goaway_after:
            # This request and any later one are not answered: the client
            # learns it from the last stream named.
            self.open.discard(stream)
            self.last_stream = stream - 2
            self.writer.write(GoAwayFrame(stream_id=0, last_stream_id=self.last_stream, error_code=0).serialize())
            say(event="goaway", connection=self.number, stream=self.last_stream)
            self.close_when_answered()
            return
        asyncio.get_running_loop().create_task(self.answer(stream, path))

    def reset(self, stream, code, name):
        self.open.discard(stream)
        self.conn.reset_stream(stream, error_code=code)
        say(event=name, connection=self.number, stream=stream)

    def close_when_answered(self):
        if self.last_stream is not None and not self.open:
            self.flush()
            self.writer.close()

    async def answer(self, stream, path):
        if options.delay_ms:
            await asyncio.sleep(options.delay_ms / 1000)
        status, body = response_to(path)
        try:
            self.conn.send_headers(stream, [(":status", str(status)),
                                            ("content-type", "image/jpeg" if status == 200 else "text/plain"),
                                            ("content-length", str(len(body)))],
                                   end_stream=not body)
            while body:
                window = min(self.conn.local_flow_control_window(stream), self.conn.max_outbound_frame_size)
                if window <= 0:
                    self.flush()
                    self.window.clear()
                    await self.window.wait()
                    continue
                piece, body = body[:window], body[window:]
                self.conn.send_data(stream, piece, end_stream=not body)
        except (h2.exceptions.StreamClosedError, h2.exceptions.ProtocolError):
            pass
        self.open.discard(stream)
        self.flush()
        self.close_when_answered()


async def http1(number, reader, writer):
    open_requests = 0
    try:
        while True:
            try:
                head = await reader.readuntil(b"\r\n\r\n")
            except (asyncio.IncompleteReadError, asyncio.LimitOverrunError):
                break
            lines = head.decode("latin-1").split("\r\n")
            target = lines[0].split(" ")[1] if len(lines[0].split(" ")) > 1 else ""
            headers = []
            for line in lines[1:]:
                if ":" in line:
                    name, value = line.split(":", 1)
                    headers.append([name, value.strip()])
            open_requests += 1
            say(event="request", connection=number, stream=0, path=target, headers=headers, open=open_requests)
            if options.delay_ms:
                await asyncio.sleep(options.delay_ms / 1000)
            status, body = response_to(target)
            writer.write(b"HTTP/1.1 %d -\r\nContent-Type: image/jpeg\r\nContent-Length: " % status
                         + str(len(body)).encode() + b"\r\n\r\n" + body)
            await writer.drain()
            open_requests -= 1
    except (ConnectionError, ssl.SSLError):
        pass
    finally:
        writer.close()
        say(event="closed", connection=number)


async def serve(reader, writer):
    global connections
    connections += 1
    number = connections
    tls = writer.get_extra_info("ssl_object")
    protocol = (tls.selected_alpn_protocol() if tls else None) or "http/1.1"
    say(event="connection", connection=number, protocol=protocol, resumed=bool(tls and tls.session_reused))
    if protocol == "h2" and options.h2_broken:
        # Chose HTTP/2, then speaks something else.
        writer.write(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n")
        writer.close()
        say(event="broken", connection=number)
        return
    if protocol == "h2":
        await Http2(number, reader, writer).run()
    else:
        await http1(number, reader, writer)



async def main():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(options.cert, options.key)
    context.set_alpn_protocols(["http/1.1"] if options.http1_only else ["h2", "http/1.1"])
    server = await asyncio.start_server(serve, "127.0.0.1", 0, ssl=context)
    say(event="listening", port=server.sockets[0].getsockname()[1])
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--http1-only", action="store_true", help="offer only http/1.1 by ALPN")
    parser.add_argument("--http1-required", action="store_true",
                        help="take h2 by ALPN, then refuse every stream with HTTP_1_1_REQUIRED")
    parser.add_argument("--h2-broken", action="store_true",
                        help="take h2 by ALPN, then answer in something else and close")
    parser.add_argument("--max-streams", type=int, default=0, help="SETTINGS_MAX_CONCURRENT_STREAMS")
    parser.add_argument("--reset", default="", help="reset the first stream that asks for this path")
    parser.add_argument("--goaway-after", type=int, default=0,
                        help="on the first connection, a GOAWAY when this many requests have come")
    parser.add_argument("--answer-once", action="append", default=[],
                        help="PATH=STATUS: the first request for PATH gets that status")
    parser.add_argument("--delay-ms", type=int, default=0, help="wait this long before each answer")
    options = parser.parse_args()
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        pass
