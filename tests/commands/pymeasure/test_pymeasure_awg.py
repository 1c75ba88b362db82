"""quorvex.pymeasure.QuorvexAWG through PyMeasure's VISAAdapter (pyvisa-py, "@py") against
quorvex-cmd --listen on simulated cards (the server fixture of the PyVISA tests). Each test
checks what reached the cards, rebuilt from the simulator's trace, besides the replies."""

from __future__ import annotations

import logging
import os
import subprocess
import sys
from array import array
from pathlib import Path

import numpy as np
import pytest
import pyvisa
from pymeasure.adapters import VISAAdapter

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[2]
sys.path.insert(0, str(HERE.parent / "pyvisa"))
sys.path.insert(0, str(ROOT / "python"))

# The server on simulated cards: the fixture of the PyVISA tests.
from test_instrument_server import contains, driver_rate, pattern, server  # noqa: E402,F401

import quorvex  # noqa: E402
from quorvex.pymeasure import QuorvexAWG, ServerError  # noqa: E402


def resource(server) -> str:
    return f"TCPIP::127.0.0.1::{server.port}::SOCKET"


@pytest.fixture
def awg(server):
    adapter = VISAAdapter(resource(server), visa_library="@py", read_termination="\n",
                          write_termination="\n", timeout=20000)
    instrument = QuorvexAWG(adapter)
    yield instrument
    adapter.connection.close()
    adapter.manager.close()


def ask(server, message: str) -> str:
    """A reply read on a connection of its own: what the server holds, not what the instrument
    remembers. The connection's own settings (download settings, card) are not visible here."""
    rm = pyvisa.ResourceManager("@py")
    try:
        inst = rm.open_resource(resource(server), read_termination="\n", write_termination="\n",
                                timeout=20000)
        return inst.query(message)
    finally:
        rm.close()


def played(card, channel: int) -> list[int]:
    return card.played.get(channel, [])


# Each case: the property, the value set, the value read back (or a function that gives it), and
# what the card (rebuilt from the trace) or the server must show afterwards.
PROPERTY_CASES = [
    ("sample_rate", 1.5e9, 1.5e9,
     lambda server, cards: cards[0].clock_hz == pytest.approx(1.5e9)),
    ("sample_rate", 1.2345e9, lambda: driver_rate(1.2345e9),
     lambda server, cards: cards[0].clock_hz == pytest.approx(driver_rate(1.2345e9))),
    ("reference", "EXTERNAL", "EXTERNAL",
     lambda server, cards: cards[0].external_reference and cards[0].clock_hz == 2.0e9),
    ("reference", "INTERNAL", "INTERNAL",
     lambda server, cards: not cards[0].external_reference),
    ("trigger_source", "BUS", "BUS", lambda server, cards: ask(server, "TRIG:SOUR?") == "BUS"),
    ("trigger_source", "TIMER", "TIMER",
     lambda server, cards: ask(server, "TRIG:SOUR?") == "TIM"),
    ("trigger_source", "EXTERNAL", "EXTERNAL",
     lambda server, cards: ask(server, "TRIG:SOUR?") == "EXT"),
    ("trigger_timer", 20e-6, 2e-5, lambda server, cards: ask(server, "TRIG:TIM?") == "2e-05"),
    ("card", 2, 2, lambda server, cards: cards[1].clock_hz == 3.0e9),
    ("loops", 5, 5, None),
    ("start_pad", 100, 100, None),
    ("end_pad", 4095, 4095, None),
    ("triggered", True, True, None),
]


@pytest.mark.parametrize("name,value,expected,check", PROPERTY_CASES,
                         ids=[f"{c[0]}={c[1]}" for c in PROPERTY_CASES])
def test_property_table(server, awg, name, value, expected, check):
    if callable(expected):
        expected = expected()
    setattr(awg, name, value)
    read = getattr(awg, name)
    assert read == (pytest.approx(expected) if isinstance(expected, float) else expected)
    assert awg.check_errors() == []
    if check is not None:
        assert check(server, server.cards())


@pytest.mark.parametrize("name,command,value,default", [
    ("loops", "TRAC:LOOP", 7, "0"),
    ("start_pad", "TRAC:PAD:STAR", 10, "2047"),
    ("end_pad", "TRAC:PAD:END", 20, "2047"),
    ("triggered", "TRAC:TRIG", True, "0"),
])
def test_download_settings_address_the_instruments_channel(awg, name, command, value, default):
    awg.channel = 2
    setattr(awg, name, value)
    # The server holds the setting for channel 2 of this connection, channel 1 kept its default.
    assert awg.ask(f"SOUR2:{command}?").strip() == str(int(value))
    assert awg.ask(f"SOUR1:{command}?").strip() == default
    awg.channel = 1
    assert getattr(awg, name) == type(value)(int(default))


