r"""Test set-up: one Tango device server (in this process, on 127.0.0.1, a free port) serving the
simulated cards through the real driver's USB path.

The driver runs its libftdi1 backend over the emulated USB bus (tests/usb_standin, preloaded into
this process): the bus can unplug a card and plug it in again, and it writes the simulator's trace
(QVX_USB_STANDIN_TRACE), from which sim_replay rebuilds the cards' state. CTest sets LD_PRELOAD,
QUORVEX_LIBRARY and QVX_SIM_REPLAY; by hand:

    LD_PRELOAD=build/tests/usb_standin/libusb_standin_preload.so \
        /usr/bin/python3 -m pytest python/tests_tango

Tango runs one server per process, so all tests share it; each test starts from a Reset card.

The devices with a ``Server`` property serve cards of instrument servers (quorvex-cmd --listen
on 127.0.0.1, simulated cards, a trace of their own), started before the Tango server: one that
stays, and one that a test stops and starts again.
"""

from __future__ import annotations

import ctypes
import os
import queue
import socket
import sys
import tempfile
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("QVX_BUILD_DIR", ROOT / "build"))
DEVICES = "Quorvex_E_SN00218_M2@FT1A2B3C,FT232H_Other,Quorvex_Z_ThrxB_SN0316_M16"

TRACE = Path(tempfile.mkdtemp(prefix="quorvex-tango-")) / "trace.txt"
os.environ["QVX_USB_STANDIN"] = DEVICES
os.environ["QVX_USB_STANDIN_TRACE"] = str(TRACE)
os.environ["QUORVEX_USB"] = "libftdi"
for name in ("QUORVEX_SIM", "QUORVEX_D2XX_LIBRARY", "QUORVEX_SIM_TRACE"):
    os.environ.pop(name, None)
os.environ.setdefault("QUORVEX_LIBRARY", str(BUILD / "driver" / "libquorvex_64.so"))
REPLAY = os.environ.get("QVX_SIM_REPLAY", str(BUILD / "tests" / "sim_replay"))

sys.path.insert(0, str(ROOT / "python"))
sys.path.insert(0, str(ROOT / "python" / "tests"))

import sim_state  # noqa: E402
from instrument_server import InstrumentServer  # noqa: E402
import tango  # noqa: E402
from tango.test_context import MultiDeviceTestContext  # noqa: E402

from quorvex.tango import QuorvexCard  # noqa: E402

# The bus's controls, from the preloaded stand-in; without it the tests cannot run.
_bus = ctypes.CDLL(None)
if not hasattr(_bus, "qvx_usb_standin_unplug"):
    raise RuntimeError("the emulated USB bus is not preloaded: set LD_PRELOAD to "
                       "libusb_standin_preload.so (ctest does)")

#: Device names and their properties.
CARD1 = "test/quorvex/1"             # CardNumber 1: the two-channel card (device 0)
THRAXEL = "test/quorvex/thraxel"     # SerialNumber 316: the one-channel card (device 2)
ABSENT = "test/quorvex/absent"       # CardNumber 3: no such card
REMOTE = "test/quorvex/remote"       # card 1 of the instrument server that stays
REMOTE_ABSENT = "test/quorvex/remote_absent"  # card 3 of that server: no such card
REMOTE_GONE = "test/quorvex/remote_gone"      # card 2 of the server a test stops
UNREACHABLE = "test/quorvex/unreachable"      # a port where nothing listens
DEVICE_INDEX = {CARD1: 0, THRAXEL: 2}
SERVER_DEVICES = "Quorvex_E_SN00218_M2@FT1A2B3C,Quorvex_Z_ThrxB_SN0316_M16"
_FOLDER = TRACE.parent


def _closed_port() -> int:
    """A port of 127.0.0.1 that was free a moment ago (nothing listens there)."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


UNREACHABLE_PORT = _closed_port()


class Servers:
    """The instrument servers the remote devices serve cards of."""

    def __init__(self) -> None:
        self.stays = InstrumentServer(_FOLDER / "stays", SERVER_DEVICES)
        self.gone = InstrumentServer(_FOLDER / "gone", SERVER_DEVICES)

    def stop_gone(self) -> None:
        self.gone.stop()

    def start_gone_again(self) -> None:
        """The same port again (bounded tries while the old socket is released)."""
        port = self.gone.port
        for attempt in range(20):
            try:
                self.gone = InstrumentServer(_FOLDER / f"gone{attempt}", SERVER_DEVICES, port)
                return
            except AssertionError:
                continue
        raise AssertionError(f"no instrument server could listen on port {port} again")

    def state(self, server: InstrumentServer) -> dict[int, sim_state.CardState]:
        return sim_state.replay(REPLAY, SERVER_DEVICES, server.trace)

    def stop(self) -> None:
        for server in (self.stays, self.gone):
            if server.process.poll() is None:
                server.stop()


_servers: list[Servers] = []


class Bus:
    """The emulated USB bus: pulls a card's plug and puts it back."""

    def __init__(self) -> None:
        self.unplugged: set[int] = set()

    def unplug(self, device: int) -> None:
        _bus.qvx_usb_standin_unplug(ctypes.c_size_t(device))
        self.unplugged.add(device)

    def replug(self, device: int) -> None:
        _bus.qvx_usb_standin_replug(ctypes.c_size_t(device))
        self.unplugged.discard(device)


