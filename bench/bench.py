"""Runs every tool on every scenario of the loopback site, alternating the
tools, checks what each run saved byte for byte, and prints one table.
Figures are reported, never asserted.

    python3 bench.py --driver BUILD/bench/tessavo_bench [--work DIR] [--runs 3]"""

import argparse
import filecmp
import json
import os
import re
import shutil
import signal
import statistics
import sys
import tempfile
import time
import urllib.request

import benchsite
import perfprofile
import realnet
import realpages
import servers
import tools
import windowbench

SLOW_DELAY = 0.020
FLAKY_EVERY = 10
WINDOW_RUNS = 7
FLAKY_TITLE = "flaky server: S3, 1 picture in 10 first answers 503, Retry-After: 1"
MB = 1e6
MIB = 1024 * 1024


class Job:
    """One scenario as the tools see it: its page list and the pictures due."""

    def __init__(self, name, info, site, base, folder):
        self.name = name
        self.title = info["title"]
        self.pages_file = os.path.join(folder, name + "-pages.txt")
        with open(self.pages_file, "w") as f:
            f.writelines(base + page + "\n" for page in info["pages"])
        self.picture_urls = [base + path for path in info["pictures"]]
        self.expected = {base + path: os.path.join(site, path) for path in info["pictures"]}
        self.bytes = info["bytes"]
        self.largest = max((os.path.getsize(p) for p in self.expected.values()), default=0)
        self.flaky = False
        self.partial = False      # pictures only a page's own scripts show: some tools find none
        self.before_run = None   # called before each tool's run
        self.after_run = None    # and after it, with its result

    def check(self, tool, result, out):
        """Counts what a run saved into result, and names what is wrong."""
        result["saved"], problem = verify(tool, self, out)
        if problem:
            result["error"] = problem
        complete = not self.partial or result["saved"] == len(self.expected)
        if "addresses" in result and complete and jpeg_addresses(result["addresses"]) != self.picture_urls:
            result["error"] = "scanned JPEG addresses differ from the site's"


def verify(tool, job, out):
    """Pictures saved byte for byte, and what is wrong with the run if anything.
    On a flaky server a picture a tool did not ask for again is missing, and
    on script-built pages a picture a tool did not see: that is counted in
    what it saved, not held against the run."""
    due = {tool.name_of(url): path for url, path in job.expected.items()}
    present = set(os.listdir(out))
    missing = [name for name in due if name not in present]
    differ = [name for name in due if name in present
              and not filecmp.cmp(os.path.join(out, name), due[name], shallow=False)]
    extra = sorted(present - set(due))
    problems = []
    if missing and not (job.flaky or job.partial):
        problems.append("%d missing (%s...)" % (len(missing), missing[0]))
    if differ:
        problems.append("%d differ (%s...)" % (len(differ), differ[0]))
    if extra:
        problems.append("%d unexpected files (%s...)" % (len(extra), extra[0]))
    return len(due) - len(missing) - len(differ), "; ".join(problems)


def jpeg_addresses(scanned):
    return [a for page in scanned for a in page["images"]
            if a.rsplit(".", 1)[-1].lower() in ("jpg", "jpeg")]


def run_scenario(job, runners, runs, scratch, log):
    results = {tool.label: [] for tool in runners}
    for rep in range(runs):
        # Rotate the order so no tool always goes first.
        order = runners[rep % len(runners):] + runners[:rep % len(runners)]
        for tool in order:
            slug = re.sub(r"[^a-z0-9]+", "-", tool.label.lower()).strip("-")
            out = os.path.join(scratch, "%s-%s-%d" % (job.name, slug, rep))
            os.makedirs(out)
            logfile = out + ".log"
            # The pictures of the run before are still being written back: let
            # the disk finish, or the next tool would pay for them.
            os.sync()
            if job.before_run:
                job.before_run()
            # The machine is shared: how busy it was is part of each figure.
            load = os.getloadavg()[0]
            result = tool.run(job, out, logfile)
            result["load"] = load
            if getattr(job, "after_run", None):
                job.after_run(result)
            if "error" not in result:
                job.check(tool, result, out)
            shutil.rmtree(out)
            results[tool.label].append(result)
            log("  %s %-24s run %d (load %.2f): %s" % (job.name, tool.label, rep + 1, load,
                                                      result.get("error") or "%.2f s" % result["seconds"]))
    return results


def median_of(runs, key):
    values = [r[key] for r in runs if key in r]
    return statistics.median(values) if values else None


