"""S7, the real pages over a real round trip: a server host and a client
host, each a network namespace of the bench's own, joined by one link that
vde2 delays (vde_switch on the server's tap, wirefilter between the switch
and the client's tap), since this kernel has no netem. The hosts have one
small subnet between them and no route anywhere else: nothing can leave.

nginx on the server host serves the corpus's pages, rewritten for each
transport's origin, over plain HTTP/1.1, HTTPS with HTTP/1.1 only and HTTPS
with HTTP/2, every picture address answered with one small JPEG, and S3's
site over HTTPS with HTTP/2. Its certificate is signed by a CA made for the
run, trusted only where the tools run: libcurl's bundle is bind-mounted in a
mount namespace of the run's own, the browser reads the NSS database of the
bench's HOME, wget and wget2 are given the CA. Every tool's proxy is a
refuser on the client's loopback (502 to anything), its resolver one that
answers REFUSED; both keep count.

Needs root, for the namespaces. Everything made is undone at the end, on an
error or Ctrl-C too."""

import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import time

from urllib.parse import urlsplit

import realpages
import servers
import tools

SERVER_IP = "10.77.7.1"
CLIENT_IP = "10.77.7.2"
PREFIX_LENGTH = 30
PROXY_PORT = 3128
DNS_PORT = 53
PING_INTERVAL = 0.2
NAME_PREFIX = "tessavo-s7-"

# key: (title, scheme, port, nginx's listen options)
TRANSPORTS = {
    "http": ("plain HTTP/1.1", "http", 8080, ""),
    "https1": ("HTTPS, HTTP/1.1 only", "https", 8443, " ssl"),
    "https2": ("HTTPS with HTTP/2", "https", 9443, " ssl http2"),
}
S3_PORT = 9444

SERVER_HTTP = """\
    # When, which connection and its how-manieth request, the versions of
    # HTTP and TLS, for which page and who asked: connections and versions
    # per tool, and the browser's requests apart from the pictures', page by page.
    log_format s7 '$msec $server_port $connection $connection_requests $server_protocol $ssl_protocol $status '
                  '$request_time $request_uri "$http_referer" "$http_user_agent"';
    access_log {prefix}/access.log s7;
    sendfile on;
    tcp_nopush on;
    tcp_nodelay on;
    keepalive_timeout 60s;
    keepalive_requests 100000;
    etag off;
    ssl_certificate {tls}/server.crt;
    ssl_certificate_key {tls}/server.key;
    ssl_protocols TLSv1.2 TLSv1.3;
    ssl_session_cache shared:s7:4m;
    # Any address that ends in jpg or jpeg, its query included, is a picture.
    map $request_uri $picture {{
        "~*jpe?g$" 1;
        default 0;
    }}
{servers}"""

PAGES_SERVER = """\
    server {{
        listen {ip}:{port}{options};
        root {root};
        location / {{
            if ($picture) {{
                rewrite ^ /__picture last;
            }}
        }}
        location = /__picture {{
            internal;
            default_type image/jpeg;
            alias {jpeg};
        }}
    }}
"""

SITE_SERVER = """\
    server {{
        listen {ip}:{port} ssl http2;
        root {root};
    }}
"""

LOG_LINE = re.compile(r'(\S+) (\d+) (\d+) (\d+) (\S+) (\S+) (\d+) (\S+) (\S+) "(.*?)" "(.*)"$')


def run(command):
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if done.returncode != 0:
        raise RuntimeError("%s failed: %s" % (" ".join(command), done.stdout.strip()))
    return done.stdout


def alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except ProcessLookupError:
        return False
    except PermissionError:
        return True


def namespaces():
    listed = subprocess.run(["ip", "netns", "list"], stdout=subprocess.PIPE, text=True).stdout
    return [line.split()[0] for line in listed.splitlines() if line.strip()]


def remove_namespace(name):
    """Ends what still runs in it, then deletes it (its taps go with it)."""
    pids = subprocess.run(["ip", "netns", "pids", name], stdout=subprocess.PIPE, text=True).stdout.split()
    for pid in pids:
        try:
            os.kill(int(pid), signal.SIGKILL)
        except ProcessLookupError:
            pass
    subprocess.run(["ip", "netns", "delete", name], stderr=subprocess.DEVNULL)


