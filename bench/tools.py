"""The tools of the comparison, each run on one scenario into its own
folder: the real window through the bench driver, wget and wget2 on the
pages, and one curl process on exactly the picture addresses, one at a
time or six at once."""

import hashlib
import json
import os
import re
import subprocess
import time

# The window offscreen, quiet but for when each reveal starts and ends.
QUIET_ENV = {"QT_QPA_PLATFORM": "offscreen",
             "QT_LOGGING_RULES": "qt.qpa.*=false;tessavo.scan.debug=true;tessavo.settle.debug=true"}
REVEAL_LINE = re.compile(r"tessavo\.scan: reveal (start|end) (\S+) (\d+)")
TIMEOUT = 900   # seconds: a tool that hangs fails its run, not the bench
PROXY_VARS = ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY")


def clean_env(extra=None):
    env = {k: v for k, v in os.environ.items() if k not in PROXY_VARS}
    env.update(extra or {})
    return env


# How each tool names the file of a picture address.
def tessavo_name(url):
    return re.sub(r"[:/\\]", "", url)


def fitted_name(name, limit=255):
    """A name too long for the file system as Tessavo shortens it: its start,
    "~", 16 hex digits of its SHA-256 and its ending."""
    encoded = name.encode()
    if len(encoded) <= limit:
        return name
    digest = hashlib.sha256(encoded).hexdigest()[:16].encode()
    letters = 0
    while letters < len(encoded) and chr(encoded[-1 - letters]).isascii() and chr(encoded[-1 - letters]).isalnum():
        letters += 1
    if 1 <= letters <= 5 and letters < len(encoded) and encoded[-1 - letters:-letters] == b".":
        ending = encoded[-letters - 1:]
    elif encoded[-4:].upper() == b"JPEG":
        ending = encoded[-4:]
    elif encoded[-3:].upper() == b"JPG":
        ending = encoded[-3:]
    else:
        ending = b""
    head = limit - 1 - len(digest) - len(ending)
    if head < 1:
        return name
    while head > 0 and (encoded[head] & 0xC0) == 0x80:
        head -= 1
    return (encoded[:head] + b"~" + digest + ending).decode()


def basename(url):
    return url.rsplit("/", 1)[-1]