def summarize(job, label, runs):
    good = [r for r in runs if "error" not in r]
    row = dict(scenario=job.name, title=job.title, tool=label, runs=len(runs), good=len(good),
               due=len(job.expected), errors=[r["error"] for r in runs if "error" in r])
    if good:
        row.update(seconds=median_of(good, "seconds"), saved=min(r["saved"] for r in good),
                   peak_kib=median_of(good, "peak_kib"), engine_kib=median_of(good, "engine_kib"),
                   cpu=median_of(good, "cpu"), engine_cpu=median_of(good, "engine_cpu"),
                   page_seconds=median_of(good, "page_seconds"),
                   picture_seconds=median_of(good, "picture_seconds"))
        # Where some tools cannot see every picture, the bytes of those each saved.
        saved_bytes = job.bytes * row["saved"] / len(job.expected) if job.partial and job.expected else job.bytes
        row["mb_per_s"] = saved_bytes / MB / row["seconds"] if row["seconds"] and saved_bytes else None
    if runs and "addresses" in runs[0]:
        row["addresses"] = runs[0]["addresses"]
    return row


def fmt_memory(row):
    if row.get("peak_kib") is None:
        return "-"
    text = "%.0f MiB" % (row["peak_kib"] / 1024)
    if row.get("engine_kib") is not None:
        text += " (+ engine %.0f MiB)" % (row["engine_kib"] / 1024)
    return text


def table(rows):
    peers = ("wget", "wget2", "curl", "curl --parallel")
    lines = ["| scenario | tool | seconds | pictures saved | MB/s | peak resident memory | "
             + " | ".join("Tessavo/" + p for p in peers) + " |",
             "|---|---|---:|---:|---:|---|" + "---:|" * len(peers)]
    by_key = {(r["scenario"], r["tool"]): r for r in rows}
    for r in rows:
        if r.get("seconds") is None:
            lines.append("| %s %s | %s | not counted: %s | 0/%d | - | - |%s"
                         % (r["scenario"].upper(), r["title"], r["tool"], r["errors"][0], r["due"],
                            " |" * len(peers)))
            continue
        ratios = [""] * len(peers)
        if r["tool"].startswith("Tessavo"):
            for i, other in enumerate(peers):
                o = by_key.get((r["scenario"], other))
                if o and o.get("seconds"):
                    ratios[i] = "%.1f×" % (r["seconds"] / o["seconds"])
        saved = "%d/%d" % (r["saved"], r["due"])
        if r["good"] < r["runs"]:
            saved += " (%d of %d runs not counted)" % (r["runs"] - r["good"], r["runs"])
        rate = "%.1f" % r["mb_per_s"] if r.get("mb_per_s") else "-"
        lines.append("| %s %s | %s | %.2f | %s | %s | %s | %s |"
                     % (r["scenario"].upper(), r["title"], r["tool"], r["seconds"], saved, rate,
                        fmt_memory(r), " | ".join(ratios)))
    return "\n".join(lines)


def notes(rows, jobs):
    by_key = {(r["scenario"], r["tool"]): r for r in rows}
    out = []
    base = by_key.get(("s0", "Tessavo"))
    if base and base.get("peak_kib"):
        out.append("- Engine baseline (S0, one page without images): %.2f s, driver %.0f MiB, engine processes %.0f MiB."
                   % (base["seconds"], base["peak_kib"] / 1024, base["engine_kib"] / 1024))
    t, c = by_key.get(("s2", "Tessavo")), by_key.get(("s2", "curl"))
    for r in rows:
        if r["scenario"] == "s2" and r["tool"].startswith("Tessavo") and r.get("mb_per_s") and c and c.get("mb_per_s"):
            out.append("- S2, MB/s of %s: %.0f %% of curl's." % (r["tool"], 100 * r["mb_per_s"] / c["mb_per_s"]))
    if t and t.get("peak_kib"):
        if base and base.get("peak_kib"):
            limit = base["peak_kib"] * 1024 + 3 * jobs["s2"].largest
            out.append("- S2: Tessavo's driver peaked at %.0f MiB; engine baseline plus three times the largest picture is %.0f MiB."
                       % (t["peak_kib"] / 1024, limit / MIB))
    off, on = by_key.get(("s1", "Tessavo")), by_key.get(("s1", "Tessavo, page images on"))
    if off and on and off.get("seconds") and on.get("seconds"):
        same = off.get("addresses") == on.get("addresses")
        out.append("- S1 with the hidden page loading images: %.2f s against %.2f s with it off; image address lists %s."
                   % (on["seconds"], off["seconds"], "identical" if same else "DIFFERENT"))
    out.append("")
    out.append("Where Tessavo's time goes (medians): pages = from a click to that page's scan, in the engine;"
               " pictures = from the scan to the next click (download, check, save); CPU seconds of the"
               " driver process (GUI thread, and the engine's browser side) and of the engine's helper processes.")
    out.append("")
    out.append("| scenario | tool | seconds | pages | pictures | driver CPU | engine helpers CPU |")
    out.append("|---|---|---:|---:|---:|---:|---:|")
    for r in rows:
        if r["tool"].startswith("Tessavo") and r.get("cpu") is not None:
            out.append("| %s | %s | %.2f | %.2f | %.2f | %.2f | %.2f |"
                       % (r["scenario"].upper(), r["tool"], r["seconds"], r["page_seconds"],
                          r["picture_seconds"], r["cpu"], r["engine_cpu"]))
    return "\n".join(out)


