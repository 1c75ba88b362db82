"""The ctypes declarations and the status table against the C header, and the library search."""

from __future__ import annotations

import ctypes
import re

import pytest

import quorvex
from quorvex import _library
from conftest import ROOT

C_TYPES = {
    "void": None, "int32_t": ctypes.c_int32, "uint32_t": ctypes.c_uint32,
    "uint8_t": ctypes.c_uint8, "double": ctypes.c_double, "float": ctypes.c_float,
    "const char*": ctypes.c_char_p,
    "FT_Device_Info_Node*": ctypes.POINTER(quorvex.FT_Device_Info_Node),
    "uint32_t*": ctypes.POINTER(ctypes.c_uint32),
    "const uint16_t*": ctypes.POINTER(ctypes.c_uint16),
    "const uint64_t*": ctypes.POINTER(ctypes.c_uint64),
    "const TSegment*": ctypes.POINTER(quorvex.TSegment),
}


def header_prototypes() -> dict[str, tuple[object, list[object]]]:
    text = (ROOT / "driver" / "quorvex_api.h").read_text()
    found = {}
    for result, name, arguments in re.findall(r"QVX_API\s+([\w ]+?)\s*(\w+)\(([^)]*)\);", text):
        types = []
        for argument in arguments.split(","):
            argument = " ".join(argument.split())
            if argument in ("void", ""):
                continue
            ctype = re.sub(r"\s*\w+$", "", argument).replace(" *", "*")
            types.append(C_TYPES[ctype])
        found[name] = (C_TYPES[result.strip()], types)
    return found


def test_every_function_is_declared_exactly_as_the_header_says():
    expected = header_prototypes()
    assert len(expected) == 27
    assert quorvex.PROTOTYPES == expected
    library = quorvex.library()
    for name, (result, arguments) in expected.items():
        function = getattr(library, name)
        assert function.restype is result, name
        assert function.argtypes == arguments, name


def test_records_match_the_header_layout():
    assert ctypes.sizeof(quorvex.FT_Device_Info_Node) == 100
    assert ctypes.sizeof(quorvex.TSegment) == 32
    offsets = {name: getattr(quorvex.FT_Device_Info_Node, name).offset
               for name, _ in quorvex.FT_Device_Info_Node._fields_}
    assert offsets == {"Flags": 0, "DeviceType": 4, "ID": 8, "LocID": 12, "SerialNumber": 16,
                       "Description": 32, "DeviceHandle": 96}


def test_status_names_cover_the_driver_and_d2xx_codes():
    header = (ROOT / "driver" / "quorvex_api.h").read_text()
    for name, value in re.findall(r"QVX_(\w+) = (\d+)", header):
        expected = "FT_OK" if name == "OK" else name
        assert quorvex.status_name(int(value)) == expected
    d2xx = (ROOT / "d2xx" / "d2xx_types.h").read_text()
    codes = re.findall(r"(FT_[A-Z_]+) = (\d+),", d2xx)
    assert len(codes) >= 19
    for name, value in codes:
        assert quorvex.status_name(int(value)) == name
    assert quorvex.status_name(4242) == "UNKNOWN_STATUS"


def test_error_carries_number_and_name():
    error = quorvex.QuorvexError("Quorvex_Open", 101, "card 7")
    assert (error.status, error.name, error.function) == (101, "CARD_NUM_TOO_HIGH", "Quorvex_Open")
    assert "101" in str(error) and "CARD_NUM_TOO_HIGH" in str(error)


def test_missing_library_error_says_where_it_looked(monkeypatch, tmp_path):
    missing = tmp_path / "nowhere" / "libquorvex_64.so"
    monkeypatch.setenv("QUORVEX_LIBRARY", str(missing))
    with pytest.raises(quorvex.LibraryNotFoundError) as raised:
        _library.load()
    message = str(raised.value)
    assert str(missing) in message and "QUORVEX_LIBRARY" in message

    # Without the variable: next to the package, then the system loader.
    monkeypatch.delenv("QUORVEX_LIBRARY")
    monkeypatch.setattr(_library, "SONAME", "libquorvex_64_absent.so.1")
    monkeypatch.setattr(_library, "LIBRARY_NAME", "libquorvex_64_absent.so")
    with pytest.raises(quorvex.LibraryNotFoundError) as raised:
        _library.load()
    message = str(raised.value)
    assert "next to the package" in message and "system loader" in message
    assert str(ROOT / "python" / "quorvex" / "libquorvex_64_absent.so") in message
