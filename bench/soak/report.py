#!/usr/bin/env python3
"""Prints the soak driver's JSON report as a table, with the growth per
100 pages between the first checkpoint at 100 pages or more and the end."""
import json
import sys


def mib(kib):
    return f"{kib / 1024:7.1f}"


def main():
    with open(sys.argv[1]) as f:
        report = json.load(f)
    samples = report["samples"]
    print(f"{report['pages']} pages in {report['seconds']:.0f} s, "
          f"{report['picturesSaved']} pictures saved")
    print(" pages  driver RSS MiB  engine RSS MiB  engine PSS MiB  engine procs  fds  form objects")
    for s in samples:
        print(f"{s['pages']:6d}  {mib(s['driverRssKiB']):>14}  {mib(s['engineRssKiB']):>14}  "
              f"{mib(s['enginePssKiB']):>14}  {s['engineProcesses']:12d}  {s['openDescriptors']:3d}  "
              f"{s['formObjects']:12d}")
    last = samples[-1]
    print("engine processes at the end: " + ", ".join(
        f"{kind} {v['count']} ({mib(v['rssKiB']).strip()} MiB)" for kind, v in sorted(last["engineByType"].items())))
    first = next((s for s in samples if s["pages"] >= 100), None)
    if first and last["pages"] > first["pages"]:
        per100 = 100 / (last["pages"] - first["pages"])
        print(f"growth per 100 pages, {first['pages']} to {last['pages']}: "
              f"driver {(last['driverRssKiB'] - first['driverRssKiB']) * per100 / 1024:+.1f} MiB, "
              f"engine {(last['engineRssKiB'] - first['engineRssKiB']) * per100 / 1024:+.1f} MiB")


if __name__ == "__main__":
    main()
