#!/usr/bin/env python3
"""Writes the trees the readers' cost is measured on (bench/scan/readers_ab.sh runs them):

  make_corpora.py pdfs  DIR [N]   N one-page text PDFs (2,000)
  make_corpora.py pngs  DIR [N]   N PNGs of 800x200 with two lines of text (40; ImageMagick)
  make_corpora.py drive DIR [N]   a shared drive's stand-in of about N files (3,000): text,
                                  CSV, JSON, HTML, e-mails and ZIP archives, a quarter PDFs of
                                  1 to 12 pages, and about 1.5 % scans (PNG, JPEG, and PDFs of
                                  a page scan, made with ImageMagick and img2pdf)

The same arguments give the same files, so two builds are measured on the same tree."""
import io
import os
import random
import subprocess
import sys
import zipfile

PII = [
    "Employee record: John Smith, 123 Main Street, Springfield, IL 62701.",
    "SSN 078-05-1120, e-mail john.smith@example.com, card 4111 1111 1111 1111.",
    "Phone (555) 201-4477, date of birth 1984-03-12.",
]
WORDS = ("quarterly statement invoice project budget review meeting notes customer account "
         "balance payment schedule report summary total region office contract renewal").split()


def line(rng):
    return " ".join(rng.choice(WORDS) for _ in range(rng.randint(6, 12))).capitalize() + "."


def pdf_escape(s):
    return s.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)")


def text_pdf(pages):
    """A PDF of the given pages, each a list of lines in Helvetica."""
    objs = [b"<< /Type /Catalog /Pages 2 0 R >>", None,
            b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
    kids = []
    for lines in pages:
        ops = ["BT /F1 11 Tf 72 740 Td 14 TL"] + ["(%s) '" % pdf_escape(l) for l in lines] + ["ET"]
        stream = "\n".join(ops).encode("latin-1")
        objs.append(b"<< /Length %d >>\nstream\n" % len(stream) + stream + b"\nendstream")
        content = len(objs)
        objs.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                    b"/Resources << /Font << /F1 3 0 R >> >> /Contents %d 0 R >>" % content)
        kids.append(len(objs))
    objs[1] = b"<< /Type /Pages /Kids [%s] /Count %d >>" % (
        b" ".join(b"%d 0 R" % k for k in kids), len(kids))
    out = io.BytesIO()
    out.write(b"%PDF-1.4\n")
    offsets = []
    for i, body in enumerate(objs, 1):
        offsets.append(out.tell())
        out.write(b"%d 0 obj\n" % i + body + b"\nendobj\n")
    xref = out.tell()
    out.write(b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1))
    for off in offsets:
        out.write(b"%010d 00000 n \n" % off)
    out.write(b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, xref))
    return out.getvalue()


def convert(args):
    subprocess.run(["/usr/bin/convert"] + args, check=True)


def text_image(path, size, lines, pointsize, extra=()):
    w, h = size
    convert(["-size", "%dx%d" % (w, h), "xc:white", "-font", "DejaVu-Sans", "-pointsize", str(pointsize),
             "-fill", "black", "-annotate", "+20+%d" % (pointsize + 10), "\\n".join(lines)] + list(extra) + [path])


def pdfs(root, n):
    rng = random.Random(1)
    os.makedirs(root, exist_ok=True)
    for i in range(n):
        lines = [line(rng) for _ in range(30)] + [rng.choice(PII)]
        with open(os.path.join(root, "doc%04d.pdf" % i), "wb") as f:
            f.write(text_pdf([lines]))


def pngs(root, n):
    rng = random.Random(2)
    os.makedirs(root, exist_ok=True)
    for i in range(n):
        text_image(os.path.join(root, "scan%02d.png" % i), (800, 200), [line(rng)[:40], rng.choice(PII)[:40]], 22)


