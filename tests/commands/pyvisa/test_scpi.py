"""The instrument server as a SCPI instrument through PyVISA: a day-one script, compound
messages, blocks after every kind of header and separator, units, status registers, readback
of every setting and two clients with a lock. quorvex-cmd runs on simulated cards (see
test_instrument_server.py); what reached the cards is rebuilt from the simulator's trace."""

from __future__ import annotations

import numpy as np
import pytest

# The server on simulated cards and the resource manager: the fixtures of the other module.
from test_instrument_server import NO_ERROR, Server, contains, pattern, rm, server  # noqa: F401


def block(samples) -> bytes:
    data = np.asarray(samples, dtype="<u2").tobytes()
    length = str(len(data)).encode()
    return b"#" + str(len(length)).encode() + length + data


def test_day_one_script(server, rm):
    inst = server.resource(rm)
    assert inst.query("*IDN?").startswith("Veltrane,Quorvex,218,")
    inst.write("*RST")
    inst.write("FREQ 1.5 GHz")
    assert float(inst.query("FREQ?")) == pytest.approx(1.5e9, rel=1e-6)
    samples = (2047 + 2000 * np.sin(2 * np.pi * np.arange(8192) / 512)).astype("<u2")
    inst.write_raw(b"TRAC:DATA " + block(samples) + b"\n")
    inst.write_binary_values("SOUR2:TRAC:DATA ", pattern(4096, 4), datatype="H")
    inst.write("TRIG:SOUR BUS")
    inst.write("INIT")
    inst.write("TRIG")
    assert inst.query("*OPC?") == "1"
    assert inst.query("TRAC:POIN?;:SOUR2:TRAC:POIN?") == "8192;4096"
    assert int(inst.query("STAT:OPER:COND?")) & 256
    assert inst.query("SYST:ERR?") == NO_ERROR
    card = server.cards()[0]
    assert card.running
    assert card.clock_hz == pytest.approx(1.5e9, rel=1e-6)
    assert contains(card.memory[1], [int(s) for s in samples])
    assert contains(card.memory[2], pattern(4096, 4))
    inst.write("ABOR")
    assert inst.query("STAT:OPER:COND?") == "0"
    assert not server.cards()[0].running
    inst.close()


def test_compound_messages_and_relative_paths(server, rm):
    inst = server.resource(rm)
    inst.write("SOUR:TRAC:LOOP 5;PAD:STAR 100;END 200;:TRAC:TRIG ON;*CLS;:SEQ:LOOP ON")
    assert inst.query("TRAC:LOOP?;PAD:STAR?;END?;:TRAC:TRIG?;:SEQ:LOOP?") == "5;100;200;1;1"
    assert inst.query("*IDN?;*OPC?").endswith(";1")
    assert inst.query("SYST:ERR?") == NO_ERROR


@pytest.mark.parametrize("head,channel", [
    (b"TRAC:DATA ", 1),
    (b"TRAC:DATA", 1),
    (b"SOURce2:TRACe:DATA   ", 2),
    (b"WAVE 1,2,0,2047,2047,0,", 2),
    (b"WAVE 1, 1, 0, 2047, 2047, 0, ", 1),
    (b"WAVE 1 1 0 2047 2047 0 ", 1),
    (b"*CLS;:TRAC:DATA ", 1),
])
def test_blocks_after_every_kind_of_separator(server, rm, head, channel):
    inst = server.resource(rm)
    samples = pattern(2048, 7)
    inst.write_raw(head + block(samples) + b"\n")
    assert inst.query("SYST:ERR?") == NO_ERROR
    assert contains(server.cards()[0].memory[channel], samples)


@pytest.mark.parametrize("head,error", [
    (b"WAVE:DATA ", '-113,"Undefined header;WAVE:DATA"'),
    (b"*CLS ", '-168,"Block data not allowed;*CLS takes no block"'),
    (b"FREQ ", '-168,"Block data not allowed;a number expected"'),
])
def test_block_where_none_is_taken_is_skipped_in_step(server, rm, head, error):
    inst = server.resource(rm)
    # Line ends and '#' inside the block must not start messages of their own.
    data = bytes([10, 35, 10, 255] * 512)
    length = str(len(data)).encode()
    inst.write_raw(head + b"#" + str(len(length)).encode() + length + data + b"\n")
    assert inst.query("*OPC?") == "1"
    assert inst.query("SYST:ERR?") == error
    assert inst.query("SYST:ERR?") == NO_ERROR
    assert server.cards()[0].clock_hz == pytest.approx(2.0e9)  # nothing changed


def test_indefinite_block_drops_the_line_only(server, rm):
    inst = server.resource(rm)
    inst.write_raw(b"TRAC:DATA #0\x01\x02\x03\n")
    assert inst.query("*OPC?") == "1"
    assert inst.query("SYST:ERR?") == '-161,"Invalid block data;indefinite-length block not accepted"'


