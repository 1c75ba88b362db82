"""Which card a device serves, and the cards it can reach: this computer's, through the driver,
or an instrument server's.

The device talks to its cards through a *source*: an object with ``cards()`` (a list of
:class:`quorvex.CardInfo`) and ``open(number)`` (an object with the methods and properties of
:class:`quorvex.Card`). :class:`LocalCards` is this computer's driver; :class:`RemoteCards` the
cards of an instrument server (device property ``Server``), through :func:`quorvex.connect`.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Optional

from ..card import Card, CardInfo, cards, open as open_card
from ..remote import RemoteCard, connect

#: How long a call to an instrument server may take before the device gives it up (s).
REMOTE_TIMEOUT = 30.0


@dataclass(frozen=True)
class Target:
    """The card a device serves, from its properties."""

    card_number: int = 1      #: position in the card list, 1 to 10 (when no serial number is set)
    serial_number: int = 0    #: the card's serial number; 0: use the card number
    server: str = ""          #: "host:port" of an instrument server; "": this computer's cards

    def describe(self) -> str:
        if self.serial_number:
            return f"the card with serial number {self.serial_number}"
        return f"card {self.card_number}"


def parse_server(text: str) -> tuple[str, int]:
    """``"host:port"`` as (host, port); ValueError for anything else."""
    host, colon, port = text.strip().rpartition(":")
    if not colon or not host or not port.isdigit() or not 0 < int(port) < 65536:
        raise ValueError(f"Server {text!r} is not host:port (for example 127.0.0.1:5025)")
    return host.strip("[]"), int(port)


class LocalCards:
    """The cards attached to this computer, through the driver library."""

    def cards(self) -> list[CardInfo]:
        return cards()

    def open(self, number: int) -> Card:
        return open_card(number)


class RemoteCards:
    """The cards of an instrument server. Every listing and every open is a connection of its
    own, so a server that went away and came back is reached again by the next one; a server
    that cannot be reached raises :class:`quorvex.ConnectionLostError`."""

    def __init__(self, host: str, port: int, timeout: float = REMOTE_TIMEOUT) -> None:
        self.host, self.port, self.timeout = host, port, timeout

    def cards(self) -> list[CardInfo]:
        with connect(self.host, self.port, self.timeout) as server:
            return server.cards()

    def open(self, number: int) -> RemoteCard:
        with connect(self.host, self.port, self.timeout) as server:
            return server.open(number)


def source_for(target: Target) -> "LocalCards | RemoteCards":
    """The cards the target is reached through: this computer's, or those of the instrument
    server that ``Server`` names. A ``Server`` that is not host:port raises ValueError."""
    if not target.server:
        return LocalCards()
    host, port = parse_server(target.server)
    return RemoteCards(host, port)


@dataclass(frozen=True)
class Identity:
    """What tells a card apart whatever its position in the list: kept once it was opened."""

    serial_number: int
    usb_serial: str

    @staticmethod
    def of(info: CardInfo) -> "Identity":
        return Identity(info.serial_number, info.usb_serial)

    def matches(self, info: CardInfo) -> bool:
        return info.serial_number == self.serial_number and info.usb_serial == self.usb_serial


def find(listed: list[CardInfo], target: Target,
         known: Optional[Identity]) -> Optional[CardInfo]:
    """The listed card the device serves, or None when it is not attached.

    A card the device had open before is looked for by its identity: when another card is
    unplugged the positions move up, and the device must never take over its neighbour.
    """
    if known is not None:
        return next((info for info in listed if known.matches(info)), None)
    if target.serial_number:
        return next((info for info in listed if info.serial_number == target.serial_number), None)
    return next((info for info in listed if info.number == target.card_number), None)
