"""S6, real pages: the saved pages of the shared corpus, served by the
bench's own slow server with every absolute address in their markup moved to
that server, so that nothing a tool asks for leaves the machine.

An address of another site keeps its host in the path:
https://cdn.example.com/a/b.jpg becomes http://127.0.0.1:PORT/h/cdn.example.com/a/b.jpg,
so two sites' pictures stay two addresses and two file names. Relative
addresses resolve to the server already."""

import json
import os
import random
import re
import statistics
import subprocess
import urllib.request
from urllib.parse import unquote, urlsplit

import tools

CORPUS = os.environ.get("TESSAVO_REALPAGES", "/work/shared/corpus/realpages")
TITLE = "real pages, 20 ms a response"

# http://host, https://host, and //host after a quote, '=', '(', ',', ';'
# (the end of &quot;) or whitespace (a protocol-relative address); in a
# script's strings also with escaped slashes (https:\/\/host). A host has
# at least one dot.
ABSOLUTE = re.compile(
    rb"(?i)(?:https?:|(?<=[\"'=(,;\s]))(//|\\/\\/)"
    rb"([a-z0-9](?:[a-z0-9-]*[a-z0-9])?(?:\.[a-z0-9](?:[a-z0-9-]*[a-z0-9])?)+(?::[0-9]{1,5})?)"
    rb"(?=[/\\\"'\s)?#,;&<>]|$)")

# Names, not addresses: an XML namespace must stay what it is, or a script's
# createElementNS makes an element of no known kind.
KEEP_HOSTS = {b"www.w3.org", b"w3.org"}


def page_names(corpus=CORPUS):
    return sorted(n for n in os.listdir(corpus) if n.endswith(".html"))


def rewrite(markup, origin):
    """markup (bytes) with every absolute address moved to origin
    (b"http://127.0.0.1:PORT"), and how many were moved."""
    count = 0

    def moved(match):
        nonlocal count
        slashes, host = match.group(1), match.group(2)
        if host.lower() in KEEP_HOSTS:
            return match.group(0)
        count += 1
        if slashes == b"//":
            return origin + b"/h/" + host.lower()
        # Inside a script's string: keep its slashes escaped.
        return origin.replace(b"/", b"\\/") + b"\\/h\\/" + host.lower()

    return ABSOLUTE.sub(moved, markup), count


def is_listed_jpeg(address):
    """Tessavo's rule: the address ends in JPG or JPEG, letters a to z
    without case."""
    return re.search(r"[jJ][pP][eE]?[gG]\Z", address) is not None


def make_jpeg(path, width=96, height=72, quality=80):
    """The one small picture every JPEG address is answered with."""
    if os.path.exists(path):
        return path
    noise = b"P6\n%d %d\n255\n" % (width, height) + random.Random(6).randbytes(width * height * 3)
    data = subprocess.run(["cjpeg", "-quality", str(quality)], input=noise,
                          capture_output=True, check=True).stdout
    with open(path + ".part", "wb") as f:
        f.write(data)
    os.replace(path + ".part", path)
    return path


def proxy_env(origin):
    """Sends whatever would still leave the machine to the test server,
    which refuses it and keeps count; the test host itself goes direct.
    Tessavo's own client takes no proxy: its addresses are checked instead."""
    return {"http_proxy": origin + "/", "https_proxy": origin + "/", "no_proxy": "127.0.0.1,localhost"}


def decoded(text):
    while True:
        plain = unquote(text)
        if plain == text:
            return text
        text = plain


def saved_key(url):
    """What an address and its file under wget's or wget2's -x -nH have in
    common: each decodes the path its own way (wget leaves %2F in a query
    as it is, makes %2520 a space where wget2 makes it %20), and an address
    ending in / is saved as its index.html. So both are decoded to the end,
    without any "/"."""
    parts = urlsplit(url)
    path = parts.path + ("index.html" if parts.path.endswith("/") else "")
    return decoded(path + ("?" + parts.query if parts.query else "")).replace("/", "")


def files_under(folder):
    found = {}
    for parent, _, names in os.walk(folder):
        for name in names:
            full = os.path.join(parent, name)
            found[os.path.relpath(full, folder)] = full
    return found


