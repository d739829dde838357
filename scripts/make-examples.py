#!/usr/bin/env python3
"""Writes the bundled example input files (examples/) with plausible values of a working setup.

The files are committed; this script documents how they were made and can make them again.
"""
import os
import struct
import sys

out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "examples")


def put(block, offset, fmt, *values):
    struct.pack_into("<" + fmt, block, offset, *values)


def doser_settings():
    b = bytearray(118)
    put(b, 0, "BBBB", 0x0E, 0x28, 0xC4, 0x0F)   # flags: irrigation and dosing on, EC in mS/cm
    put(b, 4, "BBBBB", 5, 25, 12, 65, 55)        # alarm delay, EC max/min, pH 6.5 / 5.5
    put(b, 9, "hhhh", 2600, 1600, 180, 150)      # nutrient temperature limits, EC day/night
    put(b, 17, "BBBBBBBBBB", 58, 30, 5, 40, 35, 25, 20, 3, 2, 15)
    put(b, 27, "HHHH", 15, 120, 240, 480)        # irrigation duration, overrides, 08:00
    put(b, 35, "BBBB", 10, 6, 20, 3)
    put(b, 39, "hhhB", 700, 400, 1413, 25)       # calibration
    put(b, 46, "BBBBB", 0, 0, 0, 0, 0)
    put(b, 51, "hH", 640, 60)                    # TDS factor 640, log every hour
    put(b, 55, "BBBB", 0x90, 0x80, 0x00, 2)
    b[59:69] = b"Tank A\0\0\0\0"
    put(b, 69, "h", 12)
    put(b, 71, "BBBBB", 40, 42, 44, 6, 4)
    put(b, 76, "H", 30)
    put(b, 78, "HHHH", 10, 90, 180, 720)        # irrigation channel 1, 12:00
    put(b, 86, "HHHH", 10, 90, 180, 1020)       # channel 2, 17:00
    put(b, 94, "HHHH", 0, 0, 0, 0)
    put(b, 102, "HHhhBBhh", 15, 20, 3, 1, 2, 1, 0, 0)
    return bytes(b)


def doser_schedule():
    rows = [  # day, parts A B C, EC day/night (hundredths of mS/cm), parts 4..8
        (1, 40, 35, 25, 120, 100, (0, 0, 0, 0, 0)),
        (8, 40, 35, 25, 150, 130, (5, 0, 0, 0, 0)),
        (22, 35, 35, 30, 180, 150, (5, 5, 0, 0, 0)),
        (43, 30, 40, 30, 200, 170, (0, 0, 0, 0, 0)),
        (57, 0, 0, 0, 0, 0, (0, 0, 0, 0, 0)),   # flush
    ]
    return b"".join(struct.pack("<iBBBhh5B", d, a, b_, c, day, night, *parts)
                    for d, a, b_, c, day, night, parts in rows)


def climate_settings():
    b = bytearray(177)
    put(b, 0, "BBBBBB", 0xBF, 0x8F, 0x08, 0x6F, 0x55, 0x55)
    put(b, 7, "B", 5)
    put(b, 8, "hhhBBB", 2500, 1800, 3000, 60, 45, 75)
    put(b, 17, "hhhhBBh", 100, 80, 140, 1200, 16, 60, 150)
    put(b, 29, "h", 30)
    b[31:41] = b"Room 1\0\0\0\0"
    put(b, 41, "BhhhhhhBh", 3, 360, 1080, 2600, 400, 65, 70, 80, 1200)
    put(b, 57, "hB", 1800, 0x21)
    put(b, 60, "hhhBBhh", 3200, 3400, 3600, 85, 80, 2000, 1500)
    put(b, 72, "BBBBBBhBhBhhBBBhBBBhhhhhhhh", 15, 5, 2, 30, 10, 15, 500, 20, 150, 70,
        100, 100, 30, 20, 40, 1500, 60, 2, 5, 200, 60, 120, 90, 60, 50, 1100, 1300)
    put(b, 112, "BBBBBBB", 10, 30, 5, 15, 2, 5, 10)
    put(b, 119, "hhhhhhhhhhhhh", 1700, 1900, 2700, 2500, 2900, 2700, 50, 60, 70, 65, 1000, 1400, 200)
    put(b, 145, "B", 60)
    return bytes(b)


def climate_schedule():
    rows = [  # day, bank, on at, duration, day temp, night drop, RH day, RH night, RH max, CO2
        (1, 1, 360, 1080, 2500, 400, 70, 75, 85, 800),
        (15, 3, 360, 1080, 2600, 500, 65, 70, 80, 1200),
        (29, 3, 420, 720, 2500, 600, 55, 60, 70, 1200),
        (57, 3, 420, 720, 2400, 800, 45, 50, 60, 600),
    ]
    return b"".join(struct.pack("<iBhhhhhhBh", *r) for r in rows)


os.makedirs(out, exist_ok=True)
for name, data in [("Tank A.fgs", doser_settings()), ("Tank A.fgd", doser_schedule()),
                   ("Room 1.vts", climate_settings()), ("Room 1.vta", climate_schedule())]:
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
