"""Profiles the bench driver on one scenario with perf: where the CPU goes by
thread (the GUI thread against the browser's processes), then the GUI
thread's heaviest call paths, inclusive."""

import os
import shutil
import subprocess

import tools

GUI_THREAD = "tessavo_bench"   # the driver's main thread keeps the program's name


def report(data, args):
    done = subprocess.run(["perf", "report", "-i", data, "--stdio"] + args,
                          capture_output=True, text=True)
    return [line for line in done.stdout.splitlines() if line.strip() and not line.startswith("#")]


def profile(job, driver, scratch, log, lines=45):
    out = os.path.join(scratch, job.name + "-profile")
    os.makedirs(out)
    data = out + ".perf"
    command = ["perf", "record", "-q", "-F", "999", "--call-graph", "dwarf,16384", "-o", data, "--",
               driver, job.pages_file, out + "/"]
    log("Profiling Tessavo on %s (perf record, about a minute)" % job.name.upper())
    with open(out + ".log", "w") as f:
        done = subprocess.run(command, stdout=subprocess.PIPE, stderr=f, text=True,
                              env=tools.clean_env(tools.QUIET_ENV))
    shutil.rmtree(out)
    if done.returncode != 0:
        return "%s: the profiled run failed, see %s.log" % (job.name.upper(), out)
    by_thread = report(data, ["--no-children", "--sort", "comm", "-g", "none"])[:8]
    gui = report(data, ["--children", "--comm", GUI_THREAD, "--sort", "sym", "-g", "none",
                        "--percent-limit", "2"])[:lines]
    return "\n".join(["%s: CPU samples by thread" % job.name.upper()] + by_thread
                     + ["", "%s: the GUI thread, inclusive (children) share of all samples" % job.name.upper()]
                     + gui)
