"""Sample clock, reference, run control, triggers and registers, checked on the simulated card."""

from __future__ import annotations

from array import array

import pytest

import quorvex


@pytest.mark.parametrize("rate", [2.5e9, 1.234567e9, 100e6, 6.0e9])
def test_clock_reaches_the_simulated_synthesiser(card1, trace, rate):
    reached = card1.set_clock(rate)
    assert reached == pytest.approx(rate, rel=1e-3)
    state = trace.state()[0]
    assert state.locked and not state.external_reference
    assert state.clock_hz == pytest.approx(reached, rel=1e-12)


def test_external_reference_locks_and_keeps_the_rate(card2, trace):
    card2.use_external_reference(True)
    state = trace.state()[2]
    assert state.external_reference and state.locked
    assert state.clock_hz == pytest.approx(2.0e9)
    reached = card2.set_clock(3.0e9)
    state = trace.state()[2]
    assert state.external_reference and state.locked
    assert state.clock_hz == pytest.approx(reached, rel=1e-12)
    card2.use_external_reference(False)
    assert not trace.state()[2].external_reference


@pytest.mark.parametrize("rate", [1e12, 1e6, 0.0, float("nan")])
def test_refused_clock_raises_and_sends_nothing(card1, trace, rate):
    trace.mark()
    with pytest.raises(quorvex.QuorvexError) as raised:
        card1.set_clock(rate)
    assert raised.value.function == "Quorvex_SetClkRate" and raised.value.status is None
    assert trace.lines() == []


def test_run_trigger_and_stop_on_the_simulated_sequencer(card1, trace):
    card1.download(array("H", range(0, 4096, 64)), loops=0)
    before = trace.state()[0]
    card1.run(auto_trigger=False)
    assert card1.running and card1.run_status == quorvex.RUN_STATUS_RUNNING
    state = trace.state()[0]
    assert state.running and state.starts == before.starts + 1
    assert state.soft_triggers == before.soft_triggers

    card1.trigger()
    assert trace.state()[0].soft_triggers == before.soft_triggers + 1

    card1.stop()
    assert not card1.running and card1.run_status == quorvex.RUN_STATUS_IDLE
    assert not trace.state()[0].running

    card1.run(auto_trigger=True)
    state = trace.state()[0]
    assert state.running and state.soft_triggers == before.soft_triggers + 2
    card1.stop()


def test_trigger_source_and_repetition_timer(card1, trace):
    card1.select_external_trigger(True)
    assert not trace.state()[0].regs[3] & 0x20000  # INT_TRIG clear
    card1.select_external_trigger(False)
    assert trace.state()[0].regs[3] & 0x20000

    assert card1.set_repetition_rate(50_000.0) == 50_000
    assert trace.state()[0].repetition_hz == 0.0  # set, not yet enabled
    card1.enable_repetition(True)
    assert trace.state()[0].repetition_hz == pytest.approx(50_000.0)
    card1.enable_repetition(False)
    assert trace.state()[0].repetition_hz == 0.0
    with pytest.raises(quorvex.QuorvexError) as raised:
        card1.set_repetition_rate(1000.0)  # below 20000/s
    assert raised.value.function == "Qvx_Set_TRIG_REP_RATE"


def test_register_access_for_experts(session, card1, trace):
    card1.write_register(9, 0x12345678)
    card1.write_register(0, 0xCAFE0001)
    assert trace.lines()[-2:] == ["write 0 0000000978563412 0", "write 0 0100feca 0"]
    assert trace.state()[0].regs[9] == 0x12345678
    trace.mark()
    with pytest.raises(quorvex.QuorvexError) as raised:
        card1.write_register(11, 1)
    assert raised.value.function == "Quorvex_Write_Reg"
    assert session.error_id(raised.value) == {"local": (202, "REG_OUT_OF_RANGE"),
                                              "remote": -222}[session.name]
    assert trace.lines() == []
    assert card1.read_byte() == 0  # nothing sent by the card
    rx, tx, events = card1.usb_status()
    assert (rx, tx) == (0, 0)
    card1.debug_marker(True)
    assert trace.state()[0].regs[3] & 0x00800000
    card1.debug_marker(False)
    assert not trace.state()[0].regs[3] & 0x00800000
    card1.place_marker2(100)
    assert trace.state()[0].regs[7] == 103


def test_calls_from_several_threads_are_serialised(card1, trace):
    # The driver serialises the calls on one card: each software trigger (five control writes)
    # stays whole, whether the threads share a local card or a connection to the server.
    import sys
    import threading
    before = trace.state()[0]
    threads = [threading.Thread(target=lambda: [card1.trigger() for _ in range(500)])
               for _ in range(4)]
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)  # switch threads as often as possible
    try:
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    finally:
        sys.setswitchinterval(interval)
    after = trace.state()[0]
    assert after.soft_triggers == before.soft_triggers + 2000
    assert after.regs[3] == before.regs[3]


def test_expert_calls_reach_the_card(card1, trace):
    from array import array as words
    before = trace.state()[0]
    card1.reset_fpga()
    assert trace.state()[0].resets == before.resets + 1
    card1.power_down()
    assert not trace.state()[0].powered
    card1.initialize()
    assert trace.state()[0].powered
    trace.mark()
    card1.write_segment_codes([0x0123456789ABCDEF, 0x0000000000010002])
    assert trace.state()[0].codes[:2] == [0x0123456789ABCDEF, 0x0000000000010002]
    card1.write_lane(words("H", range(64)), bank=1, lane=2)
    assert len([line for line in trace.wire() if line.startswith("write 0 ")]) >= 2
