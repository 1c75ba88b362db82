#!/usr/bin/python3
"""Fails when a header that the instrument server knows is missing from the manual's server page.

    check_scpi_headers.py --headers FILE PAGE    the headers, one per line
    check_scpi_headers.py --build BUILD PAGE     asks quorvex-cmd of BUILD, on simulated cards,
                                                 with SYSTem:HELP:HEADers? (a block of lines)

Headers compare as SCPI matches them: letter case, optional parts in brackets, numeric suffixes
(`SOURce2`, `SOURce<ch>`, `SOURce#`), a leading colon and the query mark do not count. A header
of the list is documented when a code span of the page starts with it, written in full or with
its optional parts left out.
"""

from __future__ import annotations

import argparse
import re
import socket
import sys
from pathlib import Path


def _mnemonics(header: str) -> list[tuple[str, bool]]:
    """The header's mnemonics in order (as written), each with whether it is optional."""
    header = header.strip().split()[0] if header.strip() else ""
    header = re.sub(r"<[^>]*>", "", header).replace("?", "").replace("#", "")
    found = []
    depth = 0
    for part in re.findall(r"\[|\]|:|[^\[\]:]+", header):
        if part == "[":
            depth += 1
        elif part == "]":
            depth = max(0, depth - 1)
        elif part != ":":
            found.append((re.sub(r"\d+$", "", part), depth > 0))
    return found


def forms(header: str) -> list[list[str]]:
    """The mnemonic sequences a header stands for: every mnemonic, and only the required ones."""
    names = _mnemonics(header)
    if not names:
        return []
    every = [n for n, _ in names]
    required = [n for n, optional in names if not optional]
    return [every] if every == required else [every, required]


def _same(listed: str, written: str) -> bool:
    """A listed mnemonic names a written one in its long form or its short form (the capitals)."""
    short = "".join(c for c in written if c.isupper() or c == "*")
    return listed.lower() in (written.lower(), (short or written).lower())


def is_documented(header: str, page_headers: list[list[str]]) -> bool:
    for listed in forms(header):
        for written in page_headers:
            if len(listed) == len(written) and all(map(_same, listed, written)):
                return True
    return False


def documented(page: Path) -> list[list[str]]:
    """The headers of the page: the code spans that start like a header, in all their forms."""
    text = page.read_text(encoding="utf-8")
    found: list[list[str]] = []
    for span in re.findall(r"`([^`\n]+)`", text):
        for alternative in span.split(" / "):
            if re.match(r"^[\[:*A-Za-z]", alternative.strip()):
                found += forms(alternative)
    return found


def headers_from_server(build: Path) -> list[str]:
    sys.path.insert(0, str(Path(__file__).resolve().parent))
    import run_example

    server = run_example.Server(build, run_example.environment(build), listen=True)
    try:
        with socket.create_connection(("127.0.0.1", server.port), timeout=30) as s:
            stream = s.makefile("rwb")
            stream.write(b"SYSTem:HELP:HEADers?\n")
            stream.flush()
            if stream.read(1) != b"#":
                raise SystemExit("SYSTem:HELP:HEADers? did not answer with a block")
            digits = int(stream.read(1))
            length = int(stream.read(digits))
            body = stream.read(length).decode("ascii")
    finally:
        server.stop()
    return [line for line in body.splitlines() if line.strip()]


def main() -> int:
    parser = argparse.ArgumentParser()
    source = parser.add_mutually_exclusive_group(required=True)
    source.add_argument("--headers", type=Path)
    source.add_argument("--build", type=Path)
    parser.add_argument("page", type=Path)
    args = parser.parse_args()
    if args.headers:
        headers = [h for h in args.headers.read_text(encoding="ascii").splitlines() if h.strip()]
    else:
        headers = headers_from_server(args.build)
    if not headers:
        print("no headers to check")
        return 1
    page_headers = documented(args.page)
    missing = [h for h in headers if not is_documented(h, page_headers)]
    for header in missing:
        print(f"{args.page.name}: the header {header} is not documented")
    if missing:
        return 1
    print(f"all {len(headers)} headers are documented on {args.page.name}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
