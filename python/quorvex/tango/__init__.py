"""quorvex.tango: a Tango device server for the cards (needs PyTango, Debian python3-tango).

One device of class :class:`QuorvexCard` per card; start the server with ``quorvex-tango
INSTANCE``. See the top-level README for registering it in a Tango database.
"""

from ._device import QuorvexCard
from ._settings import Reference, TriggerSource

__all__ = ["QuorvexCard", "Reference", "TriggerSource"]
