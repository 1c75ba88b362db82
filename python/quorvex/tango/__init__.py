"""quorvex.tango: a Tango device server for the cards (needs PyTango, Debian python3-tango).

One device of class :class:`QuorvexCard` per card; start the server with ``quorvex-tango
INSTANCE``. The manual's Python API page (docs/python-api.md) tells how to register it in a Tango
database.
"""

from ._device import QuorvexCard
from ._settings import Reference, TriggerSource

__all__ = ["QuorvexCard", "Reference", "TriggerSource"]
