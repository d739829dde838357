#!/usr/bin/env python3
"""Writes the seed corpora of the platform's fuzz targets into platform/fuzz/.

Usage: make_corpus.py
corpus/, the hive parser's: small hive files of each form the parser reads (both
registry-editor headers, 8-bit and UTF-16LE text, continued hex lines, comments), one malformed
and an empty one.
rollback_record_corpus/, the rollback record reader's: a flag byte (1: the mark is made to name
the file) and a record as an update in place writes it, whole, cut, with a wrong length or text,
and none.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")
RECORDS = os.path.join(HERE, "rollback_record_corpus")


def write(name, data, folder=CORPUS):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def record(content, length=None, text=b"\nmigratus-undo\n\0"):
    """The old content and the mark: its text, a device and inode (made the file's by the flag
    byte), and the content's length."""
    length = len(content) if length is None else length
    return content + text + struct.pack("<QQQ", 1, 2, length)


def main():
    hives = {
        "regedit5": b"Windows Registry Editor Version 5.00\r\n\r\n"
                    b"[HKEY_CURRENT_USER\\Software\\Zelvar Systems\\Verdano]\r\n"
                    b"\"WorkingDir\"=\"C:\\\\Data\\\\\"\r\n\"AlarmStyle\"=dword:0000001f\r\n",
        "regedit4": b"REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Zelvar Systems\\Verdano]\n"
                    b"@=\"default\"\n\"Flags\"=hex(7):41,00,00,00,\\\n  00,00\n; comment\n",
        "utf16": "\ufeffWindows Registry Editor Version 5.00\r\n\r\n"
                 "[HKCU\\Software\\Zelvar Systems\\Verdano]\r\n\"WorkingDir\"=\"D:\\\\x\\\\\"\r\n"
                 .encode("utf-16-le"),
        "dword_working_dir": b"REGEDIT4\r\n\r\n[HKLM\\Software\\Zelvar Systems\\Verdano]\r\n"
                             b"\"WorkingDir\"=dword:00000001\r\n",
        "cp1252": b"REGEDIT4\r\n\r\n[HKCU\\Software\\Zelvar Systems\\Verdano]\r\n"
                  b"\"Name\"=\"caf\xe9\"\r\n",
        "malformed": b"Windows Registry Editor Version 5.00\r\n[HKCU\\Software\r\n\"x\r\n",
        "empty": b"",
    }
    for name, data in hives.items():
        write(name, data)

    old = b"[Unit]\r\nkey=old\r\n"
    records = {
        "whole": b"\x01" + record(old),
        "empty-content": b"\x01" + record(b""),
        "other-file": b"\x00" + record(old),
        "length-too-long": b"\x01" + record(old, len(old) + 1),
        "length-huge": b"\x01" + record(old, 1 << 62),
        "wrong-text": b"\x01" + record(old, text=b"\nmigratus-und0\n\0"),
        "cut": b"\x01" + record(old)[:-3],
        "none": b"",
    }
    for name, data in records.items():
        write(name, data, RECORDS)


if __name__ == "__main__":
    main()
