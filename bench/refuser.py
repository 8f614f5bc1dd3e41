"""What the real-network bench names as every tool's proxy and resolver, on
the loopback address of the client's network namespace: a proxy that
answers 502 to anything, CONNECT too, and forwards nothing; a DNS server
that answers REFUSED to every question. Each refusal is one line of the log
("proxy METHOD TARGET" or "dns NAME"), so the bench counts what escaped.

    python3 refuser.py LOG PROXY_PORT DNS_PORT"""

import asyncio
import sys


class Refusals:
    def __init__(self, path):
        self.log = open(path, "a", buffering=1)

    def note(self, kind, what):
        self.log.write("%s %s\n" % (kind, what.replace("\n", " ")))


async def refuse_proxy(reader, writer, refusals):
    try:
        while True:
            head = await reader.readuntil(b"\r\n\r\n")
            line = head.split(b"\r\n", 1)[0].decode("latin-1")
            method, _, rest = line.partition(" ")
            refusals.note("proxy", "%s %s" % (method, rest.rsplit(" ", 1)[0]))
            writer.write(b"HTTP/1.1 502 Bad Gateway\r\nContent-Type: text/plain\r\nContent-Length: 12\r\n"
                         b"Connection: close\r\n\r\nnot from here")
            await writer.drain()
            # A body the client sends is never read: the connection ends here.
            break
    except (asyncio.IncompleteReadError, asyncio.LimitOverrunError, ConnectionError):
        pass
    finally:
        writer.close()


def question(packet):
    """The first question's name, and where that question ends."""
    labels, at = [], 12
    while at < len(packet) and packet[at] and len(labels) < 128:
        size = packet[at]
        labels.append(packet[at + 1:at + 1 + size].decode("latin-1"))
        at += 1 + size
    return ".".join(labels) or ".", at + 5


def refused(packet):
    """The question sent back with RCODE 5 (REFUSED), nothing else."""
    name, end = question(packet)
    if len(packet) < 12 or end > len(packet):
        return None, name
    flags = 0x8000 | (packet[2] & 0x79) << 8 | 5   # a response, the same opcode and RD, REFUSED
    return packet[:2] + flags.to_bytes(2, "big") + b"\0\1\0\0\0\0\0\0" + packet[12:end], name


class RefuseDns(asyncio.DatagramProtocol):
    def __init__(self, refusals):
        self.refusals = refusals

    def connection_made(self, transport):
        self.transport = transport

    def datagram_received(self, packet, peer):
        answer, name = refused(packet)
        if answer:
            self.refusals.note("dns", name)
            self.transport.sendto(answer, peer)


async def refuse_dns_tcp(reader, writer, refusals):
    try:
        while True:
            size = int.from_bytes(await reader.readexactly(2), "big")
            packet = await reader.readexactly(size)
            answer, name = refused(packet)
            if not answer:
                break
            refusals.note("dns", name)
            writer.write(len(answer).to_bytes(2, "big") + answer)
            await writer.drain()
    except (asyncio.IncompleteReadError, ConnectionError):
        pass
    finally:
        writer.close()


async def main(log, proxy_port, dns_port):
    refusals = Refusals(log)
    loop = asyncio.get_running_loop()
    proxy = await asyncio.start_server(lambda r, w: refuse_proxy(r, w, refusals), "127.0.0.1", proxy_port)
    dns_tcp = await asyncio.start_server(lambda r, w: refuse_dns_tcp(r, w, refusals), "127.0.0.1", dns_port)
    await loop.create_datagram_endpoint(lambda: RefuseDns(refusals), local_addr=("127.0.0.1", dns_port))
    print("listening", flush=True)
    async with proxy, dns_tcp:
        await asyncio.gather(proxy.serve_forever(), dns_tcp.serve_forever())


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1], int(sys.argv[2]), int(sys.argv[3])))
