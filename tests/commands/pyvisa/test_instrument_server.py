"""quorvex-cmd's instrument server end to end through PyVISA (the pure-Python backend, "@py").

quorvex-cmd runs on simulated cards (a two-channel card 1, a one-channel card 2) with
`--listen 127.0.0.1:0`; it names the free port it got on standard error. What reached the cards
is rebuilt from the simulator's trace with the sim_replay tool. Every wait is bounded.

Environment: QVX_CMD (the quorvex-cmd program), QVX_SIM_REPLAY (sim_replay), QUORVEX_LIBRARY
(libquorvex_64.so, for the clock the driver returns in-process).
"""

from __future__ import annotations

import ctypes
import os
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest
import pyvisa

ROOT = Path(__file__).resolve().parents[3]
sys.path.insert(0, str(ROOT / "python" / "tests"))
import sim_state  # noqa: E402
from instrument_server import listening_port  # noqa: E402

DEVICES = "Quorvex_E_SN00218_M2,Quorvex_Z_ThrxB_SN0316_M16"
NO_ERROR = '0,"No error"'


class Server:
    def __init__(self, folder: Path, *options: str) -> None:
        self.folder = folder
        self.trace = folder / "trace.txt"
        self.log = folder / "log.txt"
        env = dict(os.environ, QUORVEX_SIM=DEVICES, QUORVEX_SIM_TRACE=str(self.trace))
        env.pop("QUORVEX_D2XX_LIBRARY", None)
        (folder / "cards").mkdir()
        self.process = subprocess.Popen(
            [os.environ["QVX_CMD"], "--dir", str(folder / "cards"), "--log", str(self.log),
             "--listen", "127.0.0.1:0", *options],
            stderr=subprocess.PIPE, text=True, env=env)
        self.port = self._port()

    def _port(self) -> int:
        try:
            return listening_port(self.process)
        except AssertionError:
            self.process.kill()
            raise

    def resource(self, rm: pyvisa.ResourceManager):
        inst = rm.open_resource(f"TCPIP::127.0.0.1::{self.port}::SOCKET",
                                read_termination="\n", write_termination="\n")
        inst.timeout = 20000
        return inst

    def eventually_logged(self, *parts: str) -> bool:
        """True once every part is in the log, which a thread of the server's own writes: a line
        may come a little after what it tells of. Waits at most 20 s."""
        deadline = time.monotonic() + 20
        while True:
            text = self.log.read_text() if self.log.exists() else ""
            if all(part in text for part in parts):
                return True
            if time.monotonic() >= deadline:
                return False
            time.sleep(0.01)

    def cards(self) -> dict[int, sim_state.CardState]:
        return sim_state.replay(os.environ["QVX_SIM_REPLAY"], DEVICES, self.trace)

    def stop(self) -> int:
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            return self.process.wait(timeout=20)
        finally:
            if self.process.poll() is None:
                self.process.kill()
            self.process.stderr.close()


@pytest.fixture
def server(tmp_path):
    running = Server(tmp_path)
    yield running
    running.stop()


@pytest.fixture
def rm():
    manager = pyvisa.ResourceManager("@py")
    yield manager
    manager.close()


def driver_rate(rate: float) -> float:
    """The rate the driver returns for a clock setting (in this process, on a simulated card)."""
    os.environ["QUORVEX_SIM"] = DEVICES
    os.environ.pop("QUORVEX_SIM_TRACE", None)
    lib = ctypes.CDLL(os.environ["QUORVEX_LIBRARY"])
    lib.Quorvex_SetClkRate.restype = ctypes.c_double
    lib.Quorvex_SetClkRate.argtypes = [ctypes.c_int32, ctypes.c_double]
    lib.SetCardName(b"quorvex")
    assert lib.Quorvex_GetNumCards() == 2
    lib.Quorvex_Open(1)
    assert lib.Quorvex_Initialize(1) == 0
    reached = lib.Quorvex_SetClkRate(1, rate)
    lib.Quorvex_Close(1)
    return reached


def contains(memory: list[int], samples: list[int]) -> bool:
    masked = [s & 0xFFF for s in samples]
    n = len(masked)
    return any(memory[i:i + n] == masked for i in range(len(memory) - n + 1))


def pattern(n: int, seed: int) -> list[int]:
    return [(i * 37 + seed * 101 + 5) % 4096 for i in range(n)]


def test_identity_clock_and_opc(server, rm):
    inst = server.resource(rm)
    assert inst.query("*IDN?").startswith("Veltrane,Quorvex,218,")
    assert inst.query("CARD:COUNt?") == "2"
    assert inst.query("CARD:LIST?") == ('1,"Quorvex_E_SN00218_M2","QVSIM001",218;'
                                        '2,"Quorvex_Z_ThrxB_SN0316_M16","QVSIM002",316')
    # The start-up clocked both cards.
    assert float(inst.query("CLOCk? 1")) == 2.0e9
    assert float(inst.query("CLOC? 2")) == 3.0e9
    inst.write("Open 1")
    inst.write("Initialize 1")
    inst.write("SetClkRate 1 1.2345e9")
    assert inst.query("*OPC?") == "1"
    reached = float(inst.query("CLOCk? 1"))
    assert reached == driver_rate(1.2345e9)
    assert server.cards()[0].clock_hz == pytest.approx(reached)
    assert inst.query("SYST:ERR?") == NO_ERROR
    inst.close()


