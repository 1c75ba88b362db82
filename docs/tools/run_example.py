#!/usr/bin/python3
"""Runs one example of the manual against simulated cards and compares what it prints.

    run_example.py --build BUILD_DIR --kind c|python|scpi|commands EXAMPLE [--expected FILE]

- c: EXAMPLE is a program built from docs/examples/c; its standard output must equal FILE.
- python: EXAMPLE is a script; it runs with /usr/bin/python3 and the package from python/. A
  script that reads QUORVEX_PORT or QUORVEX_DIR gets a quorvex-cmd server on the simulated
  cards (TCP on 127.0.0.1, a free port, and a watched folder); its output must equal FILE.
- scpi: EXAMPLE is an exchange, lines "> message" sent to quorvex-cmd --listen and "< reply"
  lines each compared with the next reply line. No FILE.
- commands: EXAMPLE is a command file; it is run by quorvex-cmd in a folder holding the files of
  examples/commands and docs/examples/commands, and the server's lines about it (errors and its
  summary) must equal FILE.

Every wait is bounded; the server is ended with SIGTERM and must exit with status 0.
"""

from __future__ import annotations

import argparse
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

DOCS = Path(__file__).resolve().parents[1]
ROOT = DOCS.parent
# The cards every example sees: a two-channel card (card 1) and a one-channel card (card 2).
DEVICES = "Quorvex_E_SN00218_M2@FT1A2B3C,Quorvex_Z_ThrxB_SN0316_M16"
TIMEOUT = 30.0


class Failure(Exception):
    pass


def wait_until(predicate, what: str, timeout: float = TIMEOUT) -> None:
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise Failure(f"timed out waiting for {what}")
        time.sleep(0.01)


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def environment(build: Path) -> dict[str, str]:
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("QUORVEX_") and k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env["QUORVEX_SIM"] = DEVICES
    env["QUORVEX_LIBRARY"] = str(build / "driver" / "libquorvex_64.so")
    env["PYTHONPATH"] = str(ROOT / "python")
    env["QT_QPA_PLATFORM"] = "offscreen"
    env["LC_ALL"] = "C.UTF-8"
    return env


class Server:
    """quorvex-cmd on the simulated cards, watching a fresh folder, optionally listening."""

    def __init__(self, build: Path, env: dict[str, str], listen: bool) -> None:
        self.folder = Path(tempfile.mkdtemp(prefix="quorvex-doc-"))
        # The example command files shipped with the programs, and the manual's own.
        for examples in (ROOT / "examples" / "commands", DOCS / "examples" / "commands"):
            for f in examples.iterdir():
                if f.is_file():
                    shutil.copy(f, self.folder / f.name)
        self.log = self.folder / "server.log"
        self.port = free_port() if listen else 0
        command = [str(build / "commands" / "quorvex-cmd"), "--dir", str(self.folder),
                   "--log", str(self.log)]
        if listen:
            command += ["--listen", f"127.0.0.1:{self.port}"]
        self.process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE)
        try:
            wait_until(lambda: self.ready(listen) or self.process.poll() is not None,
                       "the server to start")
            if self.process.poll() is not None:
                raise Failure("the server ended at start: " + self.process.stderr.read().decode())
        except BaseException:
            self.stop()
            raise

    def log_lines(self) -> list[str]:
        if not self.log.exists():
            return []
        # Each log line starts with its UTC time stamp; what follows it is what is compared.
        return [line.split(" ", 1)[1] if " " in line else line
                for line in self.log.read_text(encoding="utf-8").splitlines()]

    def ready(self, listen: bool) -> bool:
        lines = self.log_lines()
        started = sum("Initialized Successfully" in line for line in lines) == 2
        return started and (not listen or any(line.startswith("Listening on") for line in lines))

    def stop(self) -> None:
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=TIMEOUT)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
                raise Failure("the server did not end on SIGTERM")
        shutil.rmtree(self.folder, ignore_errors=True)
        if self.process.returncode != 0:
            raise Failure(f"the server ended with status {self.process.returncode}")