def same_bytes(path, data):
    return os.path.getsize(path) == len(data) and open(path, "rb").read() == data


class RealPagesJob:
    """S6 as the bench runs it. The pictures asked for are what Tessavo's
    engine lists: every JPEG address of an image element, after the page's
    scripts ran. Each Tessavo run is checked against its own list, the
    other tools against the list of Tessavo's first run."""
    name = "s6"
    title = TITLE
    flaky = False

    def __init__(self, origin, jpeg, folder, corpus=CORPUS):
        self.origin = origin
        self.pages = page_names(corpus)
        self.pages_file = os.path.join(folder, self.name + "-pages.txt")
        with open(self.pages_file, "w") as f:
            f.writelines("%s/%s\n" % (self.origin, page) for page in self.pages)
        with open(jpeg, "rb") as f:
            self.jpeg = f.read()
        self.expected = None       # the first Tessavo run's JPEG addresses
        self.differing_lists = 0   # later Tessavo runs that listed others

    def escapes(self):
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        with opener.open(self.origin + "/__escapes", timeout=10) as answer:
            return json.load(answer)

    def before_run(self):
        self.escapes()   # forgets the last run's

    def check(self, tool, result, out):
        result["escaped"] = self.escapes()
        files = files_under(out)
        if "addresses" in result:
            self.check_listed(tool, result, files)
            return
        expected = self.expected or set()
        keys = {decoded(path).replace("/", ""): full for path, full in files.items()}
        saved = [a for a in expected
                 if saved_key(a) in keys and same_bytes(keys[saved_key(a)], self.jpeg)]
        result.update(saved=len(saved), asked=len(expected))

    def check_listed(self, tool, result, files):
        listed = [a for page in result["addresses"] for a in page["images"] if is_listed_jpeg(a)]
        asked = set(listed)
        if self.expected is None:
            self.expected = asked
        elif asked != self.expected:
            self.differing_lists += 1
        names = {tools.fitted_name(tools.tessavo_name(a)) for a in asked}
        saved = [n for n in names if n in files and same_bytes(files[n], self.jpeg)]
        result.update(saved=len(saved), asked=len(asked), listed=len(listed),
                      elsewhere=len([a for a in asked if not a.startswith(self.origin + "/")]),
                      pages_listing=len([p for p in result["addresses"]
                                         if any(is_listed_jpeg(a) for a in p["images"])]),
                      unexpected=len(set(files) - names))
        if len(saved) < len(names):
            result["missing"] = sorted(names - set(saved))[:3]


def median(runs, key):
    values = [r[key] for r in runs if r.get(key) is not None]
    return statistics.median(values) if values else None


def summarize(job, label, runs):
    good = [r for r in runs if "error" not in r]
    row = dict(tool=label, runs=len(runs), good=len(good), errors=[r["error"] for r in runs if "error" in r])
    for key in ("seconds", "total_cpu", "tree_kib", "tree_pss_kib", "saved", "asked", "listed", "page_seconds",
                "reveal_seconds", "reveals", "picture_seconds", "cpu", "engine_cpu", "peak_kib",
                "engine_kib", "sample_ms", "sampler_cpu", "pages_listing", "elsewhere", "unexpected"):
        row[key] = median(good, key)
    row["escaped"] = max((len(r.get("escaped", [])) for r in good), default=0)
    row["escaped_examples"] = sorted({e if len(e) < 90 else e[:80] + "..." for r in good
                                      for e in r.get("escaped", [])})[:5]
    roles = sorted({role for r in good for role in r.get("role_cpu", {})})
    row["role_cpu"] = {role: statistics.median([r.get("role_cpu", {}).get(role, 0) for r in good]) for role in roles}
    row["ended"] = max((r.get("ended", 0) for r in good), default=0)
    row["ended_cpu"] = max((r.get("ended_cpu", 0) for r in good), default=0)
    row["missing"] = next((r["missing"] for r in good if r.get("missing")), None)
    row["saved_range"] = (min((r["saved"] for r in good), default=0), max((r["saved"] for r in good), default=0))
    return row