def remove_stale(log):
    """Namespaces an earlier bench left when it was killed outright: only
    those whose bench process is gone."""
    for name in namespaces():
        match = re.fullmatch(re.escape(NAME_PREFIX) + r"(\d+)-(srv|cli)", name)
        if match and not alive(int(match.group(1))):
            log("Removing %s, left by an earlier bench" % name)
            remove_namespace(name)


def mac_of(namespace, device):
    shown = run(["ip", "-n", namespace, "-o", "link", "show", device])
    return re.search(r"link/ether (\S+)", shown).group(1)


def make_tls(folder, home):
    """A CA of the run's own, a certificate for the server's address, the
    system's bundle with the CA, and the CA in the NSS database of home."""
    os.makedirs(folder, exist_ok=True)
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run(["openssl", "req", "-x509"] + ec + ["-keyout", folder + "/ca.key", "-out", folder + "/ca.crt",
        "-days", "2", "-subj", "/CN=Tessavo bench CA", "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign"])
    run(["openssl", "req"] + ec + ["-keyout", folder + "/server.key", "-out", folder + "/server.csr",
        "-subj", "/CN=" + SERVER_IP])
    with open(folder + "/server.ext", "w") as f:
        f.write("subjectAltName=IP:%s\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n"
                "keyUsage=critical,digitalSignature\n" % SERVER_IP)
    run(["openssl", "x509", "-req", "-in", folder + "/server.csr", "-CA", folder + "/ca.crt",
         "-CAkey", folder + "/ca.key", "-CAcreateserial", "-out", folder + "/server.crt", "-days", "2",
         "-extfile", folder + "/server.ext"])
    with open(folder + "/bundle.crt", "wb") as bundle:
        with open("/etc/ssl/certs/ca-certificates.crt", "rb") as system:
            bundle.write(system.read())
        with open(folder + "/ca.crt", "rb") as ca:
            bundle.write(b"\n" + ca.read())
    nssdb = os.path.join(home, ".pki", "nssdb")
    os.makedirs(nssdb, exist_ok=True)
    run(["certutil", "-N", "-d", "sql:" + nssdb, "--empty-password"])
    run(["certutil", "-A", "-d", "sql:" + nssdb, "-n", "Tessavo bench CA", "-t", "C,,", "-i", folder + "/ca.crt"])


