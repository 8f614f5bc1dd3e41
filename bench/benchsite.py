"""Generates the benchmark site: HTML pages, real JPEG pictures of the stated
sizes (noise encoded by cjpeg, so every file is different and barely
compressible), PNG images and addresses that are no images at all.

The site is kept between runs and made again only when its recipe changes."""

import json
import os
import random
import struct
import subprocess
import zlib
from concurrent.futures import ThreadPoolExecutor

RECIPE = 4   # bump when the site below changes
QUALITY = 95

# name: (pages, JPEG pictures per page, about how many bytes each, other images per page)
SCENARIOS = {
    "s0": dict(title="engine baseline: one page, no images", pages=1, jpegs=0, jpeg_bytes=0, others=0),
    "s1": dict(title="many small", pages=50, jpegs=20, jpeg_bytes=40_000, others=5),
    "s2": dict(title="large", pages=4, jpegs=5, jpeg_bytes=20_000_000, others=0),
    "s3": dict(title="slow server", pages=20, jpegs=10, jpeg_bytes=40_000, others=0),
    "s4": dict(title="big page", pages=1, jpegs=200, jpeg_bytes=40_000, others=4800),
    # Every picture put in by the page's own script once it has loaded: from a
    # fetched list, by a timer, from a module imported at load.
    "s8": dict(title="script-built pages", pages=20, jpegs=10, jpeg_bytes=40_000, others=0, built=(4, 3, 3)),
}

# The script of a script-built page: each of its three ways adds its pictures
# to a box of its own, so the document's order is the same however the
# answers come.
BUILT_SCRIPT = """<div id="listed"></div><div id="timed"></div><div id="imported"></div>
<script>
function addPictures(box, names) {
  var into = document.getElementById(box);
  names.forEach(function (name) {
    var img = document.createElement('img');
    img.src = 'img/' + name;
    into.appendChild(img);
  });
}
fetch('data/%(page)s.json').then(function (r) { return r.json(); }).then(function (names) { addPictures('listed', names); });
window.addEventListener('load', function () {
  setTimeout(function () { addPictures('timed', %(timed)s); }, 300);
  import('./mod/%(page)s.js').then(function (m) { addPictures('imported', m.pictures); });
});
</script>"""

# The picture names end in each case every tool accepts, in turn.
SUFFIXES = ["jpg", "JPG", "jpeg", "JPEG"]


def noise_ppm(width, height, seed):
    return b"P6\n%d %d\n255\n" % (width, height) + random.Random(seed).randbytes(width * height * 3)


def encode_jpeg(width, height, seed):
    return subprocess.run(["cjpeg", "-quality", str(QUALITY)], input=noise_ppm(width, height, seed),
                          capture_output=True, check=True).stdout


def png_bytes(seed, side=48):
    """A small noise PNG, written by hand: one IHDR, one IDAT, one IEND."""
    rows = random.Random(seed).randbytes(side * side * 3)
    raw = b"".join(b"\0" + rows[y * side * 3:(y + 1) * side * 3] for y in range(side))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", side, side, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")


def size_for(target, bytes_per_pixel):
    """Width and height, about 4:3, whose noise encodes to about target bytes."""
    pixels = target / bytes_per_pixel
    width = max(8, round((pixels * 4 / 3) ** 0.5))
    return width, max(8, round(pixels / width))


def page_html(title, body_lines):
    return ("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>%s</title></head>\n<body>\n"
            "<h1>%s</h1>\n<p>Pictures for the benchmark. Nothing here is meant to be read.</p>\n%s\n"
            "</body></html>\n" % (title, title, "\n".join(body_lines)))


