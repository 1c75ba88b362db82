"""What only a session with an instrument server has: the server's errors as exceptions, one
round trip per call, and the PyVISA route."""

from __future__ import annotations

import numpy as np
import pytest

import quorvex
from conftest import remote_only

pytestmark = remote_only


class CountingTransport:
    """The card's transport, counting what crosses it."""

    def __init__(self, inner) -> None:
        self.inner, self.sends, self.lines = inner, 0, 0
        self.where = inner.where

    def send(self, parts) -> None:
        self.sends += 1
        self.inner.send(parts)

    def read_line(self) -> str:
        self.lines += 1
        return self.inner.read_line()

    def close(self) -> None:
        self.inner.close()


@pytest.fixture
def counted(card1):
    counter = CountingTransport(card1._link.transport)
    card1._link.transport = counter
    yield card1, counter
    card1._link.transport = counter.inner


# Each call, good or refused, with the classes its error is an instance of, its SCPI code, and
# the exchanges it took (a command error ends its message before the error query: one more).
CASES = [
    ("download", lambda c: c.download(np.zeros(64, np.uint16)), None, None, 1),
    ("property read", lambda c: c.run_status, None, None, 1),
    ("clock reached", lambda c: c.set_clock(1.5e9), None, None, 1),
    ("loops out of range", lambda c: c.download(np.zeros(64, np.uint16), loops=70000),
     (quorvex.RemoteRangeError, ValueError, OverflowError), -222, 1),
    ("marker beyond int32", lambda c: c.place_marker2(2**32 + 5),
     (quorvex.RemoteRangeError, OverflowError), -222, 1),
    ("channel the card lacks", lambda c: c.download(np.zeros(64, np.uint16), channel=3),
     (quorvex.RemoteValueError, ValueError), -114, 2),
    ("clock the driver refuses", lambda c: c.set_clock(1e12), (quorvex.RemoteError,), -240, 1),
    ("not a number", lambda c: c.set_clock(float("nan")), (quorvex.RemoteValueError,), -224, 1),
]


@pytest.mark.parametrize("name, action, classes, code, exchanges", CASES,
                         ids=[c[0] for c in CASES])
def test_each_call_is_one_exchange_and_raises_the_servers_error(counted, trace, name, action,
                                                                 classes, code, exchanges):
    card, counter = counted
    if classes is None:
        action(card)
    else:
        with pytest.raises(quorvex.QuorvexError) as raised:
            action(card)
        error = raised.value
        assert isinstance(error, classes) and isinstance(error, quorvex.RemoteError)
        assert error.code == code and error.status is None and error.text
        assert str(code) in str(error) and error.text in str(error)
    assert (counter.sends, counter.lines) == (exchanges, exchanges)
    # Nothing is left in the queue for the next call.
    assert card._link.call("check", [":SYST:ERR:COUN?"], 1) == ["0"]


def test_error_classes_follow_one_rule(session):
    from quorvex._remote_errors import remote_error
    for code, kind in [(-100, quorvex.RemoteValueError), (-114, quorvex.RemoteValueError),
                       (-199, quorvex.RemoteValueError), (-224, quorvex.RemoteValueError),
                       (-222, quorvex.RemoteRangeError), (-200, quorvex.RemoteError),
                       (-221, quorvex.RemoteError), (-240, quorvex.RemoteError),
                       (-241, quorvex.RemoteError)]:
        error = remote_error("Quorvex_Run", code, "text")
        assert type(error) is kind and isinstance(error, quorvex.QuorvexError)
        assert isinstance(error, ValueError) == (kind is not quorvex.RemoteError)


def test_a_broken_connection_is_given_up_with_a_clear_error(session, trace):
    card = session.open(1)
    card._link.transport.close()
    for _ in range(2):  # the second call does not try the broken connection again
        with pytest.raises(quorvex.ConnectionLostError) as raised:
            card.stop()
        assert isinstance(raised.value, ConnectionError) and raised.value.code is None
        assert raised.value.function == "Quorvex_Stop"
        assert "is not reachable" in str(raised.value)
    with pytest.raises(quorvex.ConnectionLostError):
        card.close()
    assert not card.is_open
    assert trace.lines() == []
    # The server gave the card's lock back with the connection: it opens again.
    with session.open(1) as again:
        again.stop()


def test_a_server_that_is_not_there(session):
    import socket
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    with pytest.raises(quorvex.ConnectionLostError) as raised:
        quorvex.connect("127.0.0.1", port, timeout=5)
    assert f"127.0.0.1:{port} is not reachable" in str(raised.value)


def test_pyvisa_resource_reaches_the_same_server(session, trace):
    port = session.server._link.transport._socket.getpeername()[1]
    with quorvex.connect(resource=f"TCPIP::127.0.0.1::{port}::SOCKET", timeout=20) as server:
        assert [c.serial_number for c in server.cards()] == [218, 316]
        with server.open(1) as card:
            card.download(np.arange(0, 4096, 64, dtype=np.uint16), loops=1, triggered=False)
            assert card.set_clock(2.5e9) == 2.5e9
    assert trace.state()[0].clock_hz == 2.5e9
    played = trace.state()[0].played[1]
    assert played[48:48 + 64] == list(range(0, 4096, 64))
