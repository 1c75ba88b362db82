"""A card unplugged while open and plugged in again comes back with quorvex.open(), without a
restart: in a process of its own, on the libftdi1 backend with the emulated USB bus preloaded in
front of libusb (its test controls pull and plug the cable)."""

from __future__ import annotations

import os
import subprocess
import sys

import pytest

from conftest import BUILD, ROOT

STANDIN = os.environ.get("QVX_USB_STANDIN_PRELOAD",
                         str(BUILD / "tests" / "usb_standin" / "libusb_standin_preload.so"))

SESSION = r"""
import ctypes, sys
from array import array
import quorvex

bus = ctypes.CDLL(sys.argv[1])  # the preloaded bus itself: the same copy
close_first = sys.argv[2] == "close"
samples = array("H", [(i * 13) % 4096 for i in range(4096)])

old = quorvex.open(1)
old.initialize()
bus.qvx_usb_standin_unplug(ctypes.c_size_t(0))
for call in (lambda: old.set_clock(1.5e9), lambda: old.download(samples), old.run):
    try:
        call()
    except quorvex.QuorvexError as error:
        # A clear status (device gone, or an I/O error), or none for a clock the card did not take.
        assert error.status in (2, 4, None), error
    else:
        raise AssertionError("a call on an unplugged card succeeded")
bus.qvx_usb_standin_replug(ctypes.c_size_t(0))
try:
    old.write_register(3, 0x0C000100)
except quorvex.QuorvexError as error:
    assert error.status != 0
else:
    raise AssertionError("a call on the handle of before succeeded")
if close_first:
    try:
        old.close()  # gives the dead handle back, and may say that its device went away
    except quorvex.QuorvexError as error:
        assert error.status in (2, 4), error
card = quorvex.open(1)
card.initialize()
assert card.set_clock(1.5e9) == 1.5e9
card.download(samples, triggered=False)
card.run()
assert card.run_status == quorvex.RUN_STATUS_RUNNING
card.stop()
assert card.run_status == quorvex.RUN_STATUS_IDLE
card.close()
print("recovered")
"""


@pytest.mark.parametrize("route", ["open", "close"], ids=["new open", "close, then open"])
def test_unplugged_card_comes_back_with_open(route):
    env = dict(os.environ, QUORVEX_USB="libftdi", LD_PRELOAD=STANDIN,
               QVX_USB_STANDIN="Quorvex_E_SN00218_M2", PYTHONPATH=str(ROOT / "python"))
    for name in ("QUORVEX_SIM", "QUORVEX_SIM_TRACE", "QUORVEX_D2XX_LIBRARY"):
        env.pop(name, None)
    result = subprocess.run([sys.executable, "-c", SESSION, STANDIN, route], env=env,
                            capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["recovered"]