class Network:
    """The two hosts, the delayed link, the server and the refuser; a
    context manager that undoes all of it."""

    def __init__(self, folder, one_way_ms, log):
        self.folder = folder
        self.one_way_ms = one_way_ms
        self.log = log
        self.server_ns = "%s%d-srv" % (NAME_PREFIX, os.getpid())
        self.client_ns = "%s%d-cli" % (NAME_PREFIX, os.getpid())
        self.processes = []   # (name, Popen), stopped last first
        self.home = os.path.join(folder, "home")
        self.tls = os.path.join(folder, "tls")
        self.refusals = os.path.join(folder, "refused.log")
        self.access_log = os.path.join(folder, "nginx", "access.log")

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *_):
        self.stop()

    def start(self):
        remove_stale(self.log)
        os.makedirs(self.home, exist_ok=True)
        make_tls(self.tls, self.home)
        with open(os.path.join(self.folder, "resolv.conf"), "w") as f:
            f.write("nameserver 127.0.0.1\noptions timeout:1 attempts:1\n")
        for ns, device, ip in ((self.server_ns, "s7a", SERVER_IP), (self.client_ns, "s7b", CLIENT_IP)):
            run(["ip", "netns", "add", ns])
            run(["ip", "-n", ns, "link", "set", "lo", "up"])
            run(["ip", "-n", ns, "tuntap", "add", "dev", device, "mode", "tap"])
            run(["ip", "-n", ns, "addr", "add", "%s/%d" % (ip, PREFIX_LENGTH), "dev", device])
            run(["ip", "-n", ns, "link", "set", device, "up"])
        switch = os.path.join(self.folder, "switch")
        self.spawn("vde_switch", self.in_server(["vde_switch", "--hub", "--tap", "s7a", "--sock", switch]))
        for _ in range(100):
            if os.path.exists(os.path.join(switch, "ctl")):
                break
            time.sleep(0.05)
        # wirefilter delays each direction by -d: the round trip is twice that.
        self.spawn("wirefilter", self.in_client(["wirefilter", "-v", switch + ":tap://s7b",
                                                 "-d", str(self.one_way_ms)]))
        # Static ARP both ways: no broadcast to wait for.
        run(["ip", "-n", self.server_ns, "neigh", "replace", CLIENT_IP, "lladdr", mac_of(self.client_ns, "s7b"),
             "dev", "s7a", "nud", "permanent"])
        run(["ip", "-n", self.client_ns, "neigh", "replace", SERVER_IP, "lladdr", mac_of(self.server_ns, "s7a"),
             "dev", "s7b", "nud", "permanent"])
        refuser = os.path.join(os.path.dirname(os.path.abspath(__file__)), "refuser.py")
        process = self.spawn("refuser", self.in_client([sys.executable, refuser, self.refusals,
                                                        str(PROXY_PORT), str(DNS_PORT)]), stdout=subprocess.PIPE)
        if process.stdout.readline().strip() != "listening":
            raise RuntimeError("the refuser did not start, see %s" % self.folder)
        self.log("S7 network: %s and %s, link delayed %d ms each way; idle round trip %.1f ms"
                 % (SERVER_IP, CLIENT_IP, self.one_way_ms, self.idle_round_trip()))

    def spawn(self, name, command, stdout=None):
        log = open(os.path.join(self.folder, name + ".log"), "w")
        # Its own session: Ctrl-C reaches the bench, which stops these in turn.
        # stdin stays open, since wirefilter and vde_switch end at its end.
        process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=stdout or log, stderr=log,
                                   start_new_session=True, text=True)
        self.processes.append((name, process))
        return process

    def stop(self):
        for name, process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        self.processes.clear()
        for ns in (self.client_ns, self.server_ns):
            if ns in namespaces():
                remove_namespace(ns)

    def in_server(self, command):
        return ["ip", "netns", "exec", self.server_ns] + command

    def in_client(self, command):
        return ["ip", "netns", "exec", self.client_ns] + command

    def wrap(self):
        """What a tool runs through: the client host, in a mount namespace of
        its own where the system's CA bundle holds the run's CA too and the
        resolver is the refuser."""
        script = ('mount --bind "$1" /etc/ssl/certs/ca-certificates.crt && mount --bind "$2" /etc/resolv.conf'
                  ' && shift 2 && exec "$@"')
        return self.in_client(["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh",
                               os.path.join(self.tls, "bundle.crt"), os.path.join(self.folder, "resolv.conf")])

    def env(self):
        proxy = "http://127.0.0.1:%d/" % PROXY_PORT
        return {"HOME": self.home, "http_proxy": proxy, "https_proxy": proxy, "no_proxy": SERVER_IP}

    def start_nginx(self, blocks):
        prefix = os.path.join(self.folder, "nginx")
        os.makedirs(prefix, exist_ok=True)
        conf = os.path.join(prefix, "nginx.conf")
        with open(conf, "w") as f:
            http = SERVER_HTTP.format(prefix=prefix, tls=self.tls, servers="".join(blocks))
            f.write(servers.nginx_conf(prefix, http, workers=2, connections=1024))
        self.spawn("nginx", self.in_server(["nginx", "-p", prefix, "-c", conf, "-e",
                                            os.path.join(prefix, "error.log")]))

    def check_origin(self, url):
        """One request as the tools make it, through the refuser's settings:
        the link, the certificate and the server all work."""
        deadline = time.monotonic() + 15
        while True:
            done = subprocess.run(self.wrap() + ["curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}", url],
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                  env=tools.clean_env(self.env()))
            if done.stdout.strip() == "200":
                return
            if time.monotonic() > deadline:
                raise RuntimeError("%s answers %s" % (url, done.stdout.strip()))
            time.sleep(0.2)

    def idle_round_trip(self, count=10):
        done = subprocess.run(self.in_client(["ping", "-n", "-q", "-c", str(count), "-i", str(PING_INTERVAL),
                                              SERVER_IP]), stdout=subprocess.PIPE, text=True)
        match = re.search(r"= [\d.]+/([\d.]+)/", done.stdout)
        if not match:
            raise RuntimeError("no round trip over the link: %s" % done.stdout)
        return float(match.group(1))


