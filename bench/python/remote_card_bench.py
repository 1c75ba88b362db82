#!/usr/bin/python3
r"""RemoteCard against the raw socket, over the same instrument server on simulated cards.

    /usr/bin/python3 bench/python/remote_card_bench.py      (QVX_CMD: the quorvex-cmd to run)

quorvex-cmd --listen runs in its own process on 127.0.0.1 (a free port) on a simulated
two-channel card. Timed, each REPEATS times (median and fastest printed, and the ratio of the
medians):

* a download of SAMPLES samples from a numpy array: RemoteCard.download (one message: the
  download header, the block, the error query) against the same samples sent by hand on a raw
  socket as TRACe:DATA with *OPC? after it (the least a client can do and still know that the
  download ended);
* a property read: RemoteCard.run_status (RUN:STATus? and the error query, in one message) and
  RemoteCard.serial_number against the raw socket's *OPC? round trip (the server's quickest
  answer), each a median over batches of ROUNDS reads taken in turn; the same message as
  run_status sent by hand on the raw socket tells the server's share from the client's.

Wall-clock times: run it on an otherwise idle machine.
"""

from __future__ import annotations

import os
import socket
import statistics
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
# 8,388,608 (2**23) is beyond the largest single download (the pads take their share): the
# largest whole number of 16-sample blocks the two-channel card takes.
SAMPLES = int(os.environ.get("SAMPLES", str(8_388_512)))
REPEATS = int(os.environ.get("REPEATS", "7"))
ROUNDS = int(os.environ.get("ROUNDS", "2000"))

sys.path.insert(0, str(ROOT / "python"))
sys.path.insert(0, str(ROOT / "python" / "tests"))

import numpy as np  # noqa: E402

import quorvex  # noqa: E402
from instrument_server import InstrumentServer  # noqa: E402


def timed(action, repeats: int) -> list[float]:
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        action()
        times.append(time.perf_counter() - start)
    return times


def report(name: str, times: list[float], unit: str = "ms") -> float:
    median = statistics.median(times)
    scale = 1e3 if unit == "ms" else 1e6
    print(f"{name:<44} median {median * scale:9.1f} {unit}   fastest "
          f"{min(times) * scale:9.1f} {unit}")
    return median


class RawSocket:
    def __init__(self, port: int) -> None:
        self.socket = socket.create_connection(("127.0.0.1", port), timeout=60)
        self.socket.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.pending = b""

    def line(self) -> bytes:
        while b"\n" not in self.pending:
            chunk = self.socket.recv(65536)
            if not chunk:
                raise ConnectionError("the server closed the connection")
            self.pending += chunk
        line, _, self.pending = self.pending.partition(b"\n")
        return line

    def ask(self, *parts: bytes) -> bytes:
        for part in parts:
            self.socket.sendall(part)
        return self.line()


def main() -> int:
    samples = (np.arange(SAMPLES, dtype=np.uint32) % 4096).astype(np.uint16)
    data = memoryview(samples).cast("B")
    length = str(data.nbytes).encode()
    block = b"#" + str(len(length)).encode() + length
    print(f"{SAMPLES} samples, {REPEATS} repeats; {ROUNDS} reads per property timing")
    folder = Path(tempfile.mkdtemp(prefix="quorvex-remote-bench-"))
    server_process = InstrumentServer(folder, "Quorvex_E_SN00218_M2")
    try:
        raw = RawSocket(server_process.port)
        assert raw.ask(b"*RST;:SYST:ERR?\n") == b'0,"No error"'

        def raw_download() -> None:
            reply = raw.ask(b"TRAC:DATA " + block, data, b";*OPC?;:SYST:ERR?\n")
            assert reply == b'1;0,"No error"', reply

        with quorvex.connect("127.0.0.1", server_process.port, timeout=60) as server:
            with server.open(1) as card:
                card.initialize()
                remote = report("RemoteCard.download (numpy)", timed(
                    lambda: card.download(samples, loops=0, triggered=False), REPEATS))
                # The raw connection downloads while the card's holds the lock: release it.
                card.close()
                raw_median = report("raw socket TRACe:DATA + *OPC?", timed(raw_download,
                                                                          REPEATS))
                print(f"download: RemoteCard / raw = {remote / raw_median:.2f}")

            with server.open(1) as card:
                # Batches of each read in turn, so that both see the same load.
                reads = {"RemoteCard.run_status": lambda: card.run_status,
                         "RemoteCard.serial_number": lambda: card.serial_number,
                         "raw socket RUN:STAT?;:SYST:ERR:ALL?":
                             lambda: raw.ask(b":RUN:STAT?;:SYST:ERR:ALL?\n"),
                         "raw socket *OPC? round trip": lambda: raw.ask(b"*OPC?\n")}
                times: dict[str, list[float]] = {name: [] for name in reads}
                for _ in range(REPEATS):
                    for name, read in reads.items():
                        start = time.perf_counter()
                        for _ in range(ROUNDS):
                            read()
                        times[name].append((time.perf_counter() - start) / ROUNDS)
                medians = {name: report(f"{name} (per read)", values, "us")
                           for name, values in times.items()}
                opc = medians["raw socket *OPC? round trip"]
                for name in ("RemoteCard.run_status", "RemoteCard.serial_number",
                             "raw socket RUN:STAT?;:SYST:ERR:ALL?"):
                    print(f"property read: {name} / *OPC? = {medians[name] / opc:.2f}")
        raw.socket.close()
    finally:
        server_process.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
