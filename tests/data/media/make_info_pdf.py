#!/usr/bin/env python3
"""Writes info-subject.pdf: one page of text in a standard font, an Info
dictionary whose Title is empty and whose Subject and Author are set.
Offsets of the cross-reference table are computed, so the file is exact."""
import sys

def build():
    content = b"BT /F1 18 Tf 72 720 Td (Quarterly figures) Tj 0 -30 Td (second line of text) Tj ET"
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Rotate 90"
        b" /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
        b"<< /Title () /Subject (Figures for the board) /Author (Ada Byron) >>",
    ]
    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for number, body in enumerate(objects, start=1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    out += b"trailer\n<< /Size %d /Root 1 0 R /Info 6 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return bytes(out)

if __name__ == "__main__":
    with open(sys.argv[1] if len(sys.argv) > 1 else "info-subject.pdf", "wb") as f:
        f.write(build())
