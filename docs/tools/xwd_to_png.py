#!/usr/bin/python3
"""Converts a 24- or 32-bit TrueColor window dump (xwd) to PNG: xwd_to_png.py IN.xwd OUT.png"""
import struct
import sys

from PIL import Image

data = open(sys.argv[1], "rb").read()
header = struct.unpack(">25I", data[:100])
header_size, width, height = header[0], header[4], header[5]
bits_per_pixel, bytes_per_line, colours = header[11], header[12], header[19]
pixels = data[header_size + colours * 12:][:bytes_per_line * height]
mode = "BGR" if bits_per_pixel == 24 else "BGRX"
Image.frombuffer("RGB", (width, height), pixels, "raw", mode, bytes_per_line, 1).save(sys.argv[2])