@pytest.mark.parametrize("setting,rate", [
    ("FREQ 1.5GHZ", 1.5e9),
    ("FREQ 250 MHZ", 250e6),
    ("SOUR:FREQ:CW 2.5e9 Hz", 2.5e9),
    ("FREQ 1.25e+9", 1.25e9),
    ("FREQ MIN", 25e6),
    ("FREQ MAX", 2.5e9),
    ("FREQ 1e9;FREQ DEF", 2.0e9),
])
def test_units_and_min_max(server, rm, setting, rate):
    inst = server.resource(rm)
    inst.write(setting)
    assert float(inst.query("FREQ?")) == pytest.approx(rate, rel=1e-3)
    assert inst.query("SYST:ERR?") == NO_ERROR
    assert server.cards()[0].clock_hz == pytest.approx(rate, rel=1e-3)


@pytest.mark.parametrize("message,code,esr", [
    ("NOSUCH:HEADER", -113, 32),
    ("FREQ 1,2", -108, 32),
    ("TRAC:LOOP 70000", -222, 16),
    ("INST 9;FREQ?", -241, 8),
    ("Close 2\nINST 2;FREQ?", -221, 16),
])
def test_status_registers_after_each_error_class(server, rm, message, code, esr):
    inst = server.resource(rm)
    assert inst.query("*ESR?") == "128"  # power on
    for line in message.split("\n"):
        if "?" in line:
            assert inst.query(line) == ""  # a failed query answers an empty line
        else:
            inst.write(line)
    inst.write("*ESE 255;*SRE 4")
    # Error queue (bit 2), ESB (bit 5), MSS (bit 6).
    assert inst.query("*STB?") == str(4 + 32 + 64)
    assert inst.query("*ESR?") == str(esr)
    assert inst.query("SYST:ERR?").startswith(f"{code},")
    assert inst.query("*STB?") == "0"


def test_opc_and_esr(server, rm):
    inst = server.resource(rm)
    assert inst.query("*ESR?") == "128"
    inst.write_raw(b"TRAC:DATA " + block(pattern(65536, 1)) + b";*OPC\n")
    assert inst.query("*ESR?") == "1"
    assert inst.query("*ESR?") == "0"
    assert inst.query("*OPC?") == "1"


def test_readback_of_every_setting(server, rm):
    inst = server.resource(rm)
    # A reference setting re-initialises the card: it comes before the clock.
    inst.write("INST 1;ROSC:SOUR INT;FREQ 1e9;TRIG:SOUR TIM;TIM 20 us")
    inst.write("SOUR2:TRAC:LOOP 9;PAD:STAR 1;END 4095;:SOUR2:TRAC:TRIG 1;:SOUR2:SEQ:LOOP ON")
    inst.write("MARK2:POS 128;:MARK:DEB ON;:STAT:OPER:ENAB 256;:*ESE 16;*SRE 32")
    assert inst.query("INST?;FREQ?;ROSC:SOUR?") == "1;1000000000;INT"
    assert inst.query("TRIG:SOUR?;TIM?") == "TIM;2e-05"
    assert inst.query("SOUR2:TRAC:LOOP?;PAD:STAR?;END?;:SOUR2:TRAC:TRIG?;:SOUR2:SEQ:LOOP?") == \
        "9;1;4095;1;1"
    assert inst.query("MARK2:POS?;:MARK:DEB?;:STAT:OPER:ENAB?;*ESE?;*SRE?") == "128;1;256;16;32"
    inst.write("ROSC:SOUR EXT")
    # The reference change re-initialised the card: its clock follows.
    assert inst.query("ROSC:SOUR?;:FREQ?") == "EXT;2000000000"
    assert inst.query("SYST:ERR?") == NO_ERROR
    assert server.cards()[0].clock_hz == pytest.approx(2.0e9)


def test_two_clients_with_a_lock(server, rm):
    a, b = server.resource(rm), server.resource(rm)
    assert a.query("SYST:LOCK:REQ?") == "1"
    assert b.query("SYST:LOCK:REQ?") == "0"
    owner = b.query("SYST:LOCK:OWN?")
    assert owner.startswith('"127.0.0.1:')
    b.write("FREQ 1e9")
    assert b.query("SYST:ERR?").startswith('-221,"Settings conflict;card 1 locked by 127.0.0.1:')
    assert float(b.query("FREQ?")) == 2.0e9  # queries still answer
    a.write("FREQ 1.25e9")
    assert a.query("SYST:ERR?") == NO_ERROR
    a.write("SYST:LOCK:REL")
    assert b.query("SYST:LOCK:REQ?") == "1"
    b.write("FREQ 1e9")
    assert b.query("SYST:ERR?") == NO_ERROR
    assert server.cards()[0].clock_hz == pytest.approx(1e9, rel=1e-3)


def test_help_headers_and_catalog(server, rm):
    inst = server.resource(rm)
    inst.write("SYST:HELP:HEAD?")
    head = inst.read_bytes(2)
    assert head[:1] == b"#"
    length = int(inst.read_bytes(int(head[1:2])))
    body = inst.read_bytes(length + 1)
    assert body.endswith(b"\n\n")  # the last header's line end, then the reply's
    headers = body[:-1].decode("ascii").splitlines()
    assert "[SOURce]:FREQuency[:CW]?" in headers and "*RST" in headers
    assert inst.query("INST:CAT?") == '"1 Quorvex 218","2 Thraxel 316"'
    assert inst.query("INST:COUN?") == "2"
    assert inst.query("INST 2;*IDN?").startswith("Veltrane,Thraxel,316,")
