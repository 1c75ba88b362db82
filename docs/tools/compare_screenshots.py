#!/usr/bin/python3
"""Compares freshly taken pictures of the window with the manual's: compare_screenshots.py NEW OLD

Each picture of OLD must have a counterpart in NEW of the same size in which at most 2 % of the
pixels differ (a text cursor, a focus frame). More means the window changed: take the pictures
again with docs/tools/take_screenshots.sh build/app/quorvex docs/images and look at them.
"""
import sys
from pathlib import Path

from PIL import Image, ImageChops

new, old = Path(sys.argv[1]), Path(sys.argv[2])
problems = []
pictures = sorted(old.glob("window-*.png"))
if not pictures:
    problems.append(f"no window-*.png in {old}")
for picture in pictures:
    fresh = new / picture.name
    if not fresh.exists():
        problems.append(f"{picture.name} was not taken")
        continue
    a, b = Image.open(picture).convert("RGB"), Image.open(fresh).convert("RGB")
    if a.size != b.size:
        problems.append(f"{picture.name}: {b.size} now, {a.size} in the manual")
        continue
    mask = ImageChops.difference(a, b).convert("L").point(lambda v: 255 if v else 0)
    changed = mask.histogram()[255] / (a.size[0] * a.size[1])
    print(f"{picture.name}: {changed:.2%} of the pixels differ")
    if changed > 0.02:
        problems.append(f"{picture.name}: {changed:.1%} of the pixels differ; the window changed, "
                        "take the pictures again (docs/tools/take_screenshots.sh)")
for problem in problems:
    print(problem, file=sys.stderr)
sys.exit(1 if problems else 0)