def test_wave_run_and_status(server, rm):
    inst = server.resource(rm)
    samples = pattern(4096, 1)
    inst.write_binary_values("WAVE 1 1 0 2047 2047 1 ", samples, datatype="H")
    assert inst.query("SYST:ERR?") == NO_ERROR
    inst.write("Run 1")
    status = int(inst.query("RUN:STATus? 1"))
    assert 0 <= status <= 255
    card = server.cards()[0]
    assert contains(card.memory[1], samples)
    assert card.running
    inst.close()


def test_segment_sequence(server, rm):
    inst = server.resource(rm)
    first, second = pattern(1024, 2), pattern(2048, 3)
    inst.write("SEG:CLEar")
    inst.write_binary_values("SEG:ADD 3 0 ", first, datatype="H")
    inst.write_binary_values("SEGment:ADD 1 0 ", second, datatype="H")
    inst.write("SEGment:DOWNload 1 2 2047 2047 1")
    assert inst.query("SYST:ERR?") == NO_ERROR
    card = server.cards()[0]
    assert contains(card.memory[2], first + second)
    assert card.loops_back
    # After the start pad: the first segment played 3 times (1024 samples, 64 blocks), then the
    # second once (128 blocks).
    segments = [(step[1] - step[0] + 1, step[2]) for step in card.steps if step[1] > 2]
    assert segments[-2:] == [(64, 3), (128, 1)]
    inst.close()


def test_errors_with_codes_and_texts(server, rm):
    inst = server.resource(rm)
    (server.folder / "cards" / "w.txt").write_text("1\n" * 64)
    inst.write("Open x")
    inst.write("bogus 1")
    inst.write("Load ../outside.txt")
    inst.write("unload_api")
    inst.write("Run 5")
    inst.write("CreateSingleSegment 1 1 64 65536 2047 2047 w.txt 1")
    inst.write("WAVE 1 1 0 2047 2047 1 #0")
    expected = [
        '-100,"Command error;""x"" is an invalid integer"',
        '-113,"Undefined header;bogus"',
        '-256,"File name not found;Unable to open file ""../outside.txt"""',
        '-221,"Settings conflict;remote unload not allowed"',
        '-221,"Settings conflict;Quorvex_Run returned 200 (card not open)"',
        '-222,"Data out of range;Range check error"',
        '-161,"Invalid block data;indefinite-length block not accepted"',
    ]
    # The indefinite block dropped its line only: the connection stays in step.
    assert inst.query("*OPC?") == "1"
    assert [inst.query("SYSTem:ERRor?") for _ in expected] == expected
    assert inst.query("SYST:ERR:NEXT?") == NO_ERROR
    inst.close()
    inst = server.resource(rm)
    assert inst.query("SYST:ERR?") == NO_ERROR  # a new connection has its own queue
    inst.close()
    assert server.eventually_logged("Error from 127.0.0.1:", "Connection closed: 127.0.0.1:")


def test_two_clients_at_once(server, rm):
    results: dict[int, list[str]] = {}
    failures: list[BaseException] = []

    def client(card: int, rates: list[float]) -> None:
        try:
            inst = server.resource(rm)
            seen = []
            for rate in rates:
                inst.write(f"SetClkRate {card} {rate}")
                seen.append(inst.query(f"CLOCk? {card}"))
            inst.close()
            results[card] = seen
        except BaseException as error:  # noqa: BLE001 - reported below
            failures.append(error)

    rates = [1.0e9, 1.5e9, 1.25e9, 2.0e9] * 5
    threads = [threading.Thread(target=client, args=(card, rates)) for card in (1, 2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=60)
    assert not failures
    assert all(not thread.is_alive() for thread in threads)
    for card in (1, 2):
        assert [float(r) for r in results[card]] == [pytest.approx(r, rel=1e-3) for r in rates]


def test_sigterm_closes_cards_and_removes_the_flag(server, rm):
    inst = server.resource(rm)
    assert inst.query("*OPC?") == "1"
    flag = server.folder / "cards" / "Qvx_CMD_Running.txt"
    assert flag.exists()
    assert server.stop() == 0
    inst.close()
    assert not flag.exists()
    assert not any(card.open for card in server.cards().values())
    assert "Stopped: cards closed" in server.log.read_text()


def test_remote_unload_when_allowed(tmp_path, rm):
    running = Server(tmp_path, "--allow-remote-unload")
    try:
        inst = running.resource(rm)
        inst.write("unload_api")
        assert running.process.wait(timeout=20) == 0
        inst.close()
    finally:
        running.stop()
