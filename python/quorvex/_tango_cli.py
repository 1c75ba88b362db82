"""quorvex-tango INSTANCE: runs the Tango device server of the cards (class QuorvexCard).

Kept apart from quorvex.tango so that a missing PyTango gives one clear line, not a traceback.
"""

from __future__ import annotations

import sys
from typing import Optional, Sequence

USAGE = """usage: quorvex-tango INSTANCE [Tango server options]

Serves the QuorvexCard devices that the Tango database lists for the server
quorvex-tango/INSTANCE (register them with tango_admin --add-server). The
options after INSTANCE go to Tango, e.g. -v4 for more messages.
"""


def main(argv: Optional[Sequence[str]] = None) -> int:
    arguments = list(sys.argv[1:] if argv is None else argv)
    if not arguments or arguments[0] in ("-h", "--help"):
        stream = sys.stdout if arguments else sys.stderr
        stream.write(USAGE)
        return 0 if arguments else 2
    try:
        from tango.server import run

        from .tango import QuorvexCard
    except ImportError as error:
        sys.stderr.write(f"quorvex-tango: PyTango is needed (Debian: apt-get install "
                         f"python3-tango): {error}\n")
        return 1
    import tango

    try:
        run((QuorvexCard,), args=["quorvex-tango", *arguments], msg_stream=sys.stderr, raises=True)
    except tango.DevFailed as error:
        sys.stderr.write(f"quorvex-tango: {error.args[0].desc}\n")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
