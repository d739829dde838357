#!/usr/bin/env python3
"""Writes the seed corpora of the converter's fuzz targets into converter/fuzz/corpus/.

Usage: make_corpus.py [EXPORT_DIR]
EXPORT_DIR, when given, holds export files made from examples/ (NAME.ini); their first 4 KiB
become realistic existing files for the writer and the reader. The loader corpora hold the
examples themselves, cut and extended variants, and empty input.
"""
import os
import struct
import sys

ROOT = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(ROOT, "corpus")
EXAMPLES = os.path.join(ROOT, "..", "..", "examples")

# Odd existing export files.
ODD = {
    "crlf": b"[Settings]\r\nDevName=Tank\r\nEC_Max=30\r\n",
    "lf_only": b"[Settings]\nDevName=Tank\nEC_Max=30\n",
    "no_final_break": b"[Settings]\r\nDevName=Tank\r\nEC_Max=30",
    "bom": b"\xef\xbb\xbf[Settings]\r\nDevName=Tank\r\n",
    "nul_bytes": b"[Settings]\r\nDev\x00Name=T\x00nk\r\n\x00\r\n[Sche\x00dule 0]\r\nDay=1\r\n",
    "duplicates": b"[Settings]\r\nEC_Max=1\r\nec_max=2\r\n[settings]\r\nEC_Max=3\r\nPH=4\r\n",
    "keys_before_section": b"EC_Max=9\r\nDevName=x\r\n[Settings]\r\nEC_Min=1\r\n",
    "comments": b"; exported\r\n[Settings]\r\n; EC_Max=5\r\nEC_Max=30\r\n; trailing\r\n\r\n",
    "blanks": b"  [ Settings ]  \r\n\t EC_Max \t= 30 \r\n DevName=\"Tank A\"\r\n",
    "split_section": b"[Settings]\r\nEC_Max=30\r\n[Other]\r\nA=1\r\n[Settings]\r\nEC_Min=10\r\n",
    "open_header": b"[Settings\r\nEC_Max=30\r\n[]\r\n=empty key\r\n",
    "cr_only": b"[Settings]\rEC_Max=30\r[X]\r",
    "empty": b"",
    "quotes_numbers": b"[S]\r\na='x'\r\nb=\"\"\r\nc=0x7fffffff\r\nd=-0X80000000\r\ne=+12\r\nf= 12 \r\n",
}


def write(target, name, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def writer_input(existing, writes):
    """The export writer's input: 16-bit length, existing text, then encoded writes."""
    data = struct.pack("<H", len(existing)) + existing
    for section, key, value in writes:
        data += bytes([0x80 | len(section), 0]) + section
        data += bytes([0x80 | len(key), 0]) + key
        data += bytes([0x40 | len(value)]) + value
    return data


def main():
    writes = [(b"Settings", b"EC_Max", b"31"), (b"Settings", b"NewKey", b"1"),
              (b"Schedule 9", b"Day", b"5")]
    write("export_writer", "value_line_breaks",
          writer_input(ODD["crlf"], [(b"Settings", b"DevName", b"a\nb"),
                                     (b"Settings", b"NewKey", b"\r\n"), (b"Settings", b"X", b"\r")]))
    for name, text in ODD.items():
        write("export_writer", name, writer_input(text, writes))
        write("profile_reader", name, text)
    if len(sys.argv) > 1:
        for name in sorted(os.listdir(sys.argv[1])):
            if name.endswith(".ini"):
                with open(os.path.join(sys.argv[1], name), "rb") as f:
                    text = f.read()[:4096]
                tag = "example_" + (name.split(".")[1] if not name.startswith("_") else "options")
                write("export_writer", tag, writer_input(text, writes))
                write("profile_reader", tag, text)

    # The bundled examples hold one file of each input kind.
    for example in sorted(os.listdir(EXAMPLES)):
        ext = example.rsplit(".", 1)[1]
        with open(os.path.join(EXAMPLES, example), "rb") as f:
            data = f.read()
        target = "loader_" + ext
        write(target, "example", data)
        write(target, "empty", b"")
        write(target, "one_short", data[:-1])
        write(target, "one_long", data + b"\x00")
        write(target, "all_ff", b"\xff" * len(data))
        if ext in ("fgs", "vts"):
            # A device name holding CR and LF (a value cannot hold a line break).
            name_at = 59 if ext == "fgs" else 31
            broken = bytearray(data)
            broken[name_at:name_at + 2] = b"\n\r"
            write(target, "devname_line_breaks", bytes(broken))


if __name__ == "__main__":
    main()