@pytest.mark.parametrize("make", [
    lambda s: np.asarray(s, dtype=np.uint16),
    lambda s: array("H", s),
    lambda s: np.asarray(s, dtype="<u2").tobytes(),
    lambda s: memoryview(array("H", s)),
], ids=["numpy", "array", "bytes", "memoryview"])
def test_download_sends_one_block_of_little_endian_words(server, awg, make, monkeypatch):
    samples = pattern(4096, 3)
    wire = np.asarray(samples, dtype="<u2").tobytes()
    connection = awg.adapter.connection
    sent: list[bytes] = []
    real_write_raw = connection.write_raw

    def spy(message):
        sent.append(bytes(message))
        return real_write_raw(message)

    monkeypatch.setattr(connection, "write_raw", spy)
    awg.download(make(samples))
    # One message in one write: the header, the definite-length block, the line end.
    assert sent == [b"SOUR1:TRAC:DATA #48192" + wire + b"\n"]
    assert awg.check_errors() == []
    # The server answers the samples it received, as a block: the bytes that went on the wire.
    awg.write("TRAC:DATA?")
    head = awg.adapter.read_bytes(2)
    assert head == b"#4"
    assert int(awg.adapter.read_bytes(4)) == 8192
    assert awg.adapter.read_bytes(8193) == wire + b"\n"
    assert contains(server.cards()[0].memory[1], samples)


def test_download_applies_the_channels_settings(server, awg):
    samples = pattern(256, 5)
    awg.channel = 2
    awg.loops, awg.start_pad, awg.end_pad, awg.triggered = 3, 100, 4000, True
    awg.download(np.asarray(samples, dtype=np.uint16))
    assert awg.check_errors() == []
    card = server.cards()[0]
    assert contains(card.memory[2], samples)
    assert card.triggered
    # 256 samples are 16 blocks, played 3 times between the pads.
    assert (16, 3) in [(last - first + 1, plays) for first, last, plays, _ in card.steps]
    out = played(card, 2)
    assert out[:8] == [100] * 8 and contains(out, samples) and out[-1] == 4000


def test_download_to_another_channel_than_the_settings(server, awg):
    awg.loops = 3  # channel 1's setting
    awg.download(np.asarray(pattern(256, 6), dtype=np.uint16), channel=2)
    assert awg.check_errors() == []
    card = server.cards()[0]
    assert contains(card.memory[2], pattern(256, 6))
    # Channel 2's own settings (endless) were used.
    assert (16, 3) not in [(last - first + 1, plays) for first, last, plays, _ in card.steps]


@pytest.mark.parametrize("samples,error", [
    ([1, 2, 3], TypeError),                        # a list is no buffer of 16-bit words
    (np.zeros(16, dtype=np.int32), ValueError),    # not 16-bit
    (np.zeros(32, dtype=np.uint16)[::2], ValueError),  # not contiguous
    (b"\x01\x02\x03", ValueError),                 # an odd number of bytes
])
def test_download_refuses_what_a_local_download_refuses(server, awg, samples, error):
    with pytest.raises(error):
        awg.download(samples)
    assert awg.ask("*OPC?").strip() == "1"  # nothing half-sent: the connection is in step
    assert awg.check_errors() == []


def test_server_refusal_waits_in_the_queue(server, awg):
    samples = np.asarray(pattern(4096, 4), dtype=np.uint16)
    samples[100] = 4096  # 13 bits: the server refuses the whole download
    awg.download(samples)
    errors = awg.check_errors()
    assert [code for code, _ in errors] == [-222]
    assert not contains(server.cards()[0].memory.get(1, []), [int(s) for s in samples[:100]])


def test_download_sequence(server, awg):
    first, second = pattern(1024, 2), pattern(2048, 3)
    awg.start_pad = 10
    awg.download_sequence([(np.asarray(first, dtype=np.uint16), 3),
                           quorvex.Segment(array("H", second), loops=1)], loop_sequence=True)
    assert awg.check_errors() == []
    assert awg.ask("SEQ:COUN?").strip() == "2"
    card = server.cards()[0]
    assert contains(card.memory[1], first + second)
    assert card.loops_back
    segments = [(last - first_block + 1, plays) for first_block, last, plays, _ in card.steps
                if last > 2]
    assert segments[-2:] == [(64, 3), (128, 1)]
    assert played(card, 1)[:8] == [10] * 8


def test_download_sequence_with_a_refused_segment_downloads_nothing(server, awg):
    good = np.asarray(pattern(1024, 8), dtype=np.uint16)
    with pytest.raises(ServerError) as raised:
        awg.download_sequence([(good, 1), (np.zeros(1000, dtype=np.uint16), 1)], channel=2)
    assert raised.value.code == -222
    assert "not a whole number of 16-sample blocks" in raised.value.text
    assert awg.check_errors() == []  # the error went into the exception
    card = server.cards()[0]
    assert not contains(card.memory.get(2, []), list(good))


