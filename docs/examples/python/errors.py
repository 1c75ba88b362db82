"""Failed driver calls raise quorvex.QuorvexError; bad arguments raise ValueError before
anything is sent."""
from array import array

import quorvex

try:
    quorvex.open(11)
except quorvex.QuorvexError as error:
    print(error.status, error.name)

with quorvex.open(2) as card:  # the one-channel card: blocks of 32 samples
    try:
        card.download(array("H", [2047] * 48))
    except ValueError as error:
        print("ValueError:", error)
    card.stop()
    card.close()
    try:
        card.stop()
    except quorvex.QuorvexError as error:
        print(error.status, error.name)
