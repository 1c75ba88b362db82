/*
 * Answers D2XX calls from simulated devices held in memory, so a host program can run without
 * hardware. A call finds its Device by handle, takes that device's lock, checks that it is open,
 * lets unplugging and planned faults decide the status, and then acts on the bridge state or the
 * card. Written bytes go to the CardFpga, which queues its answers for Read. Most handle calls end
 * by adding an event to the device's log and a line to the trace. The trace lock is taken inside
 * the device or meeting lock, so trace() must not take either of those.
 */
#include "sim/simulator.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "sim/trace_text.h"

namespace sim {
namespace {

constexpr UCHAR kCbusBitBang = d2xx::FT_BITMODE_CBUS_BITBANG;
// A bit number, not a mask: pin 2 is bit value 4.
constexpr int kResetPin = 2;

using trace::hex;

std::string hex_bytes(const std::uint8_t* bytes, std::size_t count) {
    return trace::hex_bytes({bytes, count});
}

char upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// The size includes the terminator, so a size of 16 keeps at most 15 characters and cuts the rest.
// It must be at least 1, or size - 1 wraps.
void copy_text(const std::string& text, void* destination, std::size_t size) {
    if (destination == nullptr) return;
    auto* out = static_cast<char*>(destination);
    const std::size_t n = std::min(text.size(), size - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

}  // namespace

// Compares the part before the first underscore, or the whole text without one, ignoring ASCII
// case. "quorvex_1" matches; "QUORVEX2_1" does not, because its first part is longer.
bool describes_card(std::string_view description) {
    const std::string_view name = description.substr(0, description.find('_'));
    constexpr std::string_view card_name = "QUORVEX";
    if (name.size() != card_name.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (upper(name[i]) != card_name[i]) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Device

Device::Device(std::size_t index, std::string description, std::string serial, WireRecord record)
    : index_(index),
      description_(std::move(description)),
      serial_(std::move(serial)),
      logging_(record == WireRecord::On) {
    // Other descriptions leave card_ null: such a device can be opened and written, but has
    // nothing to read. "Thrx" is matched with its case and makes a one-channel card.
    if (describes_card(description_)) {
        card_ = std::make_unique<CardFpga>(description_.find("Thrx") != std::string::npos);
    }
}

DWORD Device::flags() const {
    return (open_ ? d2xx::FT_FLAGS_OPENED : 0) | (high_speed_ ? d2xx::FT_FLAGS_HISPEED : 0);
}

// Appends to the queue that Read drains and GetStatus counts. Without a card the bytes are
// dropped.
void Device::queue_to_host(std::span<const std::uint8_t> bytes) {
    if (card_) card_->to_host().insert(card_->to_host().end(), bytes.begin(), bytes.end());
}

// An open handle turns dead and stays so even after replug(), until Close gives it back. A pending
// countdown of writes is cancelled.
void Device::unplug() {
    std::scoped_lock lock(mutex_);
    plugged_ = false;
    unplug_after_writes_ = -1;
    if (open_) dead_ = true;
}

// Does nothing for a device still plugged in. Otherwise the bridge starts afresh: 0x8 is pin 3
// high and pin 2 low, so the card has power and is out of reset.
void Device::replug() {
    std::scoped_lock lock(mutex_);
    if (plugged_) return;
    plugged_ = true;
    bit_mode_ = 0;
    bit_mask_ = 0;
    cbus_levels_ = 0x8;
}

bool Device::plugged() const {
    return plugged_;
}

void Device::unplug_after_writes(unsigned writes) {
    std::scoped_lock lock(mutex_);
    unplug_after_writes_ = writes;
}

// Tells whether the open handle is dead and sets the status if so. Only Write passes write as
// true, so other calls do not move the countdown.
bool Device::gone(FT_STATUS& status, bool write) {
    // The value is tested before it is lowered: after unplug_after_writes(2) two writes pass and
    // the third finds the device gone. It then stands at -1, which means no countdown.
    if (write && unplug_after_writes_ >= 0 && unplug_after_writes_-- == 0) {
        plugged_ = false;
        if (open_) dead_ = true;
    }
    if (!dead_) return false;
    status = d2xx::FT_IO_ERROR;
    return true;
}

// Replaces an earlier plan for the same call. With times = 2 and skip = 1 the first call passes
// and the next two fail.
void Device::fail_next(Op op, FT_STATUS status, unsigned times, unsigned skip) {
    std::scoped_lock lock(mutex_);
    faults_[op] = {status, times, skip};
}

// Arms a single cut: with skip = 1 the second write from now keeps at most keep bytes and still
// reports success.
void Device::shorten_write(DWORD keep, unsigned skip) {
    std::scoped_lock lock(mutex_);
    short_write_keep_ = keep;
    short_write_skip_ = skip;
    short_write_armed_ = true;
}

// Counts one FT_Write; true when it is the one to cut short.
bool Device::take_short_write() {
    if (!short_write_armed_) return false;
    if (short_write_skip_ > 0) {
        --short_write_skip_;
        return false;
    }
    short_write_armed_ = false;
    return true;
}

// Uses up one step of the plan, so it must be asked once per call. Skipped calls are counted down
// first, and the plan is removed with its last failure.
bool Device::take_fault(Op op, FT_STATUS& status) {
    auto it = faults_.find(op);
    if (it == faults_.end() || it->second.times == 0) return false;
    if (it->second.skip > 0) {
        --it->second.skip;
        return false;
    }
    status = it->second.status;
    if (--it->second.times == 0) faults_.erase(it);
    return true;
}

void Device::record(WireEvent event) {
    if (logging_) log_.push_back(std::move(event));
}

// Failed writes are left out, and the result is empty when the wire log is off. A shortened write
// shows the bytes that were kept.
std::vector<std::vector<std::uint8_t>> Device::writes() const {
    std::vector<std::vector<std::uint8_t>> result;
    for (const auto& event : log_) {
        if (event.kind == WireEvent::Kind::Write && event.status == d2xx::FT_OK) {
            result.push_back(event.bytes);
        }
    }
    return result;
}

// In CBUS bit-bang mode the high nibble of the mask makes pins outputs and the low nibble gives
// their levels. Pin 2 holds the FPGA in reset while high; pin 3 powers the card. The levels stay
// when the bridge returns to FIFO mode.
void Device::set_bit_mode(UCHAR mask, UCHAR mode) {
    bit_mode_ = mode;
    bit_mask_ = mask;
    if (mode != kCbusBitBang) return;
    const unsigned outputs = mask >> 4;
    const unsigned before = cbus_levels_;
    // Pins that are not outputs keep their level. Example from 0x8: mask 0x44 makes pin 2 an
    // output at high and gives 0xC; mask 0x40 then pulls it low and gives 0x8 again.
    cbus_levels_ = (cbus_levels_ & ~outputs) | (mask & outputs & 0xF);
    const bool was_in_reset = (before >> kResetPin) & 1u;
    const bool in_reset = cbus_level(kResetPin);
    // Counts rising edges of the pin, while the reset below is repeated by each bit-bang call that
    // finds it high or the power off.
    if (card_ && !was_in_reset && in_reset) ++reset_pulses_;
    if (card_ && (in_reset || !powered())) card_->reset();
}

void Device::deliver(std::span<const std::uint8_t> bytes) {
    // The host does not see the loss: Write has already settled its status and byte count.
    if (!card_ || discard_writes_) return;
    // An unpowered card or an FPGA held in reset takes nothing from the bridge.
    if (!powered() || cbus_level(kResetPin)) return;
    card_->receive(bytes);
}

// ---------------------------------------------------------------------------------------------
// Simulator

Simulator& Simulator::instance() {
    static Simulator simulator;
    return simulator;
}

// Destroys the present devices, so handles given out before must not be used again. Takes no
// device lock, so no other thread may be inside a call meanwhile.
void Simulator::configure(std::string_view device_list, WireRecord record) {
    devices_.clear();
    enumeration_fault_count_ = 0;
    std::size_t start = 0;
    // Empty items are skipped without using up an index: "A,,B" makes devices 0 and 1. An empty
    // list makes none.
    while (start <= device_list.size()) {
        std::size_t end = device_list.find(',', start);
        if (end == std::string_view::npos) end = device_list.size();
        const std::string_view item = device_list.substr(start, end - start);
        if (!item.empty()) {
            const std::size_t at = item.find('@');
            // The index also makes the default serial: 1001 + 0 without its first digit gives
            // QVSIM001. Text after '@' replaces it.
            const std::size_t index = devices_.size();
            std::string serial = at == std::string_view::npos
                                     ? "QVSIM" + std::to_string(1001 + index).substr(1)
                                     : std::string(item.substr(at + 1));
            devices_.push_back(std::make_unique<Device>(index, std::string(item.substr(0, at)),
                                                        std::move(serial), record));
        }
        start = end + 1;
    }
}

// An unset variable counts as empty: no devices, no trace, no meeting. Text that is not a number
// gives 0 bytes, which turns the meeting off too.
void Simulator::configure_from_environment() {
    const char* list = std::getenv("QUORVEX_SIM");
    configure(list ? list : "");
    const char* trace_path = std::getenv("QUORVEX_SIM_TRACE");
    set_trace_path(trace_path ? trace_path : "");
    const char* meet_bytes = std::getenv("QUORVEX_SIM_MEET");
    set_meeting(meet_bytes ? std::strtoul(meet_bytes, nullptr, 10) : 0);
}

void Simulator::set_trace_path(const std::string& path) {
    std::scoped_lock lock(trace_mutex_);
    trace_.close();
    // close() sets the fail bit when no file was open; this clears it. The file is opened for
    // appending, so earlier lines stay.
    trace_.clear();
    if (!path.empty()) trace_.open(path, std::ios::app);
}

void Simulator::trace(const std::string& line) {
    std::scoped_lock lock(trace_mutex_);
    if (!trace_.is_open()) return;
    trace_ << line << '\n';
    // Flushed line by line, so the trace is complete up to the last call even if the host program
    // crashes.
    trace_.flush();
}

bool Simulator::tracing() {
    std::scoped_lock lock(trace_mutex_);
    return trace_.is_open();
}

// Enumeration belongs to no single device, so its fault is kept apart from the devices' own plans,
// under its own lock.
void Simulator::fail_next_enumeration(FT_STATUS status, unsigned times) {
    std::scoped_lock lock(enumeration_mutex_);
    enumeration_fault_ = status;
    enumeration_fault_count_ = times;
}

// Counts plugged devices only, so numbers shift when one is unplugged: with devices 0, 1 and 2 and
// device 0 gone, index 0 finds device 1. The device's own index(), used in the trace, stays.
Device* Simulator::listed(DWORD index) {
    for (auto& device : devices_) {
        if (!device->plugged()) continue;
        if (index-- == 0) return device.get();
    }
    return nullptr;
}

// The handle is the Device's address. It is compared and not followed, so a null or foreign handle
// is simply not found.
Device* Simulator::device_of(FT_HANDLE handle) {
    for (auto& device : devices_) {
        if (device.get() == handle) return device.get();
    }
    return nullptr;
}

FT_STATUS Simulator::CreateDeviceInfoList(DWORD* num_devices) {
    {
        std::scoped_lock lock(enumeration_mutex_);
        if (enumeration_fault_count_ > 0) {
            --enumeration_fault_count_;
            return enumeration_fault_;
        }
    }
    // Checked after the planned fault, which is used up even by a call with a null pointer.
    if (num_devices == nullptr) return d2xx::FT_INVALID_PARAMETER;
    *num_devices = static_cast<DWORD>(std::count_if(
        devices_.begin(), devices_.end(), [](const auto& device) { return device->plugged(); }));
    return d2xx::FT_OK;
}

FT_STATUS Simulator::GetDeviceInfoDetail(DWORD index, DWORD* flags, DWORD* type, DWORD* id,
                                         DWORD* loc_id, void* serial_number, void* description,
                                         FT_HANDLE* handle) {
    Device* listed_device = listed(index);
    if (listed_device == nullptr) return d2xx::FT_DEVICE_NOT_FOUND;
    Device& device = *listed_device;
    std::scoped_lock lock(device.mutex_);
    FT_STATUS status = d2xx::FT_OK;
    // A planned fault returns before the outputs are touched.
    if (device.take_fault(Op::GetDeviceInfoDetail, status)) return status;
    if (flags) *flags = device.flags();
    if (type) *type = d2xx::FT_DEVICE_232H;
    if (id) *id = device.id();
    if (loc_id) *loc_id = device.loc_id();
    // The caller's buffers must hold 16 bytes for the serial and 64 for the description,
    // terminators included.
    copy_text(device.serial(), serial_number, 16);
    copy_text(device.description(), description, 64);
    if (handle) *handle = device.open_ ? static_cast<FT_HANDLE>(&device) : nullptr;
    return d2xx::FT_OK;
}

// Takes a number in the list of plugged devices. A number that finds no device is traced but
// logged nowhere, as there is no device to log it.
FT_STATUS Simulator::Open(int device_number, FT_HANDLE* handle) {
    FT_STATUS status = d2xx::FT_OK;
    Device* device = nullptr;
    if (device_number < 0 || (device = listed(static_cast<DWORD>(device_number))) == nullptr) {
        status = d2xx::FT_DEVICE_NOT_FOUND;
    } else {
        std::scoped_lock lock(device->mutex_);
        // Empty because take_fault has already set the status. The order decides which error wins:
        // planned fault, then busy device, then null pointer.
        if (device->take_fault(Op::Open, status)) {
        } else if (device->open_) {
            status = d2xx::FT_DEVICE_NOT_OPENED;  // what the vendor library says for a busy device
        } else if (handle == nullptr) {
            status = d2xx::FT_INVALID_PARAMETER;
        } else {
            device->open_ = true;
            // Timeouts do not carry over from an earlier opening.
            device->read_timeout_ms_ = 0;
            device->write_timeout_ms_ = 0;
            *handle = device;
        }
        device->record({.kind = WireEvent::Kind::Open, .status = status, .bytes = {}});
    }
    trace("open " + hex(static_cast<std::uint32_t>(device_number)) + " " + hex(status));
    return status;
}

FT_STATUS Simulator::Close(FT_HANDLE handle) {
    Device* device = device_of(handle);
    if (device == nullptr) return d2xx::FT_INVALID_HANDLE;
    std::scoped_lock lock(device->mutex_);
    if (!device->open_) return d2xx::FT_INVALID_HANDLE;
    FT_STATUS status = d2xx::FT_OK;
    // Closing a dead handle succeeds and leaves a planned Close fault for later. Without this step
    // the replugged device could not be opened again.
    if (device->dead_) {
        device->dead_ = false;  // a dead handle is given back
        // A planned fault on a live device skips the like line below, so the handle stays open and
        // Close can be tried again.
        device->open_ = false;
    } else if (!device->take_fault(Op::Close, status)) {
        device->open_ = false;
    }
    device->record({.kind = WireEvent::Kind::Close, .status = status, .bytes = {}});
    trace("close " + hex(device->index()) + " " + hex(status));
    return status;
}

FT_STATUS Simulator::SetBitMode(FT_HANDLE handle, UCHAR mask, UCHAR mode) {
    Device* device = device_of(handle);
    if (device == nullptr) return d2xx::FT_INVALID_HANDLE;
    std::scoped_lock lock(device->mutex_);
    if (!device->open_) return d2xx::FT_INVALID_HANDLE;
    FT_STATUS status = d2xx::FT_OK;
    // A dead handle is tested first, so it answers FT_IO_ERROR without using up a planned fault.
    // On failure the pins and the card stay as they were, but the attempt is still logged and
    // traced.
    if (!device->gone(status) && !device->take_fault(Op::SetBitMode, status))
        device->set_bit_mode(mask, mode);
    device->record({.kind = WireEvent::Kind::BitMode,
                    .status = status,
                    .bytes = {},
                    .mask = mask,
                    .mode = mode});
    trace("bitmode " + hex(device->index()) + " " + hex(mask) + " " + hex(mode) + " " +
          hex(status));
    return status;
}

FT_STATUS Simulator::SetTimeouts(FT_HANDLE handle, ULONG read_timeout_ms, ULONG write_timeout_ms) {
    Device* device = device_of(handle);
    if (device == nullptr) return d2xx::FT_INVALID_HANDLE;
    std::scoped_lock lock(device->mutex_);
    if (!device->open_) return d2xx::FT_INVALID_HANDLE;
    FT_STATUS status = d2xx::FT_OK;
    // After a failure the old timeouts stay in force, while the log and the trace show the values
    // asked for.
    if (!device->gone(status) && !device->take_fault(Op::SetTimeouts, status)) {
        device->read_timeout_ms_ = read_timeout_ms;
        device->write_timeout_ms_ = write_timeout_ms;
    }
    device->record({.kind = WireEvent::Kind::Timeouts,
                    .status = status,
                    .bytes = {},
                    .read_timeout_ms = read_timeout_ms,
                    .write_timeout_ms = write_timeout_ms});
    trace("timeouts " + hex(device->index()) + " " + hex(read_timeout_ms) + " " +
          hex(write_timeout_ms) + " " + hex(status));
    return status;
}

// Arms one meeting: the first write of at least this many bytes waits until another device gets
// one too. 0 bytes turns it off.
void Simulator::set_meeting(std::size_t bytes, unsigned timeout_ms) {
    std::scoped_lock lock(meeting_mutex_);
    meeting_bytes_ = bytes;
    meeting_timeout_ms_ = timeout_ms;
    met_ = false;
    someone_waits_ = false;
}

// Returns false only when the waiting write times out, which Write turns into FT_IO_ERROR. A host
// that writes its devices one after another runs into this; one that writes them in parallel does
// not.
bool Simulator::meet(std::size_t index, std::size_t bytes) {
    std::unique_lock lock(meeting_mutex_);
    if (meeting_bytes_ == 0 || bytes < meeting_bytes_ || met_) return true;
    if (someone_waits_) {
        if (waiting_device_ == index) return true;  // another thread on the same device
        // Set under the lock and before the notification, so the waiting thread finds it true when
        // it wakes.
        met_ = true;
        trace("meet " + hex(static_cast<std::uint32_t>(waiting_device_)) + " " +
              hex(static_cast<std::uint32_t>(index)));
        meeting_.notify_all();
        return true;
    }
    someone_waits_ = true;
    waiting_device_ = index;
    // The lock is released during the wait, which lets the second device in. The condition guards
    // against waking without a meeting.
    if (meeting_.wait_for(lock, std::chrono::milliseconds(meeting_timeout_ms_),
                          [this] { return met_; })) {
        return true;
    }
    met_ = true;  // once: later writes do not wait
    trace("meet " + hex(static_cast<std::uint32_t>(index)) + " timeout");
    return false;
}

FT_STATUS Simulator::Write(FT_HANDLE handle, const void* buffer, DWORD bytes_to_write,
                           DWORD* bytes_written) {
    Device* device = device_of(handle);
    if (device == nullptr) return d2xx::FT_INVALID_HANDLE;
    // Before the device's lock: the writes of other devices go on while this one waits.
    const bool met = meet(device->index(), bytes_to_write);
    std::scoped_lock lock(device->mutex_);
    // Tested after the wait, because another thread may have closed the device in the meantime.
    if (!device->open_) return d2xx::FT_INVALID_HANDLE;
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    FT_STATUS status = d2xx::FT_OK;
    // A null buffer with zero bytes is accepted as an empty write.
    if (bytes == nullptr && bytes_to_write > 0) status = d2xx::FT_INVALID_PARAMETER;
    if (!met) status = d2xx::FT_IO_ERROR;
    // The order matters: a bad buffer or a missed meeting uses up neither the unplug countdown nor
    // a planned fault, and a dead device leaves the fault in place.
    const bool failed = status != d2xx::FT_OK || device->gone(status, true) ||
                        device->take_fault(Op::Write, status);
    DWORD taken = bytes ? bytes_to_write : 0;
    // take_short_write() stands first so that failed writes count towards its skip too. A cut that
    // falls on a failed write is used up without effect.
    if (device->take_short_write() && !failed) taken = std::min(taken, device->short_write_keep_);
    if (bytes_written) *bytes_written = failed ? 0 : taken;
    // A failed write shows the bytes it was given, a short one only those that reached the card.
    const std::span<const std::uint8_t> data(bytes, taken);
    if (!failed) device->deliver(data);
    // Tested here as well as in record(), to save copying the bytes when the log is off.
    if (device->logging_) {
        device->record({.kind = WireEvent::Kind::Write,
                        .status = status,
                        .bytes = std::vector<std::uint8_t>(data.begin(), data.end())});
    }
    // Large writes make long hex text, so it is built only when a trace file is open.
    if (tracing()) {
        trace("write " + hex(device->index()) + " " + hex_bytes(data.data(), data.size()) + " " +
              hex(status));
    }
    return status;
}

FT_STATUS Simulator::Read(FT_HANDLE handle, void* buffer, DWORD bytes_to_read,
                          DWORD* bytes_returned) {
    Device* device = device_of(handle);
    if (device == nullptr) return d2xx::FT_INVALID_HANDLE;
    std::scoped_lock lock(device->mutex_);
    if (!device->open_) return d2xx::FT_INVALID_HANDLE;
    FT_STATUS status = d2xx::FT_OK;
    std::vector<std::uint8_t> got;
    if (buffer == nullptr && bytes_to_read > 0) {
        // Stops before the queue is touched, so the waiting bytes can still be read with a proper
        // buffer.
        status = d2xx::FT_INVALID_PARAMETER;
    } else if (!device->gone(status) && !device->take_fault(Op::Read, status) && device->card_) {
        // Returns at once with what the card has queued, possibly nothing.
        auto& queue = device->card_->to_host();
        // Takes the oldest bytes first: with 3 queued and 8 asked for, 3 are returned with FT_OK.
        // What does not fit stays for the next read.
        while (got.size() < bytes_to_read && !queue.empty()) {
            got.push_back(queue.front());
            queue.pop_front();
        }
        if (!got.empty()) std::memcpy(buffer, got.data(), got.size());
    }
    if (bytes_returned) *bytes_returned = static_cast<DWORD>(got.size());
    // Must come before the log entry, which moves the bytes out of got.
    trace("read " + hex(device->index()) + " " + hex(bytes_to_read) + " " +
          (got.empty() ? std::string("-") : hex_bytes(got.data(), got.size())) + " " + hex(status));
    device->record({.kind = WireEvent::Kind::Read,
                    .status = status,
                    .bytes = std::move(got),
                    .requested = bytes_to_read});
    return status;
}

// Leaves neither a log entry nor a trace line. On failure the outputs keep their old values.
FT_STATUS Simulator::GetStatus(FT_HANDLE handle, DWORD* rx_bytes, DWORD* tx_bytes,
                               DWORD* event_status) {
    Device* device = device_of(handle);
    if (device == nullptr) return d2xx::FT_INVALID_HANDLE;
    std::scoped_lock lock(device->mutex_);
    if (!device->open_) return d2xx::FT_INVALID_HANDLE;
    FT_STATUS status = d2xx::FT_OK;
    if (device->gone(status) || device->take_fault(Op::GetStatus, status)) return status;
    if (rx_bytes)
        *rx_bytes = device->card_ ? static_cast<DWORD>(device->card_->to_host().size()) : 0;
    // Writes are delivered within the call, so nothing waits to be sent.
    if (tx_bytes) *tx_bytes = 0;
    if (event_status) *event_status = 0;
    return d2xx::FT_OK;
}

// ---------------------------------------------------------------------------------------------
// Entry points

namespace {
// Plain functions, because the table holds ordinary function pointers, which cannot carry an
// object. They use the instance as it stands and do not read the environment, so the devices have
// to be configured beforehand.
FT_STATUS sim_CreateDeviceInfoList(DWORD* n) {
    return Simulator::instance().CreateDeviceInfoList(n);
}
FT_STATUS sim_GetDeviceInfoDetail(DWORD index, DWORD* flags, DWORD* type, DWORD* id, DWORD* loc,
                                  void* serial, void* description, FT_HANDLE* handle) {
    return Simulator::instance().GetDeviceInfoDetail(index, flags, type, id, loc, serial,
                                                     description, handle);
}
FT_STATUS sim_Open(int n, FT_HANDLE* handle) {
    return Simulator::instance().Open(n, handle);
}
FT_STATUS sim_Close(FT_HANDLE handle) {
    return Simulator::instance().Close(handle);
}
FT_STATUS sim_SetBitMode(FT_HANDLE handle, UCHAR mask, UCHAR mode) {
    return Simulator::instance().SetBitMode(handle, mask, mode);
}
FT_STATUS sim_SetTimeouts(FT_HANDLE handle, ULONG read_ms, ULONG write_ms) {
    return Simulator::instance().SetTimeouts(handle, read_ms, write_ms);
}
FT_STATUS sim_Write(FT_HANDLE handle, void* buffer, DWORD n, DWORD* written) {
    return Simulator::instance().Write(handle, buffer, n, written);
}
FT_STATUS sim_Read(FT_HANDLE handle, void* buffer, DWORD n, DWORD* returned) {
    return Simulator::instance().Read(handle, buffer, n, returned);
}
FT_STATUS sim_GetStatus(FT_HANDLE handle, DWORD* rx, DWORD* tx, DWORD* event) {
    return Simulator::instance().GetStatus(handle, rx, tx, event);
}
}  // namespace

const d2xx::Functions& functions() {
    // Filled by position, so the order must follow d2xx::Functions. sim_Write and sim_Read have
    // the same signature, and swapping them would still compile.
    static const d2xx::Functions table{sim_CreateDeviceInfoList,
                                       sim_GetDeviceInfoDetail,
                                       sim_Open,
                                       sim_Close,
                                       sim_SetBitMode,
                                       sim_SetTimeouts,
                                       sim_Write,
                                       sim_Read,
                                       sim_GetStatus};
    return table;
}

}  // namespace sim
