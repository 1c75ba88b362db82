// Simulated FTDI FT232H bridges, each optionally in front of a card's FPGA, behind the nine D2XX
// entry points. Configured from QUORVEX_SIM (device list) and QUORVEX_SIM_TRACE (call trace).
//
//   QUORVEX_SIM=Quorvex_E_SN00218_M2@FT1A2B3C,Quorvex_Z_ThrxB_SN0316_M16,Some_Other_Device
//
// A description whose part before the first '_' is the card name (ASCII case ignored) has a card
// behind it; "Thrx" in the description makes it a one-channel card.
//
// The entry points may be called from any thread: each device has its own mutex, the trace file
// another. configure() and the test accessors of a device (log, card state) are for a test's own
// thread while no call runs on that device.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "d2xx/d2xx_types.h"
#include "sim/card_fpga.h"

namespace sim {

using d2xx::DWORD;
using d2xx::FT_HANDLE;
using d2xx::FT_STATUS;
using d2xx::UCHAR;
using d2xx::ULONG;

// The D2XX calls a test can make fail.
enum class Op { GetDeviceInfoDetail, Open, Close, SetBitMode, SetTimeouts, Write, Read, GetStatus };

// Whether the devices keep a record of every call (WireEvent) they see. A program on simulated
// cards runs for days and must not keep every byte it ever wrote: the record is off unless a test
// asks for it.
enum class WireRecord { Off, On };

// One D2XX call on a device, as the device saw it.
struct WireEvent {
    enum class Kind { Open, Close, BitMode, Timeouts, Write, Read };
    Kind kind;
    FT_STATUS status = d2xx::FT_OK;
    std::vector<std::uint8_t> bytes;  // written, or read
    UCHAR mask = 0;
    UCHAR mode = 0;
    DWORD requested = 0;
    ULONG read_timeout_ms = 0;
    ULONG write_timeout_ms = 0;
};

class Device {
  public:
    Device(std::size_t index, std::string description, std::string serial,
           WireRecord record = WireRecord::Off);

    std::size_t index() const { return index_; }
    const std::string& description() const { return description_; }
    const std::string& serial() const { return serial_; }
    DWORD id() const { return 0x04036014; }
    DWORD loc_id() const { return 0x2011 + static_cast<DWORD>(index_); }
    DWORD flags() const;
    bool is_open() const { return open_; }
    void set_high_speed(bool on) { high_speed_ = on; }

    // The card behind the bridge, or nullptr for a plain FTDI device.
    CardFpga* card() { return card_.get(); }

    // Bridge state.
    UCHAR bit_mode() const { return bit_mode_; }
    UCHAR bit_mask() const { return bit_mask_; }
    bool cbus_level(int pin) const { return (cbus_levels_ >> pin) & 1u; }
    bool powered() const { return cbus_level(3); }
    int reset_pulses() const { return reset_pulses_; }
    // Timeouts set on the open handle (0: none set since it was opened, the calls may wait
    // forever).
    ULONG read_timeout_ms() const { return read_timeout_ms_; }
    ULONG write_timeout_ms() const { return write_timeout_ms_; }

    // Bytes the card sends to the host (tests may queue their own).
    void queue_to_host(std::span<const std::uint8_t> bytes);

    // After `skip` more calls of op, the next `times` calls fail with status and have no other
    // effect.
    void fail_next(Op op, FT_STATUS status, unsigned times = 1, unsigned skip = 0);

    // Unplugging the bridge: it leaves the device list, and every call on the handle opened before
    // fails with FT_IO_ERROR, as the vendor library answers for a device that is gone, until that
    // handle is closed. Plugged in again, it is listed and opens afresh once the dead handle is
    // closed (the simulator keeps one handle per device: until then it answers busy). The bridge
    // starts as at plug-in; the card behind it, powered on its own, keeps its state.
    void unplug();
    void replug();
    bool plugged() const;
    // After `writes` more FT_Write calls, the next one finds the bridge unplugged.
    void unplug_after_writes(unsigned writes);

    // A write whose timeout expires: after `skip` more FT_Write calls, the next one hands only its
    // first `keep` bytes to the card and still returns FT_OK, reporting `keep` bytes written.
    void shorten_write(DWORD keep, unsigned skip = 0);

    // Every call seen since the last clear, while the record is on (else empty).
    const std::vector<WireEvent>& log() const { return log_; }
    void clear_log() { log_.clear(); }
    // The bytes of every successful write since the last clear, one entry per FT_Write.
    std::vector<std::vector<std::uint8_t>> writes() const;
    // Turns the record off (for large transfers) or on again (the trace file is unaffected).
    void set_logging(bool on) { logging_ = on; }
    // Drops written bytes without decoding them (benchmarks).
    void set_discard_writes(bool on) { discard_writes_ = on; }

  private:
    friend class Simulator;

