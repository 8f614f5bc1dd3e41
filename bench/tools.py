"""The tools of the comparison, each run on one scenario into its own
folder: the real window through the bench driver, wget and wget2 on the
pages, and one curl process on exactly the picture addresses, one at a
time or six at once."""

import json
import os
import re
import subprocess
import time

QUIET_ENV = {"QT_QPA_PLATFORM": "offscreen",
             "QT_LOGGING_RULES": "qt.webenginecontext.debug=false;qt.qpa.*=false"}
TIMEOUT = 900   # seconds: a tool that hangs fails its run, not the bench
PROXY_VARS = ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY")


def clean_env(extra=None):
    env = {k: v for k, v in os.environ.items() if k not in PROXY_VARS}
    env.update(extra or {})
    return env


# How each tool names the file of a picture address.
def tessavo_name(url):
    return re.sub(r"[:/\\]", "", url)


def basename(url):
    return url.rsplit("/", 1)[-1]


def timed(command, env, log):
    """Wall seconds and peak resident KiB (GNU time) of one command."""
    stats = log + ".time"
    start = time.perf_counter()
    with open(log, "w") as out:
        try:
            done = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", stats] + command,
                                  stdout=out, stderr=subprocess.STDOUT, env=env, timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            return "timed out", None, None
    seconds = time.perf_counter() - start
    with open(stats) as f:
        peak = int(f.read().split()[-1])
    return done.returncode, seconds, peak


class Tessavo:
    label = "Tessavo"
    name_of = staticmethod(tessavo_name)

    def __init__(self, driver, load_images=False, label=None):
        self.driver = driver
        self.load_images = load_images
        if load_images:
            self.label = "Tessavo, page images on"
        if label:
            self.label = label

    def run(self, job, out, log):
        addresses = out.rstrip("/") + ".addresses.json"
        command = [self.driver, job.pages_file, out + "/", "--addresses-out", addresses,
                   "--timeout", str(TIMEOUT)]
        if self.load_images:
            command.append("--load-images")
        with open(log, "w") as f:
            done = subprocess.run(command, stdout=subprocess.PIPE, stderr=f, text=True,
                                  env=clean_env(QUIET_ENV))
        if done.returncode != 0:
            return dict(error="driver exit %d, see %s" % (done.returncode, log))
        report = json.loads(done.stdout.strip().splitlines()[-1])
        engine = report["engineProcesses"]
        with open(addresses) as f:
            scanned = json.load(f)
        os.remove(addresses)
        return dict(seconds=report["seconds"],
                    page_seconds=report["pageSeconds"],
                    picture_seconds=report["pictureSeconds"],
                    peak_kib=report["driver"]["peakRssKiB"],
                    engine_kib=sum(p["peakRssKiB"] for p in engine),
                    cpu=report["driver"]["cpuSeconds"],
                    engine_cpu=sum(p["cpuSeconds"] for p in engine),
                    addresses=scanned)


class Wget:
    label = "wget"
    name_of = staticmethod(basename)

    def __init__(self, options=()):
        self.options = list(options)

    def run(self, job, out, log):
        code, seconds, peak = timed(
            ["wget", "-nv", "-p", "-H", "-nd", "-A", "jpg,jpeg,JPG,JPEG", "-e", "robots=off"] + self.options
            + ["-P", out, "-i", job.pages_file], clean_env(), log)
        # wget exits 8 when some address (the non-image ones) answers 404.
        if code not in (0, 8):
            return dict(error="wget exit %s, see %s" % (code, log))
        return dict(seconds=seconds, peak_kib=peak)


class Wget2:
    """wget's successor, fetching with as many threads as a browser opens
    connections to one host."""
    label = "wget2"
    name_of = staticmethod(basename)

    def __init__(self, options=()):
        self.options = list(options)

    def run(self, job, out, log):
        code, seconds, peak = timed(
            ["wget2", "--no-config", "-nv", "-p", "-H", "-nd", "-A", "jpg,jpeg,JPG,JPEG",
             "--robots=off", "--max-threads=6"] + self.options + ["-P", out, "-i", job.pages_file],
            clean_env(), log)
        if code not in (0, 8):
            return dict(error="wget2 exit %s, see %s" % (code, log))
        return dict(seconds=seconds, peak_kib=peak)


class Curl:
    """One process on exactly the picture addresses, on kept-alive
    connections: the floor for a client that loads no pages."""
    label = "curl"
    name_of = staticmethod(basename)
    options = []

    def __init__(self, retry=()):
        self.options = self.options + list(retry)

    def run(self, job, out, log):
        config = out.rstrip("/") + ".curl"
        with open(config, "w") as f:
            for url in job.picture_urls:
                f.write('url = "%s"\noutput = "%s/%s"\n' % (url, out, basename(url)))
        code, seconds, peak = timed(["curl", "-sS", "--noproxy", "*"] + self.options + ["-K", config],
                                    clean_env(), log)
        os.remove(config)
        # 22: an answer was an error (a picture lost on a flaky server).
        if code not in (0, 22):
            return dict(error="curl exit %s, see %s" % (code, log))
        return dict(seconds=seconds, peak_kib=peak)


class CurlParallel(Curl):
    label = "curl --parallel"
    options = ["--parallel", "--parallel-max", "6"]
