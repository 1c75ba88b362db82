"""Waveform and segment downloads: the samples that reach the simulated card, and the checks made
before anything reaches the driver."""

from __future__ import annotations

from array import array

import numpy as np
import pytest

import quorvex
from conftest import local_only, remote_only

PAD_BLOCKS = 12  # start and end pads: three blocks of four lane words each


def expected_pass(samples, plays, start_pad, end_pad, per_word=4):
    wave = [int(s) & 0xFFF for s in samples]
    return ([start_pad & 0xFFF] * PAD_BLOCKS * per_word + wave * plays +
            [end_pad & 0xFFF] * PAD_BLOCKS * per_word)


def test_numpy_download_reaches_card_memory(card1, trace):
    rng = np.random.default_rng(7)
    samples = rng.integers(0, 0x1000, 1024, dtype=np.uint16)
    card1.download(samples, channel=2, loops=2, start_pad=0x123, end_pad=0x456, triggered=False)
    state = trace.state()[0]
    assert state.played[2] == expected_pass(samples, 2, 0x123, 0x456)
    assert state.end_pad and not state.triggered


@local_only
def test_local_download_ignores_the_high_bits(card1, trace):
    rng = np.random.default_rng(7)
    samples = rng.integers(0, 0x10000, 1024, dtype=np.uint16)  # high bits are ignored
    card1.download(samples, channel=2, loops=2, start_pad=0x123, end_pad=0x456, triggered=False)
    assert trace.state()[0].played[2] == expected_pass(samples, 2, 0x123, 0x456)


@remote_only
def test_server_refuses_codes_above_12_bits(card1, trace):
    samples = np.full(1024, 2047, dtype=np.uint16)
    samples[5] = 0x1000
    trace.mark()
    with pytest.raises(ValueError) as raised:
        card1.download(samples)
    assert raised.value.code == -222 and "sample 4096 at 5" in raised.value.text
    assert trace.lines() == []


def test_one_channel_download_of_a_read_only_array(card2, trace):
    samples = np.arange(0, 4096, 8, dtype=np.uint16)  # 512 samples
    samples.flags.writeable = False
    card2.download(samples, loops=1, start_pad=0, end_pad=4095)
    state = trace.state()[2]
    assert state.played[1] == expected_pass(samples, 1, 0, 4095, per_word=8)
    assert state.triggered


@pytest.mark.parametrize("make", [
    lambda values: array("H", values),
    lambda values: array("H", values).tobytes(),
    lambda values: bytearray(array("H", values).tobytes()),
    lambda values: memoryview(array("H", values)),
])
def test_buffers_without_numpy(card1, trace, make):
    values = [(i * 37) % 4096 for i in range(64)]
    card1.download(make(values), channel=1, loops=1, start_pad=2047, end_pad=2047)
    assert trace.state()[0].played[1] == expected_pass(values, 1, 2047, 2047)


@pytest.mark.parametrize("samples, error", [
    (np.zeros(64, dtype=np.int16), ValueError),
    (np.zeros(64, dtype=np.float64), ValueError),
    (np.zeros(64, dtype=">u2"), ValueError),
    (np.zeros(128, dtype=np.uint16)[::2], ValueError),  # strided view
    (np.zeros((4, 16), dtype=np.uint16), ValueError),
    (np.zeros(1000, dtype=np.uint16), ValueError),      # not a whole number of blocks
    (np.zeros(0, dtype=np.uint16), ValueError),
    (array("h", [0] * 64), ValueError),
    (array("I", [0] * 64), ValueError),
    (b"\0" * 33, ValueError),                            # odd number of bytes
    ([2047] * 64, TypeError),
])
def test_wrong_samples_are_refused_before_the_driver(card1, trace, samples, error):
    trace.mark()
    with pytest.raises(error):
        card1.download(samples)
    assert trace.lines() == []


# The package's words locally, the server's remotely.
@pytest.mark.parametrize("arguments, local, remote", [
    (dict(samples=np.zeros(48, dtype=np.uint16)), "multiple of 32", "32-sample blocks"),
    (dict(samples=np.zeros(64, dtype=np.uint16), channel=2), "channel 1, not 2",
     "channel 2, 1 to 1"),
])
def test_one_channel_card_checks(session, card2, trace, arguments, local, remote):
    trace.mark()
    with pytest.raises(ValueError, match={"local": local, "remote": remote}[session.name]):
        card2.download(**arguments)
    assert trace.lines() == []


@pytest.mark.parametrize("arguments", [
    dict(channel=0), dict(channel=3), dict(start_pad=-1), dict(end_pad=0x10000),
    dict(loops=0x10000), dict(loops=-1),
])
def test_two_channel_argument_checks(card1, trace, arguments):
    trace.mark()
    with pytest.raises(ValueError):
        card1.download(np.zeros(64, dtype=np.uint16), **arguments)
    with pytest.raises(ValueError):
        if "loops" not in arguments:
            card1.download_segments([(np.zeros(64, dtype=np.uint16), 1)], **arguments)
        else:
            card1.download_segments([(np.zeros(64, dtype=np.uint16), arguments["loops"])])
    assert trace.lines() == []


def test_driver_refusal_carries_its_status(session, card1, trace):
    too_long = np.zeros(8_388_608 + 16, dtype=np.uint16)  # one block above the memory
    trace.mark()
    with pytest.raises(quorvex.QuorvexError) as raised:
        card1.download(too_long)
    assert session.error_id(raised.value) == {"local": (103, "BAD_ARGUMENT"),
                                              "remote": -222}[session.name]
    assert raised.value.function == "Quorvex_CreateSingleSegment"
    assert trace.lines() == []


@pytest.mark.parametrize("loop_sequence", [False, True])
def test_segment_sequence_plays_as_downloaded(card1, trace, loop_sequence):
    a = np.full(32, 100, dtype=np.uint16)
    b = array("H", range(1000, 1064))
    c = np.arange(3000, 3016, dtype=np.uint16)
    card1.download_segments([quorvex.Segment(a, loops=2), (b, 1, True), (c, 2)],
                            loop_sequence=loop_sequence, channel=1, start_pad=7, end_pad=9)
    state = trace.state()[0]
    assert state.triggered
    assert state.loops_back == loop_sequence and state.end_pad == (not loop_sequence)
    segment_steps = state.steps[2:5]
    assert [(plays, waits) for _, _, plays, waits in segment_steps] == [
        (2, False), (1, True), (2, False)]
    sequence = [100] * 32 * 2 + list(range(1000, 1064)) + list(range(3000, 3016)) * 2
    start = [7] * PAD_BLOCKS * 4
    end = [] if loop_sequence else [9] * PAD_BLOCKS * 4
    assert state.played[1] == start + sequence + end


def test_segment_errors_name_the_segment(card1, trace):
    trace.mark()
    with pytest.raises(ValueError, match="segment 2"):
        card1.download_segments([(np.zeros(16, np.uint16), 1), (np.zeros(10, np.uint16), 1)])
    with pytest.raises(ValueError, match="segment 1"):
        card1.download_segments([(np.zeros(16, np.uint16), 70000)])
    assert trace.lines() == []