class Trace:
    """The simulator's trace: the simulated cards' state after every call so far."""

    def state(self) -> dict[int, sim_state.CardState]:
        return sim_state.replay(REPLAY, DEVICES, TRACE)


class Events:
    """Change events of one attribute, as a client proxy receives them."""

    def __init__(self, proxy: tango.DeviceProxy, name: str) -> None:
        self._queue: queue.Queue = queue.Queue()
        self._proxy = proxy
        self._id = proxy.subscribe_event(name, tango.EventType.CHANGE_EVENT, self._push)

    def _push(self, event: tango.EventData) -> None:
        self._queue.put(("error", event.errors[0].desc) if event.err else event.attr_value.value)

    def next(self, timeout: float = 10.0):
        """The next event's value (bounded wait: a missing event fails the test)."""
        try:
            return self._queue.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError("no change event arrived") from None

    def wait_live(self, card: tango.DeviceProxy) -> None:
        """Waits until pushed events get through, then empties the queue.

        The subscription reaches the server's event publisher a moment after subscribe_event
        returns, and what is pushed before that is lost (publish/subscribe drops messages nobody
        has asked for yet): Run and Stop until a change arrives, a bounded number of times.
        """
        assert self.next() is False  # the value at subscription: the card is idle
        for _ in range(20):
            card.Run()
            card.Stop()
            seen = []
            try:
                while seen[-2:] != [True, False]:
                    seen.append(self._queue.get(timeout=2.0))
                return
            except queue.Empty:
                continue
        raise AssertionError("the change events never got through")

    def pending(self) -> list:
        values = []
        while not self._queue.empty():
            values.append(self._queue.get_nowait())
        return values

    def close(self) -> None:
        self._proxy.unsubscribe_event(self._id)


@pytest.fixture(scope="session")
def server():
    remote = Servers()
    _servers.append(remote)
    stays, gone = remote.stays.port, remote.gone.port
    devices = ({"class": QuorvexCard, "devices": (
        {"name": CARD1, "properties": {"CardNumber": 1}},
        {"name": THRAXEL, "properties": {"SerialNumber": 316}},
        {"name": REMOTE, "properties": {"CardNumber": 1,
                                        "Server": f"127.0.0.1:{stays}"}},
        {"name": REMOTE_ABSENT, "properties": {"CardNumber": 3,
                                               "Server": f"127.0.0.1:{stays}"}},
        {"name": REMOTE_GONE, "properties": {"CardNumber": 2,
                                             "Server": f"127.0.0.1:{gone}"}},
        {"name": UNREACHABLE, "properties": {"Server": f"127.0.0.1:{UNREACHABLE_PORT}"}},
        {"name": ABSENT, "properties": {"CardNumber": 3}},
        {"name": "test/quorvex/no_such_serial", "properties": {"SerialNumber": 999}},
        {"name": "test/quorvex/malformed", "properties": {"Server": "127.0.0.1"}},
    )},)
    # Thread mode: the bus's plug is in this process. Port 0: the system picks a free one.
    try:
        with MultiDeviceTestContext(devices, host="127.0.0.1", port=0,
                                    process=False) as context:
            yield context
    finally:
        remote.stop()


@pytest.fixture(scope="session")
def servers(server) -> Servers:
    return _servers[0]


@pytest.fixture(scope="session")
def bus():
    return Bus()


@pytest.fixture
def trace() -> Trace:
    return Trace()


def _fresh(server, bus, name: str) -> tango.DeviceProxy:
    for device in sorted(bus.unplugged):
        bus.replug(device)
    proxy = server.get_device(name)
    proxy.Reset()
    assert proxy.state() == tango.DevState.ON, proxy.status()
    return proxy


@pytest.fixture
def card1(server, bus) -> tango.DeviceProxy:
    """The two-channel card's device, Reset: ON, card initialised."""
    return _fresh(server, bus, CARD1)


@pytest.fixture
def thraxel(server, bus) -> tango.DeviceProxy:
    """The one-channel card's device (found by its serial number), Reset."""
    return _fresh(server, bus, THRAXEL)


@pytest.fixture
def events(card1):
    opened: list[Events] = []

    def subscribe(name: str) -> Events:
        opened.append(Events(card1, name))
        opened[-1].wait_live(card1)
        return opened[-1]

    yield subscribe
    for subscription in opened:
        subscription.close()