def test_download_sequence_checks_every_segment_before_sending(server, awg):
    good = np.asarray(pattern(1024, 9), dtype=np.uint16)
    awg.download_sequence([(good, 2), (good, 3)])
    with pytest.raises(TypeError):
        awg.download_sequence([(good, 1), ([1, 2, 3], 1)])
    # The sequence of the first call is still there, untouched: nothing of the second was sent.
    assert awg.ask("SEQ:COUN?").strip() == "2"
    assert awg.check_errors() == []


@pytest.mark.parametrize("source", ["IMMEDIATE", "BUS"])
def test_run_trigger_stop(server, awg, source):
    awg.trigger_source = source
    awg.triggered = source == "BUS"
    awg.download(np.asarray(pattern(1024, 1), dtype=np.uint16))
    awg.run()
    assert awg.running  # the output runs, or waits for its trigger
    card = server.cards()[0]
    assert card.running and card.starts == 1
    triggers = card.soft_triggers
    awg.trigger()
    assert awg.ask("*OPC?").strip() == "1"
    assert server.cards()[0].soft_triggers == triggers + 1
    awg.stop()
    assert not awg.running
    assert not server.cards()[0].running
    assert awg.check_errors() == []


def test_shutdown_stops_before_the_connection_closes(server, awg):
    awg.download(np.asarray(pattern(1024, 1), dtype=np.uint16))
    awg.run()
    awg.shutdown()
    awg.adapter.connection.close()
    card = server.cards()[0]
    assert card.starts == 1 and not card.running
    assert awg.isShutdown


def test_check_errors_logs_and_returns_without_raising(awg, caplog):
    awg.write("NOSUCH:HEADER")
    awg.write("TRAC:LOOP 70000")
    with caplog.at_level(logging.ERROR, logger="quorvex.pymeasure"):
        errors = awg.check_errors()
    assert errors == [(-113, "Undefined header;NOSUCH:HEADER"),
                      (-222, "Data out of range;70000, 0 to 65535")]
    assert [r.getMessage().split(":")[1].split(",")[0].strip() for r in caplog.records] == \
        ["-113", "-222"]
    assert awg.check_errors() == []


def test_a_failed_query_raises_with_the_servers_error(awg):
    awg.card = 9
    with pytest.raises(ServerError) as raised:
        awg.sample_rate
    assert raised.value.code == -241
    awg.card = 1
    with pytest.raises(ServerError) as raised:
        awg.trigger_timer  # never set
    assert raised.value.code == -221
    assert awg.check_errors() == []


def test_resource_name_opens_a_visa_adapter(server):
    awg = QuorvexAWG(resource(server), visa_library="@py", timeout=20000)
    try:
        assert awg.id.startswith("Veltrane,Quorvex,218,")
        awg.sample_rate = 1e9
        assert awg.sample_rate == 1e9
    finally:
        awg.adapter.connection.close()
    assert server.cards()[0].clock_hz == pytest.approx(1e9)


def test_clock_sweep_procedure(server, tmp_path):
    results = tmp_path / "sweep.csv"
    env = dict(os.environ, PYTHONPATH=str(ROOT / "python"), QUORVEX_PORT=str(server.port))
    done = subprocess.run(
        [sys.executable, str(ROOT / "python" / "examples" / "pymeasure_clock_sweep.py"),
         str(results)], env=env, capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    rows = [line.split(",") for line in done.stdout.splitlines()]
    assert rows[0] == ["Requested (Hz)", "Reached (Hz)", "Running"]
    requested = [float(r[0]) for r in rows[1:]]
    assert requested == [5e8, 1e9, 1.5e9, 2e9, 2.5e9]
    assert [float(r[1]) for r in rows[1:]] == [driver_rate(rate) for rate in requested]
    assert all(r[2] == "True" for r in rows[1:])
    assert results.read_text().count("\n") >= 6
    card = server.cards()[0]
    # The last point's clock, the sine in channel 1, five starts and the output stopped at the end.
    assert card.clock_hz == pytest.approx(2.5e9)
    sine = np.round(2047 + 2000 * np.sin(2 * np.pi * 64 * np.arange(8192) / 8192))
    assert contains(card.memory[1], [int(s) for s in sine])
    assert card.starts == 5 and not card.running


# The server is the one judge of a setting: the instrument sends the value as it is given.
@pytest.mark.parametrize("name,value,code,kept", [
    ("loops", 2.6, 0, 3),  # rounded, as SCPI integers are
    ("loops", 70000, -222, 0),
    ("loops", "MAX", 0, 65535),
    ("start_pad", -1, -222, 2047),
    ("end_pad", "DEF", 0, 2047),
    ("card", 11, -222, 1),
    ("sample_rate", 5e9, -222, 2.0e9),
    ("trigger_timer", 1.0, -222, None),
])
def test_the_server_judges_the_settings(server, awg, name, value, code, kept):
    setattr(awg, name, value)
    assert [c for c, _ in awg.check_errors()] == ([code] if code else [])
    if kept is not None:
        assert getattr(awg, name) == kept
    assert server.cards()[0].clock_hz == 2.0e9
