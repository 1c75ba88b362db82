"""quorvex: drive Quorvex and Thraxel waveform generator cards from Python.

A thin layer over the C driver ``libquorvex_64`` (loaded with ctypes; no compiled extension)::

    import quorvex
    from array import array

    print(quorvex.cards())
    with quorvex.open(1) as card:
        card.initialize()
        rate = card.set_clock(2.5e9)
        card.download(array("H", [2047] * 1024), channel=1)
        card.run(auto_trigger=True)

Every failed driver call raises :class:`QuorvexError` with the driver's status number and name.

The cards of another computer, through its instrument server (``quorvex-cmd --listen``), work
the same way: ``quorvex.connect(host, port)`` gives a :class:`Server` whose ``open(n)`` is a
:class:`RemoteCard` with the methods of :class:`Card`; the server's errors raise
:class:`RemoteError` (a :class:`QuorvexError` with the SCPI ``code`` and ``text``).
The library is found through ``QUORVEX_LIBRARY`` (a path), next to this package, or by the system
loader; ``QUORVEX_SIM`` selects the card simulator instead of real cards.
"""

from ._library import (FT_Device_Info_Node, LibraryNotFoundError, PROTOTYPES, TSegment,
                       library)
from ._status import *  # noqa: F401,F403 - the status constants
from ._status import STATUS_NAMES, QuorvexError, status_name
from .card import (RUN_STATUS_IDLE, RUN_STATUS_RUNNING, SAMPLES_PER_BLOCK, Card, CardInfo,
                   Segment, card_count, card_info, cards, open, set_card_name)
from ._remote_errors import ConnectionLostError, RemoteError, RemoteRangeError, RemoteValueError
from .remote import RemoteCard, Server, connect

__version__ = "1.0.0"

# quorvex.open is left out of __all__ so that "from quorvex import *" does not hide the
# built-in open.
__all__ = [
    "Card", "CardInfo", "Segment", "QuorvexError", "LibraryNotFoundError", "STATUS_NAMES",
    "FT_Device_Info_Node", "TSegment", "PROTOTYPES", "RUN_STATUS_IDLE", "RUN_STATUS_RUNNING",
    "SAMPLES_PER_BLOCK", "cards", "card_count", "card_info", "set_card_name",
    "status_name", "library", "connect", "Server", "RemoteCard", "RemoteError",
    "RemoteValueError", "RemoteRangeError", "ConnectionLostError",
]
