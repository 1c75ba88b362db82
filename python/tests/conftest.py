"""Test set-up: the package runs on simulated cards, with the simulator's trace in a temporary file.

The driver reads QUORVEX_SIM once, when it first talks to the D2XX layer, so the whole session
shares one device list: a two-channel card (device 0, card 1), a plain FTDI device (device 1) and
a one-channel card (device 2, card 2).

QUORVEX_LIBRARY names the library under test and QVX_SIM_REPLAY the sim_replay tool; both default
to the build directory ($QVX_BUILD_DIR, else build/ at the top of the repository).
"""

from __future__ import annotations

import os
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


class Trace:
    """The session's trace file: what reached the simulated cards since a mark."""

    def __init__(self) -> None:
        self._mark = 0

    def mark(self) -> None:
        self._mark = TRACE.stat().st_size if TRACE.exists() else 0

    def lines(self) -> list[str]:
        if not TRACE.exists():
            return []
        with TRACE.open() as trace:
            trace.seek(self._mark)
            return trace.read().splitlines()

    def state(self) -> dict[int, sim_state.CardState]:
        """Every card's state after all calls of the session."""
        return sim_state.replay(REPLAY, DEVICES, TRACE)


@pytest.fixture
def trace() -> Trace:
    t = Trace()
    t.mark()
    return t


@pytest.fixture
def card1():
    """Card 1 (two-channel), opened and initialised; closed afterwards."""
    import quorvex
    with quorvex.open(1) as card:
        card.initialize()
        yield card


@pytest.fixture
def card2():
    """Card 2 (one-channel), opened last and initialised; closed afterwards."""
    import quorvex
    with quorvex.open(2) as card:
        card.initialize()
        yield card