class Probe:
    """Around each run: the round trip by ping while it runs, and what the
    server's log and the refuser's got from it."""

    def __init__(self, network):
        self.network = network
        self.ping = None
        self.log_at = 0
        self.refused_at = 0
        self.refused = []

    def start(self):
        self.log_at = size_of(self.network.access_log)
        self.refused_at = size_of(self.network.refusals)
        self.ping = subprocess.Popen(self.network.in_client(["ping", "-n", "-i", str(PING_INTERVAL),
                                                             SERVER_IP]),
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)

    def stop(self, result):
        self.ping.send_signal(signal.SIGINT)
        pinged, _ = self.ping.communicate(timeout=10)
        times = [float(t) for t in re.findall(r"time=([\d.]+) ms", pinged)]
        if times:
            result["rtt_ms"] = statistics.median(times)
            result["rtt_high_ms"] = sorted(times)[int(0.9 * (len(times) - 1))]
        # nginx logs a request once it is sent: give the last ones a moment.
        time.sleep(0.3)
        result.update(account(read_from(self.network.access_log, self.log_at)))
        self.refused = read_from(self.network.refusals, self.refused_at)
        result["escaped"] = list(self.refused)
        result["refused_proxy"] = len([r for r in self.refused if r.startswith("proxy ")])
        result["refused_dns"] = len([r for r in self.refused if r.startswith("dns ")])


def size_of(path):
    return os.path.getsize(path) if os.path.exists(path) else 0


def read_from(path, offset):
    if not os.path.exists(path):
        return []
    with open(path, errors="replace") as f:
        f.seek(offset)
        return f.read().splitlines()


def who(agent):
    """Who asked, by the User-Agent: the browser (pages, scripts, styles) or
    Tessavo's own client (pictures), or a peer."""
    if "Chrome" in agent:
        return "browser"
    if "Indy" in agent:
        return "pictures"
    return "tool"


def account(lines):
    """Connections, versions and requests of one run, from the access log;
    and how long the browser took over each page's own requests: from the
    start of the request for the page to the end of the last one it made
    (by Referer), where it made any."""
    connections = {}   # (port, connection) -> (protocol, who)
    requests = {"browser": {"page": 0, "picture": 0, "other": 0}, "pictures": {}, "tool": {}}
    page_start, page_end = {}, {}
    pages_end = None
    for line in lines:
        match = LOG_LINE.match(line)
        if not match:
            continue
        at, port, connection, _, protocol, tls, status, took, uri, referer, agent = match.groups()
        end, source = float(at), who(agent)
        version = protocol if tls == "-" else "%s %s" % (protocol, tls)
        connections.setdefault((port, connection), (version, source))
        kind = ("picture" if realpages.is_listed_jpeg(uri) else "page" if uri.endswith(".html") and status == "200"
                else "other")
        bucket = requests[source]
        bucket[kind] = bucket.get(kind, 0) + 1
        if source != "browser":
            continue
        if kind == "page":
            page_start[uri] = min(page_start.get(uri, end), end - float(took))
            pages_end = max(pages_end or end, end)
        else:
            page = urlsplit(referer).path
            page_end[page] = max(page_end.get(page, end), end)
    protocols, by_source = {}, {}
    for protocol, source in connections.values():
        protocols[protocol] = protocols.get(protocol, 0) + 1
        by_source[source] = by_source.get(source, 0) + 1
    # Only pages that asked for anything of their own.
    loads = sorted(page_end[p] - page_start[p] for p in page_start if p in page_end)
    return dict(connections=len(connections), protocols=protocols,
                browser_connections=by_source.get("browser", 0),
                picture_connections=by_source.get("pictures", 0),
                browser_requests=requests["browser"],
                # From the start of the first page's request to the end of the last's.
                pages_span=pages_end - min(page_start.values()) if page_start else None,
                page_load_ms=1000 * statistics.median(loads) if loads else None,
                page_load_high_ms=1000 * loads[int(0.9 * (len(loads) - 1))] if loads else None,
                requests=sum(sum(b.values()) for b in requests.values()))


def picture_curl(version, streams, wrap, env):
    """curl --parallel on exactly the picture addresses over one HTTP version:
    the floor for a client that loads no pages."""
    return tools.Curl(options=["-g", "--parallel", "--parallel-max", str(streams),
                               "--http1.1" if version == "1.1" else "--http2"],
                      label="curl --parallel, HTTP/%s, %d at once" % (version, streams), env=env, wrap=wrap)