def window_on_screen(args, log):
    """The program next to each driver (its build's app/tessavo), and this
    build's bare window and clock."""
    build = os.path.dirname(os.path.dirname(os.path.abspath(args.driver)))
    programs = {"Tessavo": os.path.join(build, "app", "tessavo")}
    if args.baseline:
        baseline = os.path.dirname(os.path.dirname(os.path.abspath(args.baseline)))
        programs["Tessavo, baseline build"] = os.path.join(baseline, "app", "tessavo")
    programs["bare Qt Widgets window"] = os.path.join(build, "bench", "tessavo_barewindow")
    log("Window on screen: %d starts each, in turn" % WINDOW_RUNS)
    medians = windowbench.measure(programs, os.path.join(build, "bench", "tessavo_windowclock"), WINDOW_RUNS, log)
    return windowbench.table(medians, "bare Qt Widgets window")


def run_site(args, scenarios, scratch, log):
    """S0 to S5, on the generated site: the table's rows, and each scenario's job."""
    site = os.path.join(args.work, "site")
    manifest = benchsite.generate(site, log)
    nginx = servers.start_nginx(site, os.path.join(scratch, "nginx"))
    slow = servers.start_slow_server(site, scratch, SLOW_DELAY)
    flaky = servers.start_slow_server(site, scratch, SLOW_DELAY, flaky=FLAKY_EVERY)
    rows, jobs = [], {}
    try:
        for name in scenarios:
            port = {"s3": slow.port, "s5": flaky.port, "s8": slow.port}.get(name, nginx.port)
            info = manifest["scenarios"].get(name)
            if name == "s5":
                # The slow server's site, where some pictures ask to be asked again.
                info = dict(manifest["scenarios"]["s3"], title=FLAKY_TITLE)
                job = Job(name, info, site, "http://127.0.0.1:%d/" % port, scratch)
                job.flaky = True
                job.before_run = lambda port=port: urllib.request.build_opener(
                    urllib.request.ProxyHandler({})).open("http://127.0.0.1:%d/__reset" % port, timeout=10).read()
            else:
                job = Job(name, info, site, "http://127.0.0.1:%d/" % port, scratch)
                job.partial = name == "s8"
            jobs[name] = job
            if args.profile:
                print(perfprofile.profile(job, args.driver, scratch, log) + "\n", flush=True)
                continue
            runners = [tools.Tessavo(args.driver)]
            if args.baseline:
                runners.append(tools.Tessavo(args.baseline, label="Tessavo, baseline build"))
            if name == "s1" and not args.no_images_on:
                runners.append(tools.Tessavo(args.driver, load_images=True))
            if args.no_peers:
                pass
            elif name == "s5":
                # Each peer told to ask a refused picture again, as far as it can:
                # this wget2 knows no --retry-on-http-error.
                runners += [tools.Wget(["--tries=4", "--retry-on-http-error=503"]),
                            tools.Wget2(["--tries=4"]),
                            tools.Curl(["--retry", "3"]), tools.CurlParallel(["--retry", "3"])]
            elif name == "s8":
                # curl is handed the picture addresses: it would save what no page shows it.
                runners += [tools.Wget(), tools.Wget2()]
            elif name != "s0":
                runners += [tools.Wget(), tools.Wget2(), tools.Curl(), tools.CurlParallel()]
            log("%s (%s): %d pages, %d pictures, %.1f MB"
                % (name.upper(), job.title, len(info["pages"]),
                   len(job.expected), job.bytes / MB))
            results = run_scenario(job, runners, args.runs, scratch, log)
            rows += [summarize(job, tool.label, results[tool.label]) for tool in runners]
    finally:
        nginx.stop()
        slow.stop()
        flaky.stop()
    return rows, jobs