def drive(root, n):
    rng = random.Random(3)
    made = 0
    folders = ["%s/%s" % (a, b) for a in ("finance", "hr", "sales", "shared", "projects", "archive")
               for b in ("2021", "2022", "2023", "misc", "team")]
    scans = max(3, n * 15 // 1000)
    pdfcount = n // 4
    # The scans: page images read by OCR, some as image files, some inside PDFs.
    page = os.path.join(root, ".page.png")
    os.makedirs(root, exist_ok=True)
    text_image(page, (1240, 1754), [line(rng) for _ in range(20)] + PII, 24,
               ("-alpha", "off", "-colorspace", "Gray", "-depth", "8", "-density", "150"))
    for i in range(scans):
        d = os.path.join(root, rng.choice(folders))
        os.makedirs(d, exist_ok=True)
        kind = i % 3
        if kind == 0:
            text_image(os.path.join(d, "scan%03d.png" % i), (1000, 400), [line(rng)[:50] for _ in range(4)] + PII[:1], 22)
        elif kind == 1:
            text_image(os.path.join(d, "photo%03d.jpg" % i), (900, 300), [line(rng)[:50] for _ in range(3)], 24)
        else:
            subprocess.run(["/usr/bin/img2pdf", "-o", os.path.join(d, "scanned%03d.pdf" % i), page], check=True)
        made += 1
    os.remove(page)
    for i in range(pdfcount):
        d = os.path.join(root, rng.choice(folders))
        os.makedirs(d, exist_ok=True)
        pages = [[line(rng) for _ in range(rng.randint(10, 45))] + ([rng.choice(PII)] if rng.random() < 0.5 else [])
                 for _ in range(rng.choice((1, 1, 1, 2, 2, 3, 5, 8, 12)))]
        with open(os.path.join(d, "report%04d.pdf" % i), "wb") as f:
            f.write(text_pdf(pages))
        made += 1
    i = 0
    while made < n:
        d = os.path.join(root, rng.choice(folders))
        os.makedirs(d, exist_ok=True)
        kind = rng.random()
        body = "\n".join(line(rng) for _ in range(rng.randint(5, 200)))
        if rng.random() < 0.3:
            body += "\n" + rng.choice(PII)
        if kind < 0.45:
            name = "notes%05d.txt" % i
            data = body.encode()
        elif kind < 0.6:
            name = "table%05d.csv" % i
            data = "\n".join("%d,%s,%s" % (r, rng.choice(WORDS), rng.choice(PII) if r % 17 == 0 else rng.choice(WORDS))
                             for r in range(rng.randint(10, 500))).encode()
        elif kind < 0.7:
            name = "data%05d.json" % i
            data = ('{"items": [%s]}' % ",".join('"%s"' % line(rng) for _ in range(rng.randint(5, 80)))).encode()
        elif kind < 0.8:
            name = "page%05d.html" % i
            data = ("<html><body><p>%s</p></body></html>" % body.replace("\n", "</p><p>")).encode()
        elif kind < 0.9:
            name = "mail%05d.eml" % i
            data = ("From: a@example.com\nTo: b@example.com\nSubject: %s\n\n%s\n" % (line(rng), body)).encode()
        else:
            name = "bundle%05d.zip" % i
            buf = io.BytesIO()
            with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
                for m in range(rng.randint(1, 6)):
                    z.writestr("part%d.txt" % m, "\n".join(line(rng) for _ in range(40)) + "\n" + rng.choice(PII))
            data = buf.getvalue()
        with open(os.path.join(d, name), "wb") as f:
            f.write(data)
        made += 1
        i += 1


def main():
    if len(sys.argv) not in (3, 4) or sys.argv[1] not in ("pdfs", "pngs", "drive"):
        sys.exit(__doc__)
    kind, root = sys.argv[1], sys.argv[2]
    n = int(sys.argv[3]) if len(sys.argv) == 4 else {"pdfs": 2000, "pngs": 40, "drive": 3000}[kind]
    {"pdfs": pdfs, "pngs": pngs, "drive": drive}[kind](root, n)


if __name__ == "__main__":
    main()
