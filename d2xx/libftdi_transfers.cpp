#include "d2xx/libftdi_handle.h"

#include <libftdi1/ftdi.h>
#include <libusb-1.0/libusb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>

#include "d2xx/libftdi_backend.h"
#include "d2xx/usb_status.h"

namespace d2xx::libftdi {
namespace {

// One vendor request to the bridge, with the handle's write timeout; libusb's result.
int control(Handle& h, std::uint8_t request, std::uint16_t value) {
    return libusb_control_transfer(h.usb_handle(), FTDI_DEVICE_OUT_REQTYPE, request, value,
                                   static_cast<std::uint16_t>(h.ftdi->index), nullptr, 0,
                                   h.write_timeout_ms);
}

// One bulk IN transfer: the bridge's packets, each led by its two modem-status bytes, whose data
// joins the receive buffer. Bytes that arrived before a timeout or an error are kept.
FT_STATUS fill(Handle& h, unsigned timeout_ms) {
    if (h.packets.empty()) h.packets.resize(kReadTransferBytes);
    int actual = 0;
    const int result = libusb_bulk_transfer(
        h.usb_handle(), static_cast<unsigned char>(h.ftdi->out_ep), h.packets.data(),
        static_cast<int>(h.packets.size()), &actual, timeout_ms);
    const std::size_t packet = h.ftdi->max_packet_size;
    for (std::size_t at = 0; at < static_cast<std::size_t>(std::max(actual, 0)); at += packet) {
        const std::size_t length = std::min<std::size_t>(packet, actual - at);
        if (length > 2) {
            h.received.insert(h.received.end(), h.packets.begin() + at + 2,
                              h.packets.begin() + at + length);
        }
    }
    if (result == 0 || result == LIBUSB_ERROR_TIMEOUT) return FT_OK;
    return usb::status_of_error(result);
}

std::size_t take(Handle& h, std::uint8_t* out, std::size_t wanted) {
    const std::size_t n = std::min(wanted, h.available());
    std::memcpy(out, h.received.data() + h.taken, n);
    h.taken += n;
    if (h.taken == h.received.size()) {
        h.received.clear();
        h.taken = 0;
    } else if (h.taken > kReadTransferBytes) {
        h.received.erase(h.received.begin(), h.received.begin() + static_cast<long>(h.taken));
        h.taken = 0;
    }
    return n;
}

// One transfer of a write. Its callback may run in whichever thread handles libusb's events.
struct Flight {
    libusb_transfer* transfer = nullptr;
    int* event = nullptr;  // set when any transfer of the write completes
    std::atomic<bool> done = false;
};

extern "C" void write_done(libusb_transfer* transfer) {
    auto* flight = static_cast<Flight*>(transfer->user_data);
    flight->done = true;
    *flight->event = 1;
}

// A write larger than one chunk: up to kWritesInFlight transfers queued at the bridge at once, so
// that the bus never waits for the host between two of them. The first transfer that fails or
// ends short (its timeout expired) ends the write: the ones behind it are cancelled and only the
// bytes before the gap count as written.
FT_STATUS write_in_flight(Handle& h, const std::uint8_t* bytes, std::size_t size, DWORD* written) {
    std::deque<Flight> flights;  // submission order; a deque keeps the addresses stable
    int event = 0;
    std::size_t next = 0;
    std::size_t moved = 0;
    bool stopped = false;
    FT_STATUS status = FT_OK;
    auto submit_more = [&] {
        while (!stopped && next < size && flights.size() < kWritesInFlight) {
            const std::size_t length = std::min(kWriteChunkBytes, size - next);
            libusb_transfer* transfer = libusb_alloc_transfer(0);
            if (transfer == nullptr) {
                status = FT_INSUFFICIENT_RESOURCES;
                stopped = true;
                return;
            }
            Flight& flight = flights.emplace_back();
            flight.transfer = transfer;
            flight.event = &event;
            libusb_fill_bulk_transfer(
                transfer, h.usb_handle(), static_cast<unsigned char>(h.ftdi->in_ep),
                const_cast<std::uint8_t*>(bytes + next), static_cast<int>(length), write_done,
                &flight, h.write_timeout_ms);
            const int submitted = libusb_submit_transfer(transfer);
            if (submitted < 0) {
                libusb_free_transfer(transfer);
                flights.pop_back();
                status = usb::status_of_error(submitted);
                stopped = true;
                return;
            }
            next += length;
        }
    };
    submit_more();
    while (!flights.empty()) {
        Flight& first = flights.front();
        if (!first.done) {
            event = 0;
            if (!first.done) {
                timeval wait{0, 100'000};
                libusb_handle_events_timeout_completed(h.usb, &wait, &event);
            }
            continue;
        }
        libusb_transfer* transfer = first.transfer;
        if (!stopped) {
            moved += static_cast<std::size_t>(transfer->actual_length);
            if (transfer->status != LIBUSB_TRANSFER_COMPLETED ||
                transfer->actual_length < transfer->length) {
                status = usb::status_of_transfer(transfer->status);
                stopped = true;
                for (Flight& behind : flights) {
                    if (&behind != &first && !behind.done) libusb_cancel_transfer(behind.transfer);
                }
            }
        }
        libusb_free_transfer(transfer);
        flights.pop_front();
        submit_more();
    }
    if (written) *written = static_cast<DWORD>(moved);
    return status;
}

}  // namespace

FT_STATUS set_bit_mode(Handle& h, UCHAR mask, UCHAR mode) {
    // The request libftdi1's ftdi_set_bitmode sends, made here so that libusb's own error reaches
    // the caller: mode in the high byte, the pin mask (CBUS: directions and levels) in the low.
    const int set =
        control(h, SIO_SET_BITMODE_REQUEST, static_cast<std::uint16_t>(mode << 8 | mask));
    if (set < 0) return usb::status_of_error(set);
    h.ftdi->bitbang_mode = mode;
    h.ftdi->bitbang_enabled = mode != 0;
    if (mode == FT_BITMODE_SYNC_FIFO) {
        // The FIFO mode wants a short latency timer and RTS/CTS flow control; large transfers.
        if (ftdi_set_latency_timer(h.ftdi, kFifoLatencyMs) < 0) return FT_IO_ERROR;
        if (ftdi_setflowctrl(h.ftdi, SIO_RTS_CTS_HS) < 0) return FT_IO_ERROR;
        ftdi_read_data_set_chunksize(h.ftdi, kReadTransferBytes);
        ftdi_write_data_set_chunksize(h.ftdi, kWriteChunkBytes);
    }
    return FT_OK;
}

FT_STATUS write(Handle& h, const std::uint8_t* bytes, std::size_t size, DWORD* written) {
    if (written) *written = 0;
    if (size == 0) return FT_OK;
    if (size > kWriteChunkBytes) return write_in_flight(h, bytes, size, written);
    // One bulk transfer; a timeout reports the bytes that went out, as the vendor library does.
    int actual = 0;
    const int result = libusb_bulk_transfer(
        h.usb_handle(), static_cast<unsigned char>(h.ftdi->in_ep), const_cast<std::uint8_t*>(bytes),
        static_cast<int>(size), &actual, h.write_timeout_ms);
    if (written) *written = static_cast<DWORD>(std::max(actual, 0));
    if (result == 0 || result == LIBUSB_ERROR_TIMEOUT) return FT_OK;
    return usb::status_of_error(result);
}

FT_STATUS read(Handle& h, std::uint8_t* out, std::size_t size, DWORD* returned) {
    std::size_t got = take(h, out, size);
    // What is missing is read until the read timeout; the bridge answers every latency period,
    // so each transfer returns soon, and their number is bounded too.
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(h.read_timeout_ms);
    const unsigned most = std::max(1u, h.read_timeout_ms / kFifoLatencyMs);
    FT_STATUS status = FT_OK;
    for (unsigned round = 0; got < size && round < most; ++round) {
        if (h.read_timeout_ms != 0 && round > 0 && Clock::now() >= deadline) break;
        status = fill(h, h.read_timeout_ms);
        got += take(h, out + got, size - got);
        if (status != FT_OK) break;
    }
    if (returned) *returned = static_cast<DWORD>(got);
    return status;
}

FT_STATUS queue_status(Handle& h, DWORD* rx_bytes) {
    // libftdi1 has no receive-queue request: what the bridge holds is read into the buffer, and
    // the buffer's length is the answer.
    const unsigned wait =
        h.read_timeout_ms == 0 ? kStatusPollMs : std::min(h.read_timeout_ms, kStatusPollMs);
    const FT_STATUS status = fill(h, wait);
    if (status != FT_OK) return status;
    if (rx_bytes) *rx_bytes = static_cast<DWORD>(h.available());
    return FT_OK;
}

}  // namespace d2xx::libftdi
