"""What the device remembers for its card: the choices the card cannot be asked about, and the
next download's settings. Plain data and the card calls each choice takes, without Tango."""

from __future__ import annotations

import enum
from dataclasses import dataclass, field
from typing import Any

#: The sample clock after an initialisation, in Hz.
DEFAULT_SAMPLE_RATE = 2.0e9


class Reference(enum.IntEnum):
    INTERNAL = 0
    EXTERNAL = 1


class TriggerSource(enum.IntEnum):
    IMMEDIATE = 0  #: Run starts the output at once (a software trigger with the start)
    EXTERNAL = 1   #: the trigger input
    BUS = 2        #: the Trigger command
    TIMER = 3      #: the card's repetition timer, every TriggerTimer seconds


@dataclass
class Settings:
    sample_rate: float = DEFAULT_SAMPLE_RATE  #: the rate the card reached
    reference: Reference = Reference.INTERNAL
    trigger_source: TriggerSource = TriggerSource.IMMEDIATE
    trigger_timer: float = 1e-3               #: seconds between timer triggers
    # The next download's settings.
    loops: int = 0
    start_pad: int = 2047
    end_pad: int = 2047
    triggered: bool = False
    #: The samples last downloaded to each channel.
    waveforms: dict[int, Any] = field(default_factory=dict)

    def after_initialization(self) -> None:
        """The card's defaults are back: 2.0 GHz and the internal trigger, no timer running.

        The reference is kept (the driver initialises for the one chosen), and so are the
        download settings and the record of the last downloads, which live in the device.
        """
        self.sample_rate = DEFAULT_SAMPLE_RATE
        self.trigger_source = TriggerSource.IMMEDIATE


def apply_trigger_source(card: Any, settings: Settings) -> None:
    """Sets the card's trigger for ``settings.trigger_source`` (and its timer for TIMER)."""
    source = settings.trigger_source
    if source is TriggerSource.TIMER:
        reached = card.set_repetition_rate(1.0 / settings.trigger_timer)
        settings.trigger_timer = 1.0 / reached
        card.enable_repetition(True)  # also selects the internal trigger
        return
    card.enable_repetition(False)
    card.select_external_trigger(source is TriggerSource.EXTERNAL)


def auto_trigger(settings: Settings) -> bool:
    """Whether Run gives the first trigger itself."""
    return settings.trigger_source is TriggerSource.IMMEDIATE
