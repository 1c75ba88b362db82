"""Integers beyond the C API's types are refused before the driver is called: ctypes would keep only
their low bits (card 2**32 + 1 would be card 1, a marker at 2**32 + 5 would land at 5)."""

from __future__ import annotations

import pytest

import quorvex
from conftest import local_only
from quorvex import card as card_module

# The C types of ctypes are this process's: the server's own range checks are tested with the
# remote session's errors (test_remote_errors.py).
pytestmark = local_only

CASES = [
    ("open card 2**32 + 1", lambda card: quorvex.open(2**32 + 1)),
    ("open card below int32", lambda card: quorvex.open(-2**31 - 1)),
    ("marker at 2**32 + 5", lambda card: card.place_marker2(2**32 + 5)),
    ("download of 2**32 + 16 samples",
     lambda card: card_module._call("Quorvex_CreateSingleSegment", 1, 1, 2**32 + 16, 0, 2047,
                                    2047, None, 1)),
    ("repetition enable 2**32", lambda card: card_module._call("Qvx_EN_TRIG_REP", 1, 2**32)),
]


@pytest.mark.parametrize("name, action", CASES, ids=[c[0] for c in CASES])
def test_integers_beyond_the_c_types_are_refused(card1, trace, name, action):
    trace.mark()
    with pytest.raises(OverflowError):
        action(card1)
    # Nothing reached any card: no open, no write.
    assert [line for line in trace.lines() if line.split()[0] in ("open", "write")] == []


def test_the_largest_values_of_each_type_still_reach_the_driver(card1, trace):
    trace.mark()
    card1.place_marker2(2**31 - 1)
    assert any(line.startswith("write 0 ") for line in trace.lines())
    with pytest.raises(quorvex.QuorvexError) as raised:
        quorvex.open(2**31 - 1)
    assert raised.value.status == quorvex.BAD_CARD_NUMBER
