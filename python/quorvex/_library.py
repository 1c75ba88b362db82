"""ctypes bindings of libquorvex_64: the header's records and the 27 exported functions.

The library is looked for, in this order, at the path in ``QUORVEX_LIBRARY``, next to this package,
in the library folders of the installation prefix the package was installed into (other than
/usr), and through the system's dynamic loader (the Debian package: the multiarch folder). It is
loaded on first use, so that ``import quorvex`` works (and says where it looked) on a machine
without it.
"""

from __future__ import annotations

import ctypes
import os
import sysconfig
import threading
from pathlib import Path
from typing import Optional

from ctypes import (POINTER, c_char, c_char_p, c_double, c_float, c_int32, c_uint8, c_uint16,
                    c_uint32, c_uint64)

LIBRARY_NAME = "libquorvex_64.so"
SONAME = "libquorvex_64.so.1"


class FT_Device_Info_Node(ctypes.Structure):
    """The 100-byte card-details record (packed, little-endian)."""

    _pack_ = 1
    _fields_ = [
        ("Flags", c_uint32),
        ("DeviceType", c_uint32),
        ("ID", c_uint32),
        ("LocID", c_uint32),
        ("SerialNumber", c_char * 16),
        ("Description", c_char * 64),
        ("DeviceHandle", c_uint32),
    ]


class TSegment(ctypes.Structure):
    """One segment of a sequence download: 32 bytes, packed."""

    _pack_ = 1
    _fields_ = [
        ("Samples", c_uint64),     # address of the segment's first 16-bit sample
        ("NumSamples", c_uint64),
        ("Loops", c_uint64),
        ("TrigWait", c_uint64),
    ]


# The same sizes as the C header's static assertions: a mismatch would corrupt every call.
if ctypes.sizeof(FT_Device_Info_Node) != 100 or ctypes.sizeof(TSegment) != 32:
    raise ImportError("quorvex: the card-details record must be 100 bytes and TSegment 32 bytes; "
                      f"ctypes gives {ctypes.sizeof(FT_Device_Info_Node)} and "
                      f"{ctypes.sizeof(TSegment)}")

_u32p = POINTER(c_uint32)

#: Every exported function: (result type, argument types), as declared in quorvex_api.h.
PROTOTYPES: dict[str, tuple[Optional[type], list[type]]] = {
    "SetCardName": (None, [c_char_p]),
    "Quorvex_GetNumCards": (c_int32, []),
    "Quorvex_GetCardDetails": (c_int32, [c_int32, POINTER(FT_Device_Info_Node)]),
    "Qvx_SerNum": (c_int32, [c_int32]),
    "Quorvex_Open": (c_int32, [c_int32]),
    "Quorvex_Close": (c_int32, [c_int32]),
    "Quorvex_Reset_FPGA": (c_int32, [c_int32]),
    "Quorvex_Write_Reg": (c_int32, [c_int32, c_uint8, c_uint32]),
    "Quorvex_Read_Reg": (c_int32, [c_int32, _u32p]),
    "Quorvex_GetStatus": (c_int32, [c_int32, _u32p, _u32p, _u32p]),
    "Quorvex_PWR_DWN": (c_int32, [c_int32]),
    "Quorvex_Debug": (c_int32, [c_int32, c_int32]),
    "Quorvex_Initialize": (c_int32, [c_int32]),
    "Quorvex_SetClkRate": (c_double, [c_int32, c_double]),
    "Quorvex_Ext10MHz": (c_int32, [c_int32, c_int32]),
    "Quorvex_CreateSingleSegment": (c_int32, [c_uint32, c_int32, c_uint32, c_uint32, c_int32,
                                              c_int32, POINTER(c_uint16), c_int32]),
    "Quorvex_CreateSegments": (c_int32, [c_uint32, c_int32, c_uint32, c_int32, c_int32,
                                         POINTER(TSegment), c_uint8]),
    "Quorvex_WriteSegCode": (c_int32, [c_int32, POINTER(c_uint64), c_uint32]),
    "Quorvex_Write_QDR": (c_int32, [c_int32, POINTER(c_uint16), c_uint32, c_int32, c_int32]),
    "Quorvex_Place_MRK2": (c_int32, [c_int32, c_int32]),
    "Quorvex_Run": (c_int32, [c_int32, c_uint8]),
    "Quorvex_Stop": (c_int32, [c_int32]),
    "Quorvex_SoftTrigger": (c_int32, [c_int32]),
    "Quorvex_SelExtTrig": (c_int32, [c_int32, c_uint8]),
    "Qvx_Set_TRIG_REP_RATE": (c_int32, [c_int32, c_float]),
    "Qvx_EN_TRIG_REP": (c_int32, [c_int32, c_uint32]),
    "Qvx_RUN_STATUS": (c_int32, [c_int32]),
}


