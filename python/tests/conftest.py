"""Test set-up: the package runs on simulated cards, with the simulator's trace in a temporary file.

The driver reads QUORVEX_SIM once, when it first talks to the D2XX layer, so the whole session
shares one device list: a two-channel card (device 0, card 1), a plain FTDI device (device 1) and
a one-channel card (device 2, card 2).

Two sessions run the same behaviour tests (the ``session`` fixture): "local", the cards of this
process through the library, and "remote", the same device list in an instrument server
(quorvex-cmd --listen 127.0.0.1:0, with a trace of its own) through quorvex.connect. Each
scenario's wire trace is recorded in both and must be the same (see ``same_wire_both_ways``).

QUORVEX_LIBRARY names the library under test, QVX_SIM_REPLAY the sim_replay tool and QVX_CMD the
server; they default to the build directory ($QVX_BUILD_DIR, else build/ at the top of the
repository).
"""

from __future__ import annotations

import os
import re
import sys
import tempfile
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("QVX_BUILD_DIR", ROOT / "build"))
DEVICES = "Quorvex_E_SN00218_M2@FT1A2B3C,FT232H_Other,Quorvex_Z_ThrxB_SN0316_M16"

_trace_dir = tempfile.mkdtemp(prefix="quorvex-pytest-")
TRACE = Path(_trace_dir) / "trace.txt"

os.environ["QUORVEX_SIM"] = DEVICES
os.environ["QUORVEX_SIM_TRACE"] = str(TRACE)
os.environ.pop("QUORVEX_D2XX_LIBRARY", None)
os.environ.setdefault("QUORVEX_LIBRARY", str(BUILD / "driver" / "libquorvex_64.so"))
REPLAY = os.environ.get("QVX_SIM_REPLAY", str(BUILD / "tests" / "sim_replay"))

sys.path.insert(0, str(ROOT / "python"))
sys.path.insert(0, str(Path(__file__).resolve().parent))

import sim_state  # noqa: E402
from instrument_server import InstrumentServer  # noqa: E402


# Trace lines that differ by nature between the sessions: a local Card opens and closes the USB
# handle (and sets its timeouts) itself; the server opened every card when it started.
NATURE = ("open", "timeouts", "close")


class LocalSession:
    """This process's cards, through the library."""

    name = "local"
    trace_path = TRACE

    def open(self, number: int):
        import quorvex
        return quorvex.open(number)

    def cards(self):
        import quorvex
        return quorvex.cards()

    def card_info(self, number: int):
        import quorvex
        return quorvex.card_info(number)

    @staticmethod
    def error_id(error):
        """What tells this session's errors apart: the driver's status and its name."""
        return (error.status, error.name)


class RemoteSession:
    """The same device list in an instrument server, through quorvex.connect."""

    name = "remote"

    def __init__(self, folder: Path) -> None:
        import quorvex
        self.process = InstrumentServer(folder, DEVICES)
        self.trace_path = self.process.trace
        try:
            self.server = quorvex.connect("127.0.0.1", self.process.port, timeout=30.0)
        except BaseException:
            self.process.stop()
            raise

    def open(self, number: int):
        return self.server.open(number)

    def cards(self):
        return self.server.cards()

    def card_info(self, number: int):
        return self.server.card_info(number)

    @staticmethod
    def error_id(error):
        """What tells this session's errors apart: the server's SCPI code."""
        return error.code

    def stop(self) -> None:
        try:
            self.server.close()
        finally:
            self.process.stop()


@pytest.fixture(scope="session", params=["local", "remote"])
def session(request, tmp_path_factory):
    """The session the behaviour tests run in: "local" or "remote"."""
    if request.param == "local":
        yield LocalSession()
        return
    remote = RemoteSession(tmp_path_factory.mktemp("server"))
    yield remote
    remote.stop()


#: Marks a test that makes sense in one session only.
local_only = pytest.mark.parametrize("session", ["local"], indirect=True)
remote_only = pytest.mark.parametrize("session", ["remote"], indirect=True)


class Trace:
    """The session's trace file: what reached the simulated cards since a mark."""

    def __init__(self, path: Path) -> None:
        self.path = path
        self._mark = 0

    def mark(self) -> None:
        self._mark = self.path.stat().st_size if self.path.exists() else 0

    def lines(self) -> list[str]:
        if not self.path.exists():
            return []
        with self.path.open() as trace:
            trace.seek(self._mark)
            return trace.read().splitlines()

    def wire(self) -> list[str]:
        """The lines since the mark but those that differ by nature between the sessions."""
        return [line for line in self.lines() if line.split()[0] not in NATURE]

    def state(self) -> dict[int, sim_state.CardState]:
        """Every card's state after all calls of the session."""
        return sim_state.replay(REPLAY, DEVICES, self.path)


@pytest.fixture
def trace(session) -> Trace:
    t = Trace(session.trace_path)
    t.mark()
    return t


# The wire of each scenario, by its name without the session: the first session's lines, until
# the other session ran it.
_wires: dict[str, list[str]] = {}


def _scenario(request) -> str:
    node = request.node
    name, _, ids = node.nodeid.partition("[")
    ids = re.sub(r"(^|-)(local|remote)(?=-|\]$)", "", ids)
    return f"{name}[{ids}"


@pytest.fixture(autouse=True)
def same_wire_both_ways(request):
    """Records what every scenario of the session tests put on the wire (from before its cards
    opened until they closed) and checks that the other session put the same."""
    if "session" not in request.fixturenames:
        yield
        return
    session = request.getfixturevalue("session")
    recorder = Trace(session.trace_path)
    recorder.mark()
    yield
    lines = recorder.wire()
    key = _scenario(request)
    if key not in _wires:
        _wires[key] = lines
        return
    other = _wires.pop(key)
    assert lines == other, f"the wire of {key} differs between the sessions"


@pytest.fixture
def card1(session):
    """Card 1 (two-channel), opened and initialised; closed afterwards."""
    with session.open(1) as card:
        card.initialize()
        yield card


@pytest.fixture
def card2(session):
    """Card 2 (one-channel), opened last and initialised; closed afterwards."""
    with session.open(2) as card:
        card.initialize()
        yield card