    bool take_fault(Op op, FT_STATUS& status);
    // True (status FT_IO_ERROR) when the handle's bridge was unplugged; counts the writes of an
    // unplug_after_writes first when write is true.
    bool gone(FT_STATUS& status, bool write = false);
    bool take_short_write();
    void record(WireEvent event);
    void set_bit_mode(UCHAR mask, UCHAR mode);
    void deliver(std::span<const std::uint8_t> bytes);

    mutable std::mutex mutex_;  // guards everything below during a D2XX call
    std::size_t index_;
    std::string description_;
    std::string serial_;
    std::unique_ptr<CardFpga> card_;
    bool open_ = false;
    std::atomic<bool> plugged_ = true;  // read without the lock by the device list
    bool dead_ = false;                 // the open handle's bridge was unplugged
    long unplug_after_writes_ = -1;
    bool high_speed_ = true;
    UCHAR bit_mode_ = 0;
    UCHAR bit_mask_ = 0;
    unsigned cbus_levels_ = 0x8;  // pin 3 (power) high at plug-in
    int reset_pulses_ = 0;
    ULONG read_timeout_ms_ = 0;
    ULONG write_timeout_ms_ = 0;
    struct Fault {
        FT_STATUS status;
        unsigned times;
        unsigned skip;
    };
    std::map<Op, Fault> faults_;
    bool short_write_armed_ = false;
    unsigned short_write_skip_ = 0;
    DWORD short_write_keep_ = 0;
    std::vector<WireEvent> log_;
    bool logging_ = false;
    bool discard_writes_ = false;
};

class Simulator {
  public:
    static Simulator& instance();

    // Replaces the device list (all devices closed, state fresh); `record` keeps every call in
    // each device's log (tests).
    void configure(std::string_view device_list, WireRecord record = WireRecord::Off);
    // QUORVEX_SIM, QUORVEX_SIM_TRACE and QUORVEX_SIM_MEET.
    void configure_from_environment();
    // Writes of at least `bytes` bytes meet once (0: never): the first such write waits until
    // such a write arrives on another device, then both go on, and the trace gets the line
    // "meet <waiting dev> <arriving dev>". A write that waits `timeout_ms` in vain fails with
    // FT_IO_ERROR ("meet <dev> timeout"). Tests use it to see that two devices are written at the
    // same time.
    void set_meeting(std::size_t bytes, unsigned timeout_ms = 10'000);
    // Appends one line per call to this file ("" turns the trace off).
    void set_trace_path(const std::string& path);

    std::size_t device_count() const { return devices_.size(); }
    Device& device(std::size_t index) { return *devices_.at(index); }

    // The next `times` enumerations (FT_CreateDeviceInfoList) fail with status.
    void fail_next_enumeration(FT_STATUS status, unsigned times = 1);

    // The D2XX entry points.
    FT_STATUS CreateDeviceInfoList(DWORD* num_devices);
    FT_STATUS GetDeviceInfoDetail(DWORD index, DWORD* flags, DWORD* type, DWORD* id, DWORD* loc_id,
                                  void* serial_number, void* description, FT_HANDLE* handle);
    FT_STATUS Open(int device_number, FT_HANDLE* handle);
    FT_STATUS Close(FT_HANDLE handle);
    FT_STATUS SetBitMode(FT_HANDLE handle, UCHAR mask, UCHAR mode);
    FT_STATUS SetTimeouts(FT_HANDLE handle, ULONG read_timeout_ms, ULONG write_timeout_ms);
    FT_STATUS Write(FT_HANDLE handle, const void* buffer, DWORD bytes_to_write,
                    DWORD* bytes_written);
    FT_STATUS Read(FT_HANDLE handle, void* buffer, DWORD bytes_to_read, DWORD* bytes_returned);
    FT_STATUS GetStatus(FT_HANDLE handle, DWORD* rx_bytes, DWORD* tx_bytes, DWORD* event_status);

  private:
    // The device a handle names (open or not), or nullptr.
    Device* device_of(FT_HANDLE handle);
    // The device at a position of the device list (plugged-in devices only), or nullptr.
    Device* listed(DWORD index);
    // The meeting of a write of `bytes` bytes on device `index`; false when it waited in vain.
    bool meet(std::size_t index, std::size_t bytes);
    void trace(const std::string& line);
    bool tracing();

    std::vector<std::unique_ptr<Device>> devices_;
    std::mutex trace_mutex_;
    std::ofstream trace_;
    std::mutex meeting_mutex_;
    std::condition_variable meeting_;
    std::size_t meeting_bytes_ = 0;
    unsigned meeting_timeout_ms_ = 0;
    bool met_ = false;
    bool someone_waits_ = false;
    std::size_t waiting_device_ = 0;
    std::mutex enumeration_mutex_;
    FT_STATUS enumeration_fault_ = d2xx::FT_OK;
    unsigned enumeration_fault_count_ = 0;
};

// The simulator's entry points as a D2XX function table.
const d2xx::Functions& functions();

// True when a description names a card: its part before the first '_' is "Quorvex", ASCII case
// ignored.
bool describes_card(std::string_view description);

}  // namespace sim
