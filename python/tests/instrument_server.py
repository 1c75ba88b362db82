"""An instrument server (quorvex-cmd --listen) on simulated cards, for the tests of the remote
session: a process of its own with its own simulator trace, on 127.0.0.1 and a free port (or the
port given), every wait bounded."""

from __future__ import annotations

import os
import selectors
import signal
import subprocess
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("QVX_BUILD_DIR", ROOT / "build"))
PROGRAM = os.environ.get("QVX_CMD", str(BUILD / "commands" / "quorvex-cmd"))


def listening_port(process: subprocess.Popen) -> int:
    """The port a starting quorvex-cmd names on its standard error (text mode), within 20 s."""
    selector = selectors.DefaultSelector()
    selector.register(process.stderr, selectors.EVENT_READ)
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        if not selector.select(timeout=deadline - time.monotonic()):
            break
        line = process.stderr.readline()
        if not line:
            break
        if "Listening on 127.0.0.1:" in line:
            return int(line.rsplit(":", 1)[1])
    raise AssertionError("quorvex-cmd did not start listening")


class InstrumentServer:
    """quorvex-cmd serving the simulated ``devices``; ``port`` 0 lets the system choose."""

    def __init__(self, folder: Path, devices: str, port: int = 0) -> None:
        folder.mkdir(parents=True, exist_ok=True)
        self.trace = folder / "server-trace.txt"
        (folder / "cards").mkdir(exist_ok=True)
        env = {key: value for key, value in os.environ.items()
               if key not in ("LD_PRELOAD", "QUORVEX_USB", "QUORVEX_D2XX_LIBRARY")}
        env.update(QUORVEX_SIM=devices, QUORVEX_SIM_TRACE=str(self.trace))
        self.process = subprocess.Popen(
            [PROGRAM, "--dir", str(folder / "cards"), "--log", str(folder / "server-log.txt"),
             "--listen", f"127.0.0.1:{port}"], stderr=subprocess.PIPE, text=True, env=env)
        try:
            self.port = self._port()
        except BaseException:
            self.stop()
            raise

    def _port(self) -> int:
        return listening_port(self.process)

    def stop(self) -> None:
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(timeout=20)
        finally:
            if self.process.poll() is None:
                self.process.kill()
                self.process.wait(timeout=20)
            self.process.stderr.close()
