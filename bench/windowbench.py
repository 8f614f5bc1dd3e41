"""Window on screen: from the start of a process to its window mapped, on one
virtual display (Xvfb, no window manager), Tessavo against a bare Qt Widgets
window of the same size, started in turn; medians. Nothing is asserted."""

import os
import shutil
import statistics
import subprocess
import time


def free_display():
    for number in range(90, 200):
        if not os.path.exists("/tmp/.X11-unix/X%d" % number) and not os.path.exists("/tmp/.X%d-lock" % number):
            return number
    raise RuntimeError("no free display number")


class VirtualDisplay:
    def __init__(self):
        self.number = free_display()
        # No reset when the last client goes: the next one, started at once,
        # would find the server regenerating and no display.
        self.process = subprocess.Popen(["Xvfb", ":%d" % self.number, "-screen", "0", "1280x1024x24",
                                         "-nolisten", "tcp", "-noreset"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while not os.path.exists("/tmp/.X11-unix/X%d" % self.number):
            if time.monotonic() > deadline or self.process.poll() is not None:
                raise RuntimeError("Xvfb did not start")
            time.sleep(0.05)

    def stop(self):
        self.process.terminate()
        self.process.wait()


def clock_once(clock, program, env):
    done = subprocess.run([clock, program], capture_output=True, text=True, env=env, timeout=60)
    if done.returncode != 0:
        raise RuntimeError("%s: %s" % (program, done.stderr.strip()))
    return float(done.stdout.strip())


class Session:
    """A virtual display and the programs' environment on it; should Xvfb end,
    it is started again, and the start timed again."""

    def __init__(self):
        self.display = None
        self.env = None
        self.restart()

    def restart(self):
        if self.display:
            self.display.stop()
        self.display = VirtualDisplay()
        self.env = {k: v for k, v in os.environ.items() if k not in ("QT_QPA_PLATFORM", "WAYLAND_DISPLAY")}
        self.env.update(DISPLAY=":%d" % self.display.number, QT_QPA_PLATFORM="xcb",
                        QT_LOGGING_RULES="qt.qpa.*=false")

    def clock(self, clock, program):
        for attempt in range(3):
            try:
                return clock_once(clock, program, self.env)
            except RuntimeError:
                if attempt == 2 or self.display.process.poll() is None:
                    raise
                self.restart()

    def stop(self):
        self.display.stop()


def measure(programs, clock, runs, log):
    """programs: label -> path. Each started runs times, in turn; medians by label."""
    if not shutil.which("Xvfb"):
        raise RuntimeError("Xvfb is missing (package xvfb)")
    session = Session()
    times = {label: [] for label in programs}
    try:
        labels = list(programs)
        # One start of each first, not counted: the files are in the page cache for all alike.
        for label in labels:
            session.clock(clock, programs[label])
        for rep in range(runs):
            order = labels[rep % len(labels):] + labels[:rep % len(labels)]
            for label in order:
                seconds = session.clock(clock, programs[label])
                times[label].append(seconds)
                log("  window %-24s run %d: %.3f s" % (label, rep + 1, seconds))
    finally:
        session.stop()
    return {label: statistics.median(values) for label, values in times.items()}


def table(medians, bare_label):
    bare = medians[bare_label]
    lines = ["| window on screen | seconds | / bare window |", "|---|---:|---:|"]
    for label, seconds in medians.items():
        lines.append("| %s | %.3f | %s |" % (label, seconds,
                                            "" if label == bare_label else "%.2f×" % (seconds / bare)))
    return "\n".join(lines)