def table(job, rows):
    """The S6 tables: each tool, and where Tessavo's time goes."""
    tessavo = rows[0]
    lines = ["S6 %s: %d pages, every response held %d ms; medians of %d runs each"
             % (TITLE, len(job.pages), 20, tessavo["runs"]), "",
             "| tool | seconds | CPU seconds | peak memory, all its processes: resident (proportional)"
             " | pictures saved / asked | Tessavo's time / the tool's |",
             "|---|---:|---:|---:|---:|---:|"]
    for r in rows:
        if r["seconds"] is None:
            lines.append("| %s | not counted: %s | | | | |" % (r["tool"], r["errors"][0]))
            continue
        saved = "%d / %d" % (r["saved"], r["asked"])
        if r["saved_range"][0] != r["saved_range"][1]:
            saved += " (%d to %d)" % r["saved_range"]
        if r["good"] < r["runs"]:
            saved += " (%d of %d runs not counted)" % (r["runs"] - r["good"], r["runs"])
        ratio = "%.2f×" % (tessavo["seconds"] / r["seconds"]) if r is not tessavo and tessavo["seconds"] else ""
        memory = "%.0f MiB" % (r["tree_kib"] / 1024) if r["tree_kib"] else "-"
        if r.get("tree_pss_kib"):
            memory += " (%.0f MiB)" % (r["tree_pss_kib"] / 1024)
        lines.append("| %s | %.2f | %.2f | %s | %s | %s |"
                     % (r["tool"], r["seconds"], r["total_cpu"], memory, saved, ratio))
    lines.append("")
    for r in rows:
        if r.get("page_seconds") is None or r.get("tree_kib") is None:
            continue
        lines.append("- %s: %d JPEG addresses listed (%d distinct) on %d of the %d pages, %d of them off"
                     " the test host; %d reveals; driver %.0f MiB and engine processes %.0f MiB at their own"
                     " peaks, together as sampled %.0f MiB resident, %.0f MiB proportional (limit 600 MiB);"
                     " a sample every 100 ms costing %.1f ms, %.2f s of CPU in all (taken off the driver's);"
                     " %d engine processes ended during a run (%.2f s of CPU when last seen)."
                     % (r["tool"], r["listed"], r["asked"], r["pages_listing"], len(job.pages), r["elsewhere"],
                        r["reveals"], r["peak_kib"] / 1024, r["engine_kib"] / 1024, r["tree_kib"] / 1024,
                        r["tree_pss_kib"] / 1024, r["sample_ms"], r["sampler_cpu"], r["ended"], r["ended_cpu"]))
        if r["role_cpu"]:
            lines.append("  CPU of the browser's processes by kind: %s."
                         % ", ".join("%s %.2f s" % (role, cpu) for role, cpu in sorted(r["role_cpu"].items())))
        if r["missing"]:
            lines.append("  Not saved, for example: %s" % ", ".join(r["missing"]))
        if r["unexpected"]:
            lines.append("  %d files that no listed address names." % r["unexpected"])
    if job.differing_lists:
        lines.append("- %d Tessavo runs listed other JPEG addresses than the first." % job.differing_lists)
    for r in rows:
        if r["escaped"]:
            lines.append("- %s asked for %d addresses off the test host (refused): %s"
                         % (r["tool"], r["escaped"], ", ".join(r["escaped_examples"])))
    lines += ["", "Where Tessavo's time goes (medians, seconds): pages = from a click to its page's scan;"
              " reveals = the part of the scans spent revealing deferred pictures, pages scanned ahead"
              " included (added up, they overlap other work); pictures = from a scan to the next click;"
              " CPU of the driver process, of the engine's helper processes, and of both with the children"
              " they waited for.", "",
              "| tool | seconds | pages | reveals | pictures | driver CPU | engine helpers CPU | CPU in all |",
              "|---|---:|---:|---:|---:|---:|---:|---:|"]
    for r in rows:
        if r.get("page_seconds") is not None:
            lines.append("| %s | %.2f | %.2f | %.2f (%d) | %.2f | %.2f | %.2f | %.2f |"
                         % (r["tool"], r["seconds"], r["page_seconds"], r["reveal_seconds"], r["reveals"],
                            r["picture_seconds"], r["cpu"], r["engine_cpu"], r["total_cpu"]))
    return "\n".join(lines)
