#include <libftdi1/ftdi.h>
#include <libusb-1.0/libusb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "d2xx/libftdi_backend.h"
#include "d2xx/libftdi_handle.h"
#include "d2xx/usb_status.h"

namespace d2xx::libftdi {
namespace {

// One bulk IN transfer: the bridge's packets, each led by its two modem-status bytes, whose data
// joins the receive buffer. Bytes that arrived before a timeout or an error are kept.
FT_STATUS fill(Handle& h, unsigned timeout_ms) {
    if (h.packets.empty()) h.packets.resize(kReadTransferBytes);
    int actual = 0;
    const int result = libusb_bulk_transfer(
        h.usb, kBulkIn, h.packets.data(), static_cast<int>(h.packets.size()), &actual, timeout_ms);
    const std::size_t packet = h.packet_size;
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
    if (n == 0) return 0;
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

// A writer waiting for its transfers while another writer handles libusb's events.
struct Waiter {
    std::condition_variable wake;
    bool lead = false;  // the lead was handed to this writer
};

// Whose turn it is to handle libusb's events for the large writes of all cards. One writer at a
// time handles them (it has the lead) until its own write is done, then hands the lead to the
// writer that has waited longest; the others sleep until one of their own transfers completes.
// libusb's own way, every writer handling events, wakes every waiting writer at each
// completion: ten cards downloading at once woke their writers several times a transfer.
struct EventTurns {
    std::mutex mutex;
    bool taken = false;            // a writer has the lead
    std::vector<Waiter*> waiting;  // writers without the lead, longest waiting first
};

EventTurns& turns() {
    // Never destroyed: a write may still end while the program exits.
    static EventTurns* const shared = new EventTurns;
    return *shared;
}

// One transfer of a large write. Its callback may run in whichever thread handles libusb's
// events (the writer with the lead, or another card's transfer or status request), while the
// writer waits in its own thread. The writer may free the transfer and this flight as soon as it
// sees `done`, so the callback touches neither after storing it; the writer's waiter it wakes
// under the turns' mutex, which the writer takes before its waiter goes.
struct Flight {
    libusb_transfer* transfer = nullptr;
    Waiter* owner = nullptr;
    int done = 0;  // also libusb's `completed` flag while the writer waits for this transfer
};

extern "C" void write_done(libusb_transfer* transfer) {
    auto& flight = *static_cast<Flight*>(transfer->user_data);
    std::scoped_lock lock(turns().mutex);
    Waiter* owner = flight.owner;
    std::atomic_ref<int>(flight.done).store(1, std::memory_order_release);
    owner->wake.notify_one();
}

bool finished(Flight& flight) {
    return std::atomic_ref<int>(flight.done).load(std::memory_order_acquire) != 0;
}

// A large write's place among the writers that wait for libusb's events.
class EventTurn {
  public:
    explicit EventTurn(libusb_context* context) : context_(context) {}
    // Hands the lead on; afterwards no callback touches this writer's waiter.
    ~EventTurn() {
        EventTurns& t = turns();
        std::scoped_lock lock(t.mutex);
        if (!leading_) return;
        if (t.waiting.empty()) {
            t.taken = false;
            return;
        }
        Waiter* next = t.waiting.front();
        t.waiting.erase(t.waiting.begin());
        next->lead = true;  // the lead stays taken: it passes to `next`
        next->wake.notify_one();
    }
    EventTurn(const EventTurn&) = delete;
    EventTurn& operator=(const EventTurn&) = delete;

    Waiter* waiter() { return &me_; }

    // Waits a while for `first` to finish: handles events with the lead, or sleeps until the
    // transfer completes, the lead comes, or 100 ms have passed. The caller looks again.
    void wait(Flight& first) {
        EventTurns& t = turns();
        std::unique_lock lock(t.mutex);
        if (finished(first)) return;
        if (!leading_) {
            if (t.taken) {
                t.waiting.push_back(&me_);
                me_.wake.wait_for(lock, std::chrono::milliseconds(100),
                                  [&] { return finished(first) || me_.lead || !t.taken; });
                std::erase(t.waiting, &me_);
                if (!me_.lead && t.taken) return;
                me_.lead = false;
            }
            t.taken = true;
            leading_ = true;
            if (finished(first)) return;
        }
        lock.unlock();
        timeval wait{0, 100'000};
        libusb_handle_events_timeout_completed(context_, &wait, &first.done);
    }

  private:
    libusb_context* context_;
    Waiter me_;
    bool leading_ = false;
};

// A write larger than one chunk: up to kWritesInFlight transfers queued at the bridge at once, so
// that the bus never waits for the host between two of them.
//
// Submitting and counting are kept apart. The first failure (a transfer that failed or ended
// short, a submission refused) stops the submitting and cancels the transfers in flight, but
// every transfer submitted is waited for and counted: `written` is the sum of their actual
// lengths in order, up to and including the first one that did not move all of its bytes
// (a cancelled one that had gone out whole counts as whole). usbfs memory is shared by every
// program on the machine: a submission refused for it while transfers of this write are still in
// flight waits for one of them to complete and is made again.
FT_STATUS write_in_flight(Handle& h, const std::uint8_t* bytes, std::size_t size, DWORD* written) {
    EventTurn turn(h.context);   // goes last: the flights' callbacks wake its waiter
    std::deque<Flight> flights;  // submission order; a deque keeps the addresses stable
    std::size_t next = 0;        // first byte not yet submitted
    std::size_t counted = 0;     // bytes in order up to the first gap
    bool gap = false;            // a transfer moved less than its length
    std::size_t behind = 0;      // bytes that reached the bridge behind the gap
    bool stopped = false;
    FT_STATUS status = FT_OK;
    const auto stop = [&](FT_STATUS why) {
        if (stopped) return;
        stopped = true;
        status = why;
        for (Flight& flight : flights) {
            if (!finished(flight)) libusb_cancel_transfer(flight.transfer);
        }
    };
    const auto submit_more = [&] {
        while (!stopped && next < size && flights.size() < kWritesInFlight) {
            const std::size_t length = std::min(kWriteChunkBytes, size - next);
            libusb_transfer* transfer = libusb_alloc_transfer(0);
            if (transfer == nullptr) return stop(FT_INSUFFICIENT_RESOURCES);
            Flight& flight = flights.emplace_back();
            flight.transfer = transfer;
            flight.owner = turn.waiter();
            // libusb takes a non-const buffer; an OUT transfer only reads it.
            libusb_fill_bulk_transfer(
                transfer, h.usb, kBulkOut, const_cast<std::uint8_t*>(bytes + next),
                static_cast<int>(length), write_done, &flight, h.write_timeout_ms);
            const int submitted = libusb_submit_transfer(transfer);
            if (submitted < 0) {
                libusb_free_transfer(transfer);
                flights.pop_back();
                if (submitted == LIBUSB_ERROR_NO_MEM && !flights.empty()) return;  // room later
                return stop(usb::status_of_error(submitted));
            }
            next += length;
        }
    };
    submit_more();
    while (!flights.empty()) {
        Flight& first = flights.front();
        if (!finished(first)) {
            turn.wait(first);
            continue;
        }
        libusb_transfer* transfer = first.transfer;
        const auto moved = static_cast<std::size_t>(std::max(transfer->actual_length, 0));
        if (gap) {
            behind += moved;
        } else {
            counted += moved;
            if (moved < static_cast<std::size_t>(transfer->length)) {
                gap = true;
                stop(usb::status_of_transfer(transfer->status));
            }
        }
        libusb_free_transfer(transfer);
        flights.pop_front();
        submit_more();
    }
    if (written) *written = static_cast<DWORD>(counted);
    // Bytes reached the bridge behind a transfer that moved none: nothing counts, yet the
    // caller's stream has a hole. Reported as a write the bridge took only in part (as after a
    // timeout), so that the caller does not take it for a write that sent nothing.
    if (status != FT_OK && counted == 0 && behind > 0) return FT_OK;
    return status;
}

}  // namespace

int control(Handle& h, std::uint8_t request, std::uint16_t value, std::uint16_t index) {
    return libusb_control_transfer(h.usb, FTDI_DEVICE_OUT_REQTYPE, request, value, index, nullptr,
                                   0, h.write_timeout_ms);
}

FT_STATUS set_bit_mode(Handle& h, UCHAR mask, UCHAR mode) {
    // Mode in the high byte, the pin mask (CBUS: directions and levels) in the low.
    const int set =
        control(h, SIO_SET_BITMODE_REQUEST, static_cast<std::uint16_t>(mode << 8 | mask));
    if (set < 0) return usb::status_of_error(set);
    if (mode == FT_BITMODE_SYNC_FIFO) {
        // The FIFO mode wants a short latency timer and RTS/CTS flow control.
        const int latency = control(h, SIO_SET_LATENCY_TIMER_REQUEST, kFifoLatencyMs);
        if (latency < 0) return usb::status_of_error(latency);
        const int flow = control(h, SIO_SET_FLOW_CTRL_REQUEST, 0, SIO_RTS_CTS_HS | kPortIndex);
        if (flow < 0) return usb::status_of_error(flow);
    }
    return FT_OK;
}

FT_STATUS write(Handle& h, const std::uint8_t* bytes, std::size_t size, DWORD* written) {
    if (written) *written = 0;
    if (size == 0) return FT_OK;
    if (size > kWriteChunkBytes) return write_in_flight(h, bytes, size, written);
    // One bulk transfer; a timeout reports the bytes that went out, as the vendor library does,
    // and so does a failure, so that the caller knows its stream was cut.
    int actual = 0;
    const int result = libusb_bulk_transfer(h.usb, kBulkOut, const_cast<std::uint8_t*>(bytes),
                                            static_cast<int>(size), &actual, h.write_timeout_ms);
    if (written) *written = static_cast<DWORD>(std::max(actual, 0));
    if (result == 0 || result == LIBUSB_ERROR_TIMEOUT) return FT_OK;
    return usb::status_of_error(result);
}

FT_STATUS read(Handle& h, std::uint8_t* out, std::size_t size, DWORD* returned) {
    std::size_t got = take(h, out, size);
    // What is missing is read until the read timeout, counted from the call: each transfer
    // carries what is left of it. The bridge answers every latency period, with data or with its
    // status bytes alone, so each transfer returns soon. A timeout of 0 waits without end, as
    // for the vendor library; then one transfer is made.
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(h.read_timeout_ms);
    FT_STATUS status = FT_OK;
    for (bool first = true; got < size; first = false) {
        unsigned wait = 0;
        if (h.read_timeout_ms != 0) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0 && !first) break;
            wait = static_cast<unsigned>(std::max<long long>(left, 1));
        } else if (!first) {
            break;
        }
        status = fill(h, wait);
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
