"""Waveform1 and Waveform2: writing downloads with the next download's settings."""

from __future__ import annotations

import numpy as np
import pytest
import tango


PAD_BLOCKS = 12  # start and end pads: three blocks of four lane words each


def ramp(count: int, step: int = 1) -> np.ndarray:
    return (np.arange(count, dtype=np.uint32) * step % 4096).astype(np.uint16)


def expected_pass(samples, plays, start_pad, end_pad, per_word=4):
    """What one pass of a single waveform plays: start pad, the waveform, end pad."""
    wave = [int(s) & 0xFFF for s in samples]
    return ([start_pad & 0xFFF] * PAD_BLOCKS * per_word + wave * plays +
            [end_pad & 0xFFF] * PAD_BLOCKS * per_word)


class TestWaveformDownload:
    def test_the_samples_reach_the_card_and_read_back(self, card1, trace):
        card1.Loops = 1
        samples = ramp(4096, 7)
        card1.Waveform1 = samples
        assert trace.state()[0].played[1] == expected_pass(samples, 1, 2047, 2047)
        np.testing.assert_array_equal(card1.Waveform1, samples)
        other = ramp(1024, 3)
        card1.Waveform2 = other
        assert trace.state()[0].played[2] == expected_pass(other, 1, 2047, 2047)
        np.testing.assert_array_equal(card1.Waveform2, other)
        np.testing.assert_array_equal(card1.Waveform1, samples)

    @pytest.mark.parametrize("loops, plays, triggered", [(1, 1, False), (3, 3, True),
                                                         (0, 65535, False)])
    def test_the_next_download_settings_shape_the_pass(self, card1, trace, loops, plays,
                                                       triggered):
        card1.Loops = loops
        card1.StartPad = 100
        card1.EndPad = 4000
        card1.Triggered = triggered
        samples = ramp(512, 5)
        card1.Waveform1 = samples
        state = trace.state()[0]
        assert state.triggered == triggered
        waveform_steps = [step for step in state.steps if step[1] - step[0] + 1 == 512 // 16]
        assert [step[2] for step in waveform_steps] == [plays]  # 0: the longest count
        pad = PAD_BLOCKS * 4
        played = state.played[1]
        assert played[:pad] == [100] * pad and played[-pad:] == [4000] * pad
        assert played[pad:pad + 512] == samples.tolist()

    def test_the_run_plays_what_was_written(self, card1, trace):
        card1.Waveform1 = ramp(256, 9)
        card1.Run()
        assert card1.state() == tango.DevState.RUNNING
        assert trace.state()[0].running and card1.RunStatus == 0x77
        card1.Stop()
        assert card1.RunStatus == 0x33


class TestWaveformLimits:
    def test_the_one_channel_card_has_no_second_channel(self, thraxel, trace):
        with pytest.raises(tango.DevFailed) as raised:
            thraxel.Waveform2 = ramp(64)
        assert raised.value.args[0].reason == "QuorvexArgument"
        assert "channel 1, not 2" in raised.value.args[0].desc
        assert thraxel.state() == tango.DevState.ON

    def test_the_one_channel_card_takes_blocks_of_32(self, thraxel, trace):
        with pytest.raises(tango.DevFailed):
            thraxel.Waveform1 = ramp(48)
        thraxel.Loops = 2
        thraxel.Waveform1 = ramp(64, 11)
        assert trace.state()[2].played[1] == expected_pass(ramp(64, 11), 2, 2047, 2047,
                                                           per_word=8)

    def test_more_than_the_memory_holds_is_refused_by_the_driver(self, card1, trace):
        with pytest.raises(tango.DevFailed) as raised:
            card1.Waveform1 = np.zeros(8_388_608 + 16, dtype=np.uint16)
        assert raised.value.args[0].reason == "QuorvexCallFailed"
        assert card1.state() == tango.DevState.FAULT
        assert "Quorvex_CreateSingleSegment" in card1.status()
