"""Sample buffers: any buffer of unsigned 16-bit values, handed to the driver without a copy."""

from __future__ import annotations

import ctypes
import sys
from typing import Any, NamedTuple

# Buffer-protocol formats of native unsigned 16-bit items, and of raw bytes.
_U16_FORMATS = {"H", "=H", "@H", "<H" if sys.byteorder == "little" else ">H"}
_BYTE_FORMATS = {"B", "b", "c", "@B", "=B"}


class SampleBuffer(NamedTuple):
    """A validated sample buffer: its address for the driver and the number of samples.

    ``keep`` holds the objects that must live while the driver reads the samples.
    """

    pointer: Any  # ctypes pointer to c_uint16
    count: int
    keep: Any


def _is_numpy_array(samples: object) -> bool:
    # numpy is never imported here: an array is recognised by its type's module.
    return type(samples).__module__.split(".")[0] == "numpy" and hasattr(samples, "dtype")


def _check_numpy(samples: Any, what: str) -> None:
    dtype = samples.dtype
    if dtype.kind != "u" or dtype.itemsize != 2 or not dtype.isnative:
        raise ValueError(f"{what}: numpy dtype {dtype} given; the samples must be uint16 "
                         "(native byte order)")
    if samples.ndim != 1:
        raise ValueError(f"{what}: a one-dimensional array is needed, not {samples.ndim}-D")
    if not samples.flags["C_CONTIGUOUS"]:
        raise ValueError(f"{what}: the array is not contiguous (a strided view); pass "
                         "numpy.ascontiguousarray(samples)")


def _numpy_buffer(samples: Any, what: str) -> SampleBuffer:
    _check_numpy(samples, what)
    # The array's own memory, read-only arrays included.
    pointer = ctypes.cast(ctypes.c_void_p(samples.ctypes.data), ctypes.POINTER(ctypes.c_uint16))
    return SampleBuffer(pointer, int(samples.size), samples)


def _checked_view(samples: Any, what: str) -> tuple[memoryview, bool]:
    """A contiguous view of a buffer that is not a numpy array, and whether its items are native
    16-bit words (else raw bytes, an even number of them)."""
    try:
        view = memoryview(samples)
    except TypeError:
        raise TypeError(f"{what}: a buffer of unsigned 16-bit values is needed (array('H'), "
                        f"bytes, numpy uint16 array), not {type(samples).__name__}") from None
    if not view.c_contiguous:
        raise ValueError(f"{what}: the buffer is not contiguous")
    if view.format in _U16_FORMATS:
        return view, True
    if view.format in _BYTE_FORMATS:
        if view.nbytes % 2:
            raise ValueError(f"{what}: {view.nbytes} bytes is not a whole number of 16-bit "
                             "samples")
        return view, False
    raise ValueError(f"{what}: items of format '{view.format}' ({view.itemsize} bytes) given;"
                     " the samples must be unsigned 16-bit")


def sample_buffer(samples: Any, what: str = "samples") -> SampleBuffer:
    """Checks a buffer of unsigned 16-bit samples and returns its address and length.

    Accepted without copying: ``array.array('H')``, ``bytes``/``bytearray`` (two bytes per
    sample, least significant first), numpy ``uint16`` arrays and memoryviews of these. Anything
    else that offers the buffer protocol must have unsigned 16-bit items. A read-only buffer that
    is neither ``bytes`` nor a numpy array is copied once.

    Raises ``ValueError`` for a wrong item type, an odd number of bytes or a non-contiguous
    buffer, and ``TypeError`` for an object that is not a buffer.
    """
    if _is_numpy_array(samples):
        return _numpy_buffer(samples, what)
    view, _ = _checked_view(samples, what)
    count = view.nbytes // 2
    if count == 0:
        return SampleBuffer(ctypes.POINTER(ctypes.c_uint16)(), 0, view)
    flat = view.cast("B")
    if isinstance(view.obj, bytes) and view.nbytes == len(view.obj):
        # A bytes object lends its own memory read-only through c_char_p.
        address = ctypes.cast(ctypes.c_char_p(view.obj), ctypes.c_void_p).value
        pointer = ctypes.cast(ctypes.c_void_p(address), ctypes.POINTER(ctypes.c_uint16))
        return SampleBuffer(pointer, count, view.obj)
    if flat.readonly:
        holder: Any = (ctypes.c_uint16 * count).from_buffer_copy(flat)
    else:
        holder = (ctypes.c_uint16 * count).from_buffer(flat)
    return SampleBuffer(ctypes.cast(holder, ctypes.POINTER(ctypes.c_uint16)), count,
                        (holder, flat, view))


def sample_bytes(samples: Any, what: str = "samples") -> tuple[memoryview, int]:
    """The samples as little-endian bytes for the wire, and their number.

    Takes what :func:`sample_buffer` takes, checked the same way, without copying on a
    little-endian computer (a numpy array's or an ``array('H')``'s own memory).
    """
    if _is_numpy_array(samples):
        _check_numpy(samples, what)
        if sys.byteorder != "little":
            samples = samples.byteswap()
        return memoryview(samples).cast("B"), int(samples.size)
    view, words = _checked_view(samples, what)
    flat = view.cast("B")
    if words and sys.byteorder != "little":
        swapped = bytearray(flat)
        swapped[0::2], swapped[1::2] = flat[1::2], flat[0::2]
        flat = memoryview(swapped)
    return flat, view.nbytes // 2


def block_header(size: int) -> bytes:
    """The header of a definite-length block of ``size`` bytes: ``#<digits><size>``."""
    digits = str(size)
    return f"#{len(digits)}{digits}".encode("ascii")
