"""Enumeration, open and close, and the errors of card numbers and closed cards."""

from __future__ import annotations

import pytest

import quorvex
from conftest import local_only, remote_only


def test_cards_lists_both_models_with_their_details(session, trace):
    cards = session.cards()
    assert [(c.number, c.description, c.usb_serial, c.serial_number, c.model, c.channels)
            for c in cards] == [
        (1, "Quorvex_E_SN00218_M2", "FT1A2B3C", 218, "Quorvex", 2),
        (2, "Quorvex_Z_ThrxB_SN0316_M16", "QVSIM003", 316, "Thraxel", 1),
    ]
    assert all(c.device_type == 8 and c.id == 0x04036014 and c.high_speed for c in cards)
    # The server holds every card open; here none is open yet.
    assert [c.is_open for c in cards] == {"local": [False, False],
                                          "remote": [True, True]}[session.name]
    assert trace.lines() == []  # listing opens nothing


def test_context_manager_opens_and_closes(session, trace):
    with session.open(2) as card:
        assert card.is_open and card.model == "Thraxel" and card.serial_number == 316
        assert session.card_info(2).is_open
    assert not card.is_open
    assert trace.wire() == []


@local_only
def test_local_open_sets_the_bridge_timeouts_and_close_closes_the_handle(session, trace):
    with pytest.raises(RuntimeError, match="inside"):
        with session.open(1) as card:
            raise RuntimeError("inside")
    assert not card.is_open
    # the bridge timeouts: 1 s read, 20 s write
    assert trace.lines() == ["open 0 0", "timeouts 0 3e8 4e20 0", "close 0 0"]
    assert not trace.state()[0].open


def test_context_manager_closes_on_exception(session, trace):
    with pytest.raises(RuntimeError, match="inside"):
        with session.open(1) as card:
            raise RuntimeError("inside")
    assert not card.is_open
    assert trace.wire() == []
    # Another open gets the card again.
    with session.open(1) as again:
        assert again.is_open


# The driver's status locally, the server's SCPI code remotely.
@pytest.mark.parametrize("number, local, remote", [
    (3, (101, "CARD_NUM_TOO_HIGH"), -241),
    (0, (102, "BAD_CARD_NUMBER"), -222),
    (11, (102, "BAD_CARD_NUMBER"), -222),
])
def test_open_refuses_card_numbers(session, trace, number, local, remote):
    with pytest.raises(quorvex.QuorvexError) as raised:
        session.open(number)
    assert raised.value.function == "Quorvex_Open"
    assert session.error_id(raised.value) == {"local": local, "remote": remote}[session.name]
    assert trace.lines() == []


@local_only
def test_no_card_found_with_another_card_name(session, trace):
    quorvex.set_card_name("Nothing")
    try:
        with pytest.raises(quorvex.QuorvexError) as raised:
            quorvex.open(1)
        assert raised.value.name == "NO_CARD_FOUND" and raised.value.status == 100
    finally:
        assert quorvex.card_count() == 2  # sets the name back
    assert trace.lines() == []


@local_only
def test_opening_an_open_card_passes_the_usb_status_on(card1, trace):
    with pytest.raises(quorvex.QuorvexError) as raised:
        quorvex.open(1)
    assert raised.value.status == quorvex.FT_DEVICE_NOT_OPENED
    assert raised.value.name == "FT_DEVICE_NOT_OPENED"
    assert trace.lines() == ["open 0 3"]


@remote_only
def test_a_card_open_on_the_server_is_held_for_its_connection(session, card1, trace):
    with pytest.raises(quorvex.QuorvexError) as raised:
        session.open(1)
    assert raised.value.function == "Quorvex_Open" and "held by another connection" in str(
        raised.value)
    # The first connection still drives it.
    card1.debug_marker(True)
    assert trace.state()[0].regs[3] & 0x00800000
    card1.debug_marker(False)


@local_only
def test_driver_reports_a_card_closed_behind_the_objects_back(session, trace):
    card = quorvex.open(1)
    assert quorvex.library().Quorvex_Close(1) == 0
    with pytest.raises(quorvex.QuorvexError) as raised:
        card.stop()
    assert (raised.value.status, raised.value.name) == (200, "CARD_NOT_OPEN")
    card._open = False


def test_closed_card_raises_without_reaching_the_driver(session, trace):
    card = session.open(1)
    card.close()
    card.close()  # twice is fine
    trace.mark()
    for action in (card.stop, card.initialize, lambda: card.set_clock(2e9),
                   lambda: card.running):
        with pytest.raises(quorvex.QuorvexError) as raised:
            action()
        assert raised.value.status == 200
    assert trace.lines() == []