class Pages(realpages.RealPagesJob):
    """The corpus over one transport of the link."""

    def __init__(self, key, origin, jpeg, folder, probe):
        self.name = "s7-" + key
        self.title = TRANSPORTS[key][0]
        self.probe = probe
        super().__init__(origin, jpeg, folder)

    @property
    def picture_urls(self):
        return sorted(self.expected or ())

    @staticmethod
    def picture_name(i):
        return "%05d.jpg" % i

    def before_run(self):
        self.probe.start()

    def after_run(self, result):
        self.probe.stop(result)

    def escapes(self):
        return list(self.probe.refused)

    def check(self, tool, result, out):
        if not isinstance(tool, tools.Curl):
            super().check(tool, result, out)
            return
        result["escaped"] = self.escapes()
        files = realpages.files_under(out)
        result.update(saved=len([f for f in files.values() if realpages.same_bytes(f, self.jpeg)]),
                      asked=len(self.picture_urls))


def peers(transport, wanted, wrap, env, ca):
    """The tools beside Tessavo on one transport of the real pages."""
    ca_option = ["--ca-certificate=" + ca] if TRANSPORTS[transport][1] == "https" else []
    chosen = []
    if "wget2" in wanted:
        chosen.append(tools.Wget2(ca_option, layout=tools.KEPT_TO_HOST, env=env, wrap=wrap))
    if "wget2-h1" in wanted and transport == "https2":
        chosen.append(tools.Wget2(ca_option + ["--no-http2"], layout=tools.KEPT_TO_HOST, env=env, wrap=wrap,
                                  label="wget2 --no-http2"))
    if "wget" in wanted:
        chosen.append(tools.Wget(ca_option, layout=tools.KEPT_TO_HOST, env=env, wrap=wrap))
    if "curl" in wanted:
        chosen.append(picture_curl("1.1", 6, wrap, env))
        if transport == "https2":
            chosen += [picture_curl("2", 6, wrap, env), picture_curl("2", 50, wrap, env)]
    return chosen


def summarize(job, label, runs):
    row = realpages.summarize(job, label, runs)
    good = [r for r in runs if "error" not in r]
    if row["asked"] is None and row["saved"] is not None:
        row["asked"] = len(job.expected)
    for key in ("rtt_ms", "rtt_high_ms", "connections", "browser_connections", "picture_connections", "requests",
                "refused_proxy", "refused_dns", "load", "page_load_ms", "page_load_high_ms", "pages_span"):
        row[key] = realpages.median(good, key)
    # The versions of the run whose connections are the median's, so the two agree.
    typical = min(good, key=lambda r: abs(r["connections"] - row["connections"])) if good else {}
    row["protocols"] = typical.get("protocols", {})
    kinds = sorted({k for r in good for k in r.get("browser_requests", {})})
    row["browser_requests"] = {k: statistics.median([r["browser_requests"].get(k, 0) for r in good])
                               for k in kinds}
    row["refused_examples"] = sorted({e for r in good for e in r.get("escaped", [])})[:3]
    return row


def connections_text(row):
    if not row.get("protocols"):
        return "-"
    text = "%d (%s)" % (row["connections"], "; ".join("%s: %d" % (p, n) for p, n in sorted(row["protocols"].items())))
    if row.get("picture_connections"):
        text += ", browser %d, pictures %d" % (row["browser_connections"], row["picture_connections"])
    return text


def table(title, rows_by_transport):
    """One table for all transports: each tool's medians, its connections,
    the round trip while it ran, and Tessavo's time over the tool's."""
    lines = [title, "",
             "| transport | tool | seconds | saved / asked | connections (by version; Tessavo's by client)"
             " | round trip while it ran, median (90th percentile) | refused: proxy, DNS | Tessavo / tool |",
             "|---|---|---:|---:|---|---:|---:|---:|"]
    for transport, rows in rows_by_transport:
        tessavo = rows[0]
        for r in rows:
            if r["seconds"] is None:
                lines.append("| %s | %s | not counted: %s | | | | | |" % (transport, r["tool"], r["errors"][0]))
                continue
            saved = "%d / %d" % (r["saved"], r["asked"])
            if r["good"] < r["runs"]:
                saved += " (%d of %d runs not counted)" % (r["runs"] - r["good"], r["runs"])
            ratio = ("%.2f×" % (tessavo["seconds"] / r["seconds"])
                     if r is not tessavo and tessavo["seconds"] else "")
            rtt = "%.1f ms (%.1f)" % (r["rtt_ms"], r["rtt_high_ms"]) if r.get("rtt_ms") else "-"
            lines.append("| %s | %s | %.2f | %s | %s | %s | %d, %d | %s |"
                         % (transport, r["tool"], r["seconds"], saved, connections_text(r), rtt,
                            r["refused_proxy"] or 0, r["refused_dns"] or 0, ratio))
    return "\n".join(lines)