def run_real_pages(args, scratch, log):
    """S6: the corpus's pages on the slow server, every picture one small JPEG."""
    if not os.path.isdir(realpages.CORPUS):
        log("S6 left out: no real pages in %s (TESSAVO_REALPAGES names another folder)" % realpages.CORPUS)
        return ""
    jpeg = realpages.make_jpeg(os.path.join(args.work, "realpages.jpg"))
    server = servers.start_slow_server(realpages.CORPUS, scratch, SLOW_DELAY, real_pages=jpeg)
    try:
        job = realpages.RealPagesJob("http://127.0.0.1:%d" % server.port, jpeg, scratch)
        if args.profile:
            return perfprofile.profile(job, args.driver, scratch, log)
        env = realpages.proxy_env(job.origin)
        # Tessavo first, so the others are checked against its first list.
        runners = [tools.Tessavo(args.driver, env=env)]
        if args.baseline:
            runners.append(tools.Tessavo(args.baseline, label="Tessavo, baseline build", env=env))
        if not args.no_peers:
            runners += [tools.Wget2(layout=tools.KEPT_TO_HOST, env=env), tools.Wget(layout=tools.KEPT_TO_HOST, env=env)]
        log("S6 (%s): %d pages" % (job.title, len(job.pages)))
        results = run_scenario(job, runners, args.runs, scratch, log)
        rows = [realpages.summarize(job, tool.label, results[tool.label]) for tool in runners]
        with open(os.path.join(scratch, "s6-results.json"), "w") as f:
            json.dump(rows, f, indent=1)
        return realpages.table(job, rows)
    finally:
        server.stop()


