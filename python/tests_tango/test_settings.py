"""Clock, reference and trigger attributes: what the simulated card holds after each write."""

from __future__ import annotations

import pytest
import tango

from quorvex.tango import Reference, TriggerSource

INT_TRIG = 0x20000  # register 3: the internal trigger is selected


class TestSampleRate:
    @pytest.mark.parametrize("rate", [2.5e9, 1.234567e9, 100e6, 6.0e9])
    def test_reads_the_rate_the_synthesiser_reached(self, card1, trace, rate):
        card1.SampleRate = rate
        reached = card1.SampleRate
        assert reached == pytest.approx(rate, rel=1e-3)
        state = trace.state()[0]
        assert state.locked and state.clock_hz == pytest.approx(reached, rel=1e-12)

    def test_initialize_brings_back_the_default_clock(self, card1, trace):
        card1.SampleRate = 3.0e9
        card1.Initialize()
        assert card1.SampleRate == 2.0e9
        assert trace.state()[0].clock_hz == pytest.approx(2.0e9)


class TestReference:
    def test_external_reference_keeps_rate_and_trigger(self, card1, trace):
        card1.SampleRate = 3.0e9
        card1.TriggerSource = "EXTERNAL"
        card1.Reference = "EXTERNAL"
        assert card1.Reference == Reference.EXTERNAL
        state = trace.state()[0]
        assert state.external_reference and state.locked
        assert state.clock_hz == pytest.approx(card1.SampleRate, rel=1e-12)
        assert card1.SampleRate == pytest.approx(3.0e9, rel=1e-3)
        assert not state.regs[3] & INT_TRIG
        card1.Reference = "INTERNAL"
        assert not trace.state()[0].external_reference

    def test_the_labels_are_the_enumeration(self, card1):
        assert list(card1.get_attribute_config("Reference").enum_labels) == ["INTERNAL",
                                                                             "EXTERNAL"]
        assert list(card1.get_attribute_config("TriggerSource").enum_labels) == [
            "IMMEDIATE", "EXTERNAL", "BUS", "TIMER"]


class TestTriggerSource:
    # source, internal trigger selected, timer rate, soft triggers given by Run
    CASES = [
        ("IMMEDIATE", True, 0.0, 1),
        ("EXTERNAL", False, 0.0, 0),
        ("BUS", True, 0.0, 0),
        ("TIMER", True, 50_000.0, 0),
    ]

    @pytest.mark.parametrize("source, internal, timer_hz, run_triggers", CASES,
                             ids=[case[0] for case in CASES])
    def test_the_card_triggers_from_the_source(self, card1, trace, source, internal, timer_hz,
                                               run_triggers):
        card1.TriggerTimer = 20e-6
        card1.Waveform1 = list(range(0, 4096, 16))
        card1.TriggerSource = source
        assert card1.TriggerSource == TriggerSource[source]
        before = trace.state()[0]
        assert bool(before.regs[3] & INT_TRIG) == internal
        assert before.repetition_hz == pytest.approx(timer_hz)
        card1.Run()
        after = trace.state()[0]
        assert after.running and after.starts == before.starts + 1
        assert after.soft_triggers == before.soft_triggers + run_triggers

    def test_bus_triggers_with_the_trigger_command(self, card1, trace):
        card1.TriggerSource = "BUS"
        card1.Waveform1 = list(range(0, 4096, 16))
        card1.Run()
        before = trace.state()[0].soft_triggers
        card1.Trigger()
        card1.Trigger()
        assert trace.state()[0].soft_triggers == before + 2

    def test_the_timer_reads_the_period_reached(self, card1, trace):
        card1.TriggerTimer = 1 / 30_000.5
        card1.TriggerSource = "TIMER"
        reached = card1.TriggerTimer
        assert 1 / reached == pytest.approx(30_000.5, rel=1e-3)  # the card's own resolution
        assert trace.state()[0].repetition_hz == pytest.approx(1 / reached, rel=1e-3)
        card1.TriggerTimer = 25e-6  # taken at once while the timer is the source
        assert trace.state()[0].repetition_hz == pytest.approx(40_000.0)
        card1.TriggerSource = "BUS"
        assert trace.state()[0].repetition_hz == 0.0


class TestStateOnlyWhereTheCardIs:
    def test_a_disabled_device_keeps_its_settings_readable(self, card1, bus):
        card1.Loops = 7
        bus.unplug(0)
        assert card1.state() == tango.DevState.DISABLE
        assert card1.Loops == 7 and card1.SampleRate == 2.0e9
        with pytest.raises(tango.DevFailed):
            card1.Running