def plan(name, recipe):
    """The pages of a scenario: their HTML and the files they need."""
    files = {}          # site path -> ("jpeg", about how many bytes, seed) | ("png", seed) | ("html", text)
    pages = []          # site paths, in order
    pictures = []       # JPEG site paths in the order of the pages and their elements
    seed = int(name[1:]) << 20
    for p in range(1, recipe["pages"] + 1):
        page = "%s/p%03d.html" % (name, p)
        lines = []

        def picture(j):
            path = "%s/img/%s-p%03d-%03d.%s" % (name, name, p, j, SUFFIXES[j % len(SUFFIXES)])
            files[path] = ("jpeg", recipe["jpeg_bytes"], seed + len(files))
            pictures.append(path)
            lines.append('<img src="img/%s" alt="picture %d">' % (os.path.basename(path), j))

        if "built" in recipe:
            listed, timed, imported = recipe["built"]
            names = []
            for j in range(1, recipe["jpegs"] + 1):
                path = "%s/img/%s-p%03d-%03d.%s" % (name, name, p, j, SUFFIXES[j % len(SUFFIXES)])
                files[path] = ("jpeg", recipe["jpeg_bytes"], seed + len(files))
                pictures.append(path)
                names.append(os.path.basename(path))
            stem = "p%03d" % p
            files["%s/data/%s.json" % (name, stem)] = ("html", json.dumps(names[:listed]))
            files["%s/mod/%s.js" % (name, stem)] = (
                "html", "export const pictures = %s;\n" % json.dumps(names[listed + timed:listed + timed + imported]))
            lines.append(BUILT_SCRIPT % dict(page=stem, timed=json.dumps(names[listed:listed + timed])))
            lines.append('<p><a href="../linked-only.jpg">the full picture</a></p>')
            pages.append(page)
            files[page] = ("html", page_html("%s page %d" % (name, p), lines))
            continue
        # The JPEGs are spread evenly among the other elements.
        total = recipe["jpegs"] + recipe["others"]
        every = total // recipe["jpegs"] if recipe["jpegs"] else 0
        j = o = 0
        for e in range(total):
            if every and e % every == 0 and j < recipe["jpegs"]:
                j += 1
                picture(j)
            else:
                o += 1
                if o % 25 == 0:
                    # An image element whose address is no image at all.
                    lines.append('<img src="../counter?page=%d&amp;n=%d" alt="">' % (p, o))
                else:
                    path = "%s/png/%s-%03d.png" % (name, name, o % 100)
                    files[path] = ("png", o % 100)
                    lines.append('<img src="png/%s" alt="">' % os.path.basename(path))
        # A JPEG that is only linked, never shown: no tool may save it.
        lines.append('<p><a href="../linked-only.jpg">the full picture</a></p>')
        pages.append(page)
        files[page] = ("html", page_html("%s page %d" % (name, p), lines))
    return pages, pictures, files


def generate(root, log=print):
    stamp = os.path.join(root, "manifest.json")
    if os.path.exists(stamp):
        with open(stamp) as f:
            manifest = json.load(f)
        if manifest.get("recipe") == RECIPE:
            return manifest

    log("Generating the site in %s (once; kept for later runs)" % root)
    os.makedirs(root, exist_ok=True)
    manifest = {"recipe": RECIPE, "scenarios": {}}
    jobs = {}
    for name, recipe in SCENARIOS.items():
        pages, pictures, files = plan(name, recipe)
        manifest["scenarios"][name] = dict(title=recipe["title"], pages=pages, pictures=pictures)
        jobs.update(files)
    jobs["linked-only.jpg"] = ("jpeg", 40_000, 1)

    # Noise costs the same number of bytes per pixel at any size.
    bytes_per_pixel = len(encode_jpeg(1000, 1000, seed=0)) / 1e6
    sizes = {job[1]: size_for(job[1], bytes_per_pixel) for job in jobs.values() if job[0] == "jpeg"}

    def make(item):
        path, job = item
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        if job[0] == "jpeg":
            data = encode_jpeg(*sizes[job[1]], seed=job[2])
        elif job[0] == "png":
            data = png_bytes(job[1])
        else:
            data = job[1].encode()
        with open(full, "wb") as f:
            f.write(data)

    with ThreadPoolExecutor(max_workers=2) as pool:
        list(pool.map(make, sorted(jobs.items())))
    for info in manifest["scenarios"].values():
        info["bytes"] = sum(os.path.getsize(os.path.join(root, p)) for p in info["pictures"])
    with open(stamp, "w") as f:
        json.dump(manifest, f, indent=1)
    return manifest