def ratios(rows_by_transport):
    """Each build of Tessavo over each peer, per transport: seconds over seconds."""
    lines = ["| transport | build | Tessavo / each tool |", "|---|---|---|"]
    for transport, rows in rows_by_transport:
        builds = [r for r in rows if r.get("page_seconds") is not None]
        others = [r for r in rows if r.get("page_seconds") is None and r.get("seconds")]
        for b in builds:
            if b.get("seconds"):
                lines.append("| %s | %s | %s |" % (transport, b["tool"], ", ".join(
                    "%s %.2f×" % (o["tool"], b["seconds"] / o["seconds"]) for o in others)))
    return "\n".join(lines)


def phases(rows_by_transport):
    """Where Tessavo's time goes on the link: its pages in the browser
    against its pictures, and what the browser asked the server for."""
    lines = ["| transport | build | seconds | pages | pictures | the browser asked for pages over | its"
             " connections | its requests: pages, other (scripts, styles, ...) | a page's own requests, first to"
             " last: median (90th percentile) |",
             "|---|---|---:|---:|---:|---:|---:|---|---|"]
    for transport, rows in rows_by_transport:
        for r in rows:
            if r.get("page_seconds") is None:
                continue
            asked = r.get("browser_requests", {})
            load = ("%.0f ms (%.0f), %.1f round trips" % (r["page_load_ms"], r["page_load_high_ms"],
                                                           r["page_load_ms"] / r["rtt_ms"])
                    if r.get("page_load_ms") is not None and r.get("rtt_ms") else "-")
            span = "%.2f s" % r["pages_span"] if r.get("pages_span") is not None else "-"
            lines.append("| %s | %s | %.2f | %.2f | %.2f | %s | %d | %d, %d | %s |"
                         % (transport, r["tool"], r["seconds"], r["page_seconds"], r["picture_seconds"], span,
                            r["browser_connections"] or 0, asked.get("page", 0), asked.get("other", 0), load))
    refused = [(t, r) for t, rows in rows_by_transport for r in rows if r.get("refused_examples")]
    for transport, r in refused:
        lines.append("- %s, %s: refused %s" % (transport, r["tool"], ", ".join(r["refused_examples"])))
    return "\n".join(lines)


def write_pages(folder, origin):
    """The corpus's pages with every absolute address moved to origin."""
    os.makedirs(folder, exist_ok=True)
    for name in realpages.page_names():
        with open(os.path.join(realpages.CORPUS, name), "rb") as f:
            markup = realpages.rewrite(f.read(), origin.encode())[0]
        with open(os.path.join(folder, name), "wb") as f:
            f.write(markup)


def origin_of(key):
    _, scheme, port, _ = TRANSPORTS[key]
    return "%s://%s:%d" % (scheme, SERVER_IP, port)


def serve(network, jpeg, site):
    """nginx on the server host with every transport's pages and S3's site."""
    blocks = []
    for key, (_, _, port, options) in TRANSPORTS.items():
        root = os.path.join(network.folder, "pages-" + key)
        write_pages(root, origin_of(key))
        blocks.append(PAGES_SERVER.format(ip=SERVER_IP, port=port, options=options, root=root, jpeg=jpeg))
    if site:
        blocks.append(SITE_SERVER.format(ip=SERVER_IP, port=S3_PORT, root=site))
    network.start_nginx(blocks)
    first = realpages.page_names()[0]
    for key in TRANSPORTS:
        network.check_origin("%s/%s" % (origin_of(key), first))


def can_run(log):
    if os.geteuid() != 0:
        log("S7 left out: it needs root, for its network namespaces (run the bench as root)")
        return False
    missing = [t for t in ("vde_switch", "wirefilter", "nginx", "certutil", "ping", "openssl", "unshare")
               if not shutil.which(t, path=os.environ.get("PATH", "") + ":/usr/sbin")]
    if missing:
        log("S7 left out: %s missing (bench/run.sh installs them)" % ", ".join(missing))
        return False
    if not os.path.isdir(realpages.CORPUS):
        log("S7 left out: no real pages in %s" % realpages.CORPUS)
        return False
    return True