class LibraryNotFoundError(OSError):
    """libquorvex_64 could not be loaded; the message lists every place tried and why."""


def prefix_library_folders(package: Path) -> list[Path]:
    """The library folders of the prefix a package folder was installed into.

    A package installed as <prefix>/lib/python3*/{dist,site}-packages/quorvex (as ``cmake
    --install`` does) finds the library that the same installation put into
    <prefix>/lib/<multiarch> or <prefix>/lib. For the prefix /usr, those are the system loader's
    own folders: nothing is returned, the loader finds the library there.
    """
    packages = package.parent
    python = packages.parent
    lib = python.parent
    if (packages.name not in ("dist-packages", "site-packages") or
            not python.name.startswith("python3") or lib.name != "lib"):
        return []
    prefix = lib.parent
    if prefix == Path("/usr"):
        return []
    folders = []
    multiarch = sysconfig.get_config_var("MULTIARCH")
    if multiarch:
        folders.append(lib / multiarch)
    folders.append(lib)
    return folders


def candidates() -> list[tuple[str, str]]:
    """The places the library is looked for, in order: (name or path, how it was chosen)."""
    places: list[tuple[str, str]] = []
    configured = os.environ.get("QUORVEX_LIBRARY", "")
    if configured:
        places.append((configured, "QUORVEX_LIBRARY"))
    here = Path(__file__).resolve().parent
    for folder in (here, here.parent):
        for name in (LIBRARY_NAME, SONAME):
            places.append((str(folder / name), "next to the package"))
    for folder in prefix_library_folders(here):
        for name in (SONAME, LIBRARY_NAME):
            places.append((str(folder / name), "installation prefix"))
    for name in (SONAME, LIBRARY_NAME):
        places.append((name, "system loader"))
    return places


def load() -> ctypes.CDLL:
    """Loads the library from the first place that has it and declares every function."""
    tried: list[str] = []
    for place, how in candidates():
        if how in ("next to the package", "installation prefix") and not os.path.exists(place):
            tried.append(f"{place} ({how}): no such file")
            continue
        try:
            library = ctypes.CDLL(place)
        except OSError as error:
            tried.append(f"{place} ({how}): {error}")
            if how == "QUORVEX_LIBRARY":
                break  # an explicit choice is not silently replaced by another library
            continue
        declare(library)
        return library
    raise LibraryNotFoundError("libquorvex_64 could not be loaded. Looked at:\n  " +
                               "\n  ".join(tried) +
                               "\nSet QUORVEX_LIBRARY to the path of libquorvex_64.so, or install"
                               " the library where the system loader finds it.")


def declare(library: ctypes.CDLL) -> None:
    """Sets the exact argument and result types of the 27 functions."""
    missing = [name for name in PROTOTYPES if not hasattr(library, name)]
    if missing:
        raise LibraryNotFoundError(f"{library._name} lacks the functions {', '.join(missing)}")
    for name, (result, arguments) in PROTOTYPES.items():
        function = getattr(library, name)
        function.restype = result
        function.argtypes = arguments


_library: Optional[ctypes.CDLL] = None
_load_lock = threading.Lock()


def library() -> ctypes.CDLL:
    """The loaded library (loaded on first use)."""
    global _library
    if _library is None:
        with _load_lock:
            if _library is None:
                _library = load()
    return _library
