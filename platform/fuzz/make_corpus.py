#!/usr/bin/env python3
"""Writes the seed corpus of the hive parser's fuzz target into platform/fuzz/corpus/.

Usage: make_corpus.py
The seeds are small hive files of each form the parser reads (both registry-editor headers,
8-bit and UTF-16LE text, continued hex lines, comments), one malformed and an empty one.
"""
import os

CORPUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def write(name, data):
    os.makedirs(CORPUS, exist_ok=True)
    with open(os.path.join(CORPUS, name), "wb") as f:
        f.write(data)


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


if __name__ == "__main__":
    main()