def timed(command, env, log):
    """Wall seconds, peak resident KiB and CPU seconds (user + system, its
    children's included; GNU time) of one command."""
    stats = log + ".time"
    start = time.perf_counter()
    with open(log, "w") as out:
        try:
            done = subprocess.run(["/usr/bin/time", "-f", "%M %U %S", "-o", stats] + command,
                                  stdout=out, stderr=subprocess.STDOUT, env=env, timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            return "timed out", None, None, None
    seconds = time.perf_counter() - start
    with open(stats) as f:
        peak, user, system = f.read().split()[-3:]
    return done.returncode, seconds, int(peak), float(user) + float(system)


def cpu_by_role(engine, ended):
    """The browser's CPU seconds by kind of process: the browser itself, its
    page processes, its GPU and network processes, and those that ended."""
    roles = {}
    for p in engine:
        role = p.get("role") or "browser"
        roles[role] = roles.get(role, 0) + p["cpuSeconds"]
    if ended:
        roles["ended"] = sum(p["cpuSeconds"] for p in ended)
    return roles


def reveals(log):
    """How many reveals the driver's log tells of, and their seconds added up."""
    started, count, seconds = {}, 0, 0.0
    with open(log, errors="replace") as f:
        for line in f:
            match = REVEAL_LINE.search(line)
            if not match:
                continue
            kind, page, at = match.group(1), match.group(2), int(match.group(3))
            if kind == "start":
                started[page] = at
            elif page in started:
                count += 1
                seconds += (at - started.pop(page)) / 1e9
    return count, seconds


class Tessavo:
    label = "Tessavo"
    name_of = staticmethod(tessavo_name)

    def __init__(self, driver, load_images=False, label=None, env=None, wrap=()):
        self.driver = driver
        self.load_images = load_images
        self.env = dict(QUIET_ENV, **(env or {}))
        self.wrap = list(wrap)   # the command it runs under: another host's namespace
        if load_images:
            self.label = "Tessavo, page images on"
        if label:
            self.label = label

    def run(self, job, out, log):
        addresses = out.rstrip("/") + ".addresses.json"
        command = self.wrap + [self.driver, job.pages_file, out + "/", "--addresses-out", addresses,
                   "--timeout", str(TIMEOUT)]
        if self.load_images:
            command.append("--load-images")
        with open(log, "w") as f:
            done = subprocess.run(command, stdout=subprocess.PIPE, stderr=f, text=True,
                                  env=clean_env(self.env))
        if done.returncode != 0:
            return dict(error="driver exit %d, see %s" % (done.returncode, log))
        report = json.loads(done.stdout.strip().splitlines()[-1])
        engine = report["engineProcesses"]
        driver = report["driver"]
        # A driver built before the sampler tells no tree.
        tree = report.get("tree", {})
        with open(addresses) as f:
            scanned = json.load(f)
        os.remove(addresses)
        reveal_count, reveal_seconds = reveals(log)
        # Every process's own CPU time and its children's that ended and
        # were waited for; what a process that ended unwaited had when last
        # sampled.
        ended = tree.get("ended", [])
        # The sampler is a thread of the driver: its CPU is the bench's, not Tessavo's.
        sampler_cpu = tree.get("cpuSeconds", 0)
        return dict(seconds=report["seconds"],
                    page_seconds=report["pageSeconds"],
                    picture_seconds=report["pictureSeconds"],
                    reveals=reveal_count, reveal_seconds=reveal_seconds,
                    peak_kib=driver["peakRssKiB"],
                    engine_kib=sum(p["peakRssKiB"] for p in engine),
                    tree_kib=tree.get("peakRssKiB"),
                    tree_pss_kib=tree.get("peakPssKiB"),
                    cpu=driver["cpuSeconds"] - sampler_cpu,
                    engine_cpu=sum(p["cpuSeconds"] for p in engine),
                    role_cpu=cpu_by_role(engine, ended),
                    total_cpu=sum(p["cpuSeconds"] + p.get("childrenCpuSeconds", 0) for p in engine + [driver])
                    - sampler_cpu,
                    sampler_cpu=sampler_cpu,
                    ended=len(ended), ended_cpu=sum(p["cpuSeconds"] for p in ended),
                    sample_ms=tree["secondsPerSample"] * 1000 if tree else None,
                    addresses=scanned)


# Every file in one folder, named as the address's last part; or, on the
# real pages, where every site's addresses are on the test host, kept to
# that host, in folders as the address's path, as any case of the suffix.
FLAT = ["-H", "-nd", "-A", "jpg,jpeg,JPG,JPEG"]
KEPT_TO_HOST = ["-x", "-nH", "--ignore-case", "-A", "jpg,jpeg"]


class Wget:
    label = "wget"
    name_of = staticmethod(basename)

    def __init__(self, options=(), layout=FLAT, env=None, wrap=(), label=None):
        self.options = list(options)
        self.layout = layout
        self.env = env
        self.wrap = list(wrap)
        if label:
            self.label = label

    def run(self, job, out, log):
        code, seconds, peak, cpu = timed(
            self.wrap + ["wget", "-nv", "-p"] + self.layout + ["-e", "robots=off"] + self.options
            + ["-P", out, "-i", job.pages_file], clean_env(self.env), log)
        # wget exits 8 when some address (the non-image ones) answers 404.
        if code not in (0, 8):
            return dict(error="wget exit %s, see %s" % (code, log))
        return dict(seconds=seconds, peak_kib=peak, tree_kib=peak, total_cpu=cpu)


class Wget2(Wget):
    """wget's successor, fetching with as many threads as a browser opens
    connections to one host."""
    label = "wget2"

    def run(self, job, out, log):
        code, seconds, peak, cpu = timed(
            self.wrap + ["wget2", "--no-config", "-nv", "-p"] + self.layout
            + ["--robots=off", "--max-threads=6"] + self.options + ["-P", out, "-i", job.pages_file],
            clean_env(self.env), log)
        # On the real pages it exits 3 when an address's file name is longer
        # than a name may be: that picture is not saved, and counted so.
        if code not in (0, 8) and not (code == 3 and self.layout == KEPT_TO_HOST):
            return dict(error="wget2 exit %s, see %s" % (code, log))
        return dict(seconds=seconds, peak_kib=peak, tree_kib=peak, total_cpu=cpu)


class Curl:
    """One process on exactly the picture addresses, on kept-alive
    connections: the floor for a client that loads no pages."""
    label = "curl"
    name_of = staticmethod(basename)
    options = []

    def __init__(self, retry=(), options=None, label=None, env=None, wrap=()):
        self.options = (self.options if options is None else list(options)) + list(retry)
        if label:
            self.label = label
        # Given no environment it takes no proxy: the site is on the loopback.
        self.proxy = [] if env else ["--noproxy", "*"]
        self.env = env
        self.wrap = list(wrap)

    def run(self, job, out, log):
        config = out.rstrip("/") + ".curl"
        # A job may name the files itself, where addresses make poor names.
        name = getattr(job, "picture_name", None)
        with open(config, "w") as f:
            for i, url in enumerate(job.picture_urls):
                quoted = url.replace("\\", "\\\\").replace('"', '\\"')
                f.write('url = "%s"\noutput = "%s/%s"\n' % (quoted, out, name(i) if name else basename(url)))
        code, seconds, peak, cpu = timed(self.wrap + ["curl", "-sS"] + self.proxy + self.options + ["-K", config],
                                         clean_env(self.env), log)
        os.remove(config)
        # 22: an answer was an error (a picture lost on a flaky server).
        if code not in (0, 22):
            return dict(error="curl exit %s, see %s" % (code, log))
        return dict(seconds=seconds, peak_kib=peak, tree_kib=peak, total_cpu=cpu)


class CurlParallel(Curl):
    label = "curl --parallel"
    options = ["--parallel", "--parallel-max", "6"]
