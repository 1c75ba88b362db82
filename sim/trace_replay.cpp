/*
 * Replays a recorded call trace against the simulated devices and stops at the first line that
 * cannot be used or is answered differently. Each line is parsed into a Call and handed to one
 * Replay object, which collects the device listings, configures the simulator at the first call
 * that needs a device, and from then on repeats the calls that succeeded. The simulator is the
 * process-wide instance and its device list is replaced, so nothing else should be using it
 * meanwhile.
 */
#include "sim/trace_replay.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "sim/simulator.h"
#include "sim/trace_text.h"

namespace sim::trace {
namespace {

using Outcome = ReplayResult::Outcome;

std::string text_of(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

std::string shown(const std::vector<std::uint8_t>& bytes) {
    return bytes.empty() ? std::string("-") : hex_bytes(bytes);
}

// Keeps the state of one replay: the listings until configuration, then the handles open at the
// current line. Trace device numbers are used directly as positions in the simulator's list.
class Replay {
  public:
    explicit Replay(std::string_view devices) : devices_(devices) {}
    // A trace may end, or a replay stop, with devices still open; closing them here keeps them
    // from staying open in the shared simulator.
    ~Replay() {
        for (const auto& [device, handle] : handles_) simulator().Close(handle);
    }
    // A copy would close the same handles a second time.
    Replay(const Replay&) = delete;
    Replay& operator=(const Replay&) = delete;

    // False when the line ends the replay (result() says why).
    bool step(std::size_t number, const Call& call) {
        line_ = number;
        switch (call.kind) {
            case Kind::List:
            case Kind::Meet:
                return true;
            case Kind::Detail:
                // Listings count only until the simulator is configured; a repeated listing of a
                // device replaces the earlier one.
                if (call.status == 0 && !configured_) listed_[call.device] = call;
                return true;
            default:
                break;
        }
        // Reached by the first line other than a list, meet or detail, even if that call had
        // failed in the trace.
        if (!configured_ && !configure()) return false;
        if (call.status != 0) return true;  // a call that failed in the traced program
        if (call.kind == Kind::Open) return open(call.device);
        d2xx::FT_HANDLE handle = nullptr;
        if (!handle_of(call, handle)) return false;
        Simulator& sim = simulator();
        switch (call.kind) {
            case Kind::Close:
                sim.Close(handle);
                // Forgetting the handle lets a later line open the device again and keeps the
                // destructor from closing it twice.
                handles_.erase(call.device);
                return true;
            case Kind::BitMode:
                return same_status(sim.SetBitMode(handle, static_cast<UCHAR>(*call.values[0]),
                                                  static_cast<UCHAR>(*call.values[1])));
            case Kind::Timeouts:
                return same_status(sim.SetTimeouts(handle, *call.values[0], *call.values[1]));
            case Kind::Write: {
                std::vector<std::uint8_t> bytes = call.bytes;
                DWORD written = 0;
                const FT_STATUS status =
                    sim.Write(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written);
                if (!same_status(status)) return false;
                // A write can return FT_OK and still take fewer bytes, so the status alone does
                // not show that the card got everything.
                if (written != bytes.size())
                    return differs("the simulated bridge took " + std::to_string(written) + " of " +
                                   std::to_string(bytes.size()) + " bytes");
                return true;
            }
            case Kind::Read:
                return read(sim, handle, call);
            case Kind::Status:
                return status(sim, handle, call);
            default:
                return true;
        }
    }

    ReplayResult& result() { return result_; }

  private:
    static Simulator& simulator() { return Simulator::instance(); }

    // Runs once, before the first replayed call. A device list given by the caller wins; otherwise
    // one is built from the listings, e.g. "A@1,B" for device 0 with serial 1 and device 1 without
    // a serial.
    bool configure() {
        configured_ = true;
        if (devices_.empty()) {
            // Devices in list order, without gaps: the traced program's list positions.
            for (std::uint32_t index = 0; index < listed_.size(); ++index) {
                // Any gap shows up within size() steps: with devices 0 and 2 listed the size is 2,
                // and index 1 is found missing.
                const auto it = listed_.find(index);
                if (it == listed_.end())
                    return unreadable("device " + std::to_string(index) + " was never listed");
                const std::string description = text_of(it->second.description);
                const std::string serial = text_of(it->second.bytes);
                // The comma separates devices and '@' starts the serial in the list, so a
                // description holding either would be split in the wrong place.
                if (description.empty() || description.find_first_of(",@") != std::string::npos ||
                    serial.find(',') != std::string::npos) {
                    return unreadable("device " + std::to_string(index) +
                                      "'s description cannot name a simulated device; give the "
                                      "device list");
                }
                if (!devices_.empty()) devices_ += ',';
                devices_ += description + (serial.empty() ? "" : "@" + serial);
            }
            if (devices_.empty()) return unreadable("no device was listed; give the device list");
        }
        simulator().configure(devices_);
        return true;
    }

    bool open(std::uint32_t device) {
        if (handles_.contains(device)) return unreadable("device opened twice");
        d2xx::FT_HANDLE handle = nullptr;
        // Tested before Open so that a wrong device list is reported as unreadable input, not as a
        // difference between the cards.
        if (device >= simulator().device_count())
            return unreadable("device " + std::to_string(device) + " is not in the device list");
        if (simulator().Open(static_cast<int>(device), &handle) != d2xx::FT_OK)
            return differs("the simulated bridge could not be opened");
        handles_[device] = handle;
        return true;
    }

    bool handle_of(const Call& call, d2xx::FT_HANDLE& handle) {
        const auto it = handles_.find(call.device);
        if (it == handles_.end())
            return unreadable("a call on device " + std::to_string(call.device) +
                              ", which is not open");
        handle = it->second;
        return true;
    }

    // Only calls that succeeded in the trace are repeated, so any status but FT_OK is a
    // difference.
    bool same_status(FT_STATUS status) {
        if (status == d2xx::FT_OK) return true;
        return differs("the simulated bridge answered status " + std::to_string(status));
    }

    bool read(Simulator& sim, d2xx::FT_HANDLE handle, const Call& call) {
        // The simulated card answers at once with what it has queued: asking for no more than
        // that keeps a count from the file from choosing how much memory is taken.
        DWORD queued = 0, tx = 0, event = 0;
        if (!same_status(sim.GetStatus(handle, &queued, &tx, &event))) return false;
        // With 64 bytes requested and 8 queued the buffer holds 8; if the trace recorded more than
        // those 8, the comparison below reports it.
        std::vector<std::uint8_t> got(std::min<DWORD>(*call.values[0], queued));
        DWORD returned = 0;
        if (!same_status(sim.Read(handle, got.data(), static_cast<DWORD>(got.size()), &returned)))
            return false;
        got.resize(returned);
        if (got == call.bytes) return true;
        return differs("the card answered " + shown(call.bytes) + ", the simulated card " +
                       shown(got));
    }

    bool status(Simulator& sim, d2xx::FT_HANDLE handle, const Call& call) {
        DWORD rx = 0, tx = 0, event = 0;
        if (!same_status(sim.GetStatus(handle, &rx, &tx, &event))) return false;
        // The simulated card may be ahead of the traced one, whose answer could still have been
        // arriving: 3 traced against 8 simulated passes, 8 against 3 differs. A line without a
        // count compares nothing.
        if (!call.values[0] || rx >= *call.values[0]) return true;
        return differs("the card had " + std::to_string(*call.values[0]) +
                       " byte(s) queued, the simulated card " + std::to_string(rx));
    }

    // Stores the verdict with the current line and returns false, so a caller can return it
    // straight through step() to end the replay.
    bool differs(std::string message) {
        result_ = {Outcome::Differs, line_, std::move(message)};
        return false;
    }
    bool unreadable(std::string message) {
        result_ = {Outcome::Unreadable, line_, std::move(message)};
        return false;
    }

    std::string devices_;
    bool configured_ = false;
    std::map<std::uint32_t, Call> listed_;
    std::map<std::uint32_t, d2xx::FT_HANDLE> handles_;
    std::size_t line_ = 0;
    ReplayResult result_;
};

}  // namespace

// Lines are numbered from 1, and a full match reports the number of lines read. Whichever way this
// returns, the local Replay closes what is still open.
ReplayResult replay(std::istream& in, std::string_view devices) {
    Replay replay(devices);
    std::size_t number = 0;
    std::string line;
    Call call;
    std::string error;
    while (std::getline(in, line)) {
        ++number;
        if (!parse_line(line, call, error)) return {Outcome::Unreadable, number, error};
        if (!replay.step(number, call)) return replay.result();
    }
    // getline stops the same way at the end of input and on a read error; only bad() tells a
    // truncated read from a complete trace.
    if (in.bad()) return {Outcome::Unreadable, number, "the trace could not be read"};
    return {Outcome::Same, number, "the simulated cards answered as the traced ones"};
}

}  // namespace sim::trace