def compare(actual: str, expected_file: Path) -> None:
    expected = expected_file.read_text(encoding="utf-8")
    if actual != expected:
        raise Failure(f"the output differs from {expected_file.name}:\n--- expected\n{expected}"
                      f"--- actual\n{actual}")


def run_program(command: list[str], env: dict[str, str]) -> str:
    done = subprocess.run(command, env=env, capture_output=True, text=True, timeout=TIMEOUT)
    if done.returncode != 0:
        raise Failure(f"{command[-1]} ended with status {done.returncode}:\n{done.stdout}"
                      f"{done.stderr}")
    return done.stdout


def run_python(build: Path, script: Path, expected: Path) -> None:
    env = environment(build)
    text = script.read_text(encoding="utf-8")
    server = None
    if "QUORVEX_PORT" in text or "QUORVEX_DIR" in text:
        server = Server(build, env, listen=True)
        env["QUORVEX_PORT"] = str(server.port)
        env["QUORVEX_DIR"] = str(server.folder)
    try:
        output = run_program(["/usr/bin/python3", str(script)], env)
        if "QUORVEX_DIR" in text:
            # What the server made of the command files the script wrote, after its own output.
            wait_until(lambda: any(" lines run" in line for line in server.log_lines()),
                       "the command file's summary line")
            output += "".join(f"server: {line}\n" for line in server.log_lines()
                              if line.startswith("qvx_cmd.txt"))
    finally:
        if server:
            server.stop()
    compare(output, expected)


def run_scpi(build: Path, exchange: Path) -> None:
    server = Server(build, environment(build), listen=True)
    try:
        with socket.create_connection(("127.0.0.1", server.port), timeout=TIMEOUT) as s:
            stream = s.makefile("rwb")
            count = 0
            for number, line in enumerate(exchange.read_text(encoding="utf-8").splitlines(), 1):
                if line.startswith("> "):
                    stream.write(line[2:].encode("ascii") + b"\n")
                    stream.flush()
                elif line.startswith("< "):
                    reply = stream.readline().decode("ascii").rstrip("\n")
                    if reply != line[2:]:
                        raise Failure(f"{exchange.name}:{number}: expected {line[2:]!r}, "
                                      f"the server answered {reply!r}")
                    count += 1
                elif line.strip() and not line.startswith("#"):
                    raise Failure(f"{exchange.name}:{number}: neither '> ' nor '< ': {line!r}")
            if count == 0:
                raise Failure(f"{exchange.name} compares no reply")
    finally:
        server.stop()


def run_commands(build: Path, command_file: Path, expected: Path) -> None:
    server = Server(build, environment(build), listen=False)
    try:
        before = len(server.log_lines())
        staged = server.folder / "qvx_cmd.tmp"
        shutil.copy(command_file, staged)
        os.replace(staged, server.folder / "qvx_cmd.txt")
        wait_until(lambda: not (server.folder / "qvx_cmd.txt").exists(), "the file to be taken")
        wait_until(lambda: any(" lines run" in line for line in server.log_lines()[before:]),
                   "the file's summary line")
        output = "".join(line + "\n" for line in server.log_lines()[before:])
    finally:
        server.stop()
    compare(output, expected)


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", type=Path, required=True)
    parser.add_argument("--kind", choices=["c", "python", "scpi", "commands"], required=True)
    parser.add_argument("--expected", type=Path)
    parser.add_argument("example", type=Path)
    args = parser.parse_args()
    try:
        if args.kind == "c":
            compare(run_program([str(args.example)], environment(args.build)), args.expected)
        elif args.kind == "python":
            run_python(args.build, args.example, args.expected)
        elif args.kind == "scpi":
            run_scpi(args.build, args.example)
        else:
            run_commands(args.build, args.example, args.expected)
    except (Failure, subprocess.TimeoutExpired, OSError) as error:
        print(f"{args.example.name}: {error}", file=sys.stderr)
        return 1
    print(f"{args.example.name}: as the manual shows")
    return 0


if __name__ == "__main__":
    sys.exit(main())