def run_real_network(args, scratch, log):
    """S7: the real pages over a delayed link between two network namespaces,
    over each transport, and S3's site over HTTPS with HTTP/2."""
    if not realnet.can_run(log):
        return ""
    parts = args.s7_parts.split(",")
    wanted = args.s7_peers.split(",") if not args.no_peers else []
    folder = os.path.join(scratch, "s7")
    os.makedirs(folder)
    jpeg = realpages.make_jpeg(os.path.join(args.work, "realpages.jpg"))
    site = os.path.join(args.work, "site")
    manifest = benchsite.generate(site, log) if "s3" in parts else None
    reports = []
    with realnet.Network(folder, args.rtt_ms / 2, log) as network:
        realnet.serve(network, jpeg, site if manifest else None)
        probe = realnet.Probe(network)
        wrap, env, ca = network.wrap(), network.env(), os.path.join(network.tls, "ca.crt")

        def builds():
            runners = [tools.Tessavo(args.driver, env=env, wrap=wrap)]
            if args.baseline:
                runners.append(tools.Tessavo(args.baseline, label="Tessavo, baseline build", env=env, wrap=wrap))
            return runners

        rows = []
        for key in (k for k in realnet.TRANSPORTS if k in parts):
            job = realnet.Pages(key, realnet.origin_of(key), jpeg, folder, probe)
            # Tessavo first, so the others are checked against its first list.
            runners = builds() + realnet.peers(key, wanted, wrap, env, ca)
            log("S7 (%s, %g ms round trip): %d pages" % (job.title, args.rtt_ms, len(job.pages)))
            results = run_scenario(job, runners, args.runs, scratch, log)
            rows.append((job.title, [realnet.summarize(job, t.label, results[t.label]) for t in runners]))
        with open(os.path.join(scratch, "s7-results.json"), "w") as f:
            json.dump(rows, f, indent=1)
        if rows:
            reports += [realnet.table("S7 real pages over a link of %g ms round trip: %d pages, medians of %d runs"
                                      % (args.rtt_ms, len(realpages.page_names()), args.runs), rows),
                        realnet.ratios(rows),
                        "Where Tessavo's time goes on the link (medians, seconds): pages = from a click to its"
                        " page's scan, in the browser; pictures = from the scan to the next click.",
                        realnet.phases(rows)]
        if manifest:
            job = Job("s7-s3", manifest["scenarios"]["s3"], site, "https://%s:%d/" % (realnet.SERVER_IP,
                                                                                     realnet.S3_PORT), folder)
            job.before_run, job.after_run = probe.start, probe.stop
            runners = builds()
            if "wget2" in wanted:
                runners.append(tools.Wget2(["--ca-certificate=" + ca], env=env, wrap=wrap))
            if "curl" in wanted:
                runners += [realnet.picture_curl(v, n, wrap, env) for v, n in (("1.1", 6), ("2", 6), ("2", 50))]
            log("S7, S3's site over HTTPS with HTTP/2 (%g ms round trip): %d pages, %d pictures"
                % (args.rtt_ms, len(manifest["scenarios"]["s3"]["pages"]), len(job.expected)))
            results = run_scenario(job, runners, args.runs, scratch, log)
            s3 = [("HTTPS with HTTP/2", [realnet.summarize(job, t.label, results[t.label]) for t in runners])]
            with open(os.path.join(scratch, "s7-s3-results.json"), "w") as f:
                json.dump(s3, f, indent=1)
            reports += [realnet.table("S7, S3's site (20 pages of 10 pictures, nothing held back) over HTTPS with"
                                      " HTTP/2, %g ms round trip, medians of %d runs" % (args.rtt_ms, args.runs),
                                      s3), realnet.ratios(s3), realnet.phases(s3)]
    return "\n\n".join(reports)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--driver", required=True)
    parser.add_argument("--work", default=os.path.join(tempfile.gettempdir(), "tessavo-bench"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--scenarios", default="window,s0,s1,s2,s3,s4,s5,s6,s8",
                        help="window: the window on screen against a bare Qt window; s0 to s5 and s8: the site's;"
                             " s6: the real pages of the shared corpus; s7 (not by default, needs root): the"
                             " real pages over a delayed link between two network namespaces")
    parser.add_argument("--no-images-on", action="store_true", help="skip S1 with page images on")
    parser.add_argument("--baseline", metavar="DRIVER",
                        help="another build's tessavo_bench, run in turn with this one on every scenario,"
                             " so a change is measured before and after in the same conditions")
    parser.add_argument("--no-peers", action="store_true",
                        help="Tessavo alone (and the baseline build): to compare builds, not tools")
    parser.add_argument("--rtt-ms", type=float, default=40,
                        help="S7: the link's round trip in milliseconds (40; 100 is the far case)")
    parser.add_argument("--s7-parts", default=",".join(list(realnet.TRANSPORTS) + ["s3"]),
                        help="S7: which transports of the real pages (http, https1, https2) and whether S3's"
                             " site (s3)")
    parser.add_argument("--s7-peers", default="wget2,wget2-h1,wget,curl",
                        help="S7: which peers beside Tessavo (wget2, wget2-h1: wget2 --no-http2, wget, curl)")
    parser.add_argument("--profile", action="store_true",
                        help="instead of the table: one Tessavo run per scenario under perf")
    args = parser.parse_args()

    def log(text):
        print(text, file=sys.stderr, flush=True)

    # A plain kill must stop the servers too: make it unwind like Ctrl-C.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    started = time.monotonic()
    scenarios = args.scenarios.split(",")
    window_report = ""
    if "window" in scenarios:
        scenarios.remove("window")
        window_report = window_on_screen(args, log) + "\n\n"
    real_pages = "s6" in scenarios
    if real_pages:
        scenarios.remove("s6")
    real_network = "s7" in scenarios
    if real_network:
        scenarios.remove("s7")
    os.makedirs(args.work, exist_ok=True)
    os.chmod(args.work, 0o755)
    # Each run keeps its logs (and profiles) for a while: the three newest.
    older = sorted((e for e in os.scandir(args.work) if e.name.startswith("run-")),
                   key=lambda e: e.stat().st_mtime)
    for entry in older[:-2]:
        shutil.rmtree(entry.path)
    scratch = tempfile.mkdtemp(prefix="run-", dir=args.work)
    rows, jobs = run_site(args, scenarios, scratch, log) if scenarios else ([], {})
    real_report = run_real_pages(args, scratch, log) if real_pages else ""
    if real_network:
        real_report = "\n\n".join(filter(None, [real_report, run_real_network(args, scratch, log)]))

    if args.profile:
        if real_report:
            print(real_report, flush=True)
        return
    report = window_report + (table(rows) + "\n\n" + notes(rows, jobs) if rows else "")
    if real_report:
        report += "\n\n" + real_report
    with open(os.path.join(scratch, "results.json"), "w") as f:
        json.dump([{k: v for k, v in r.items() if k != "addresses"} for r in rows], f, indent=1)
    print(report)
    log("\nMedian of %d runs each; MB = 10^6 bytes. Logs and results.json: %s. Took %.0f s."
        % (args.runs, scratch, time.monotonic() - started))


if __name__ == "__main__":
    main()
