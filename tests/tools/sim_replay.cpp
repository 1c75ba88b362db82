// sim_replay: rebuilds the simulated cards' state from a simulator trace and prints it.
//
//   sim_replay DEVICE_LIST TRACE_FILE
//
// DEVICE_LIST is the QUORVEX_SIM value the traced process ran with. Every traced open, timeouts,
// close, bit-mode, write and read is replayed, in order, into a fresh simulator with that device
// list; the simulator is deterministic, so each replayed call must give the status the trace
// recorded (any difference is reported and the program fails). Afterwards the state of every card
// is printed, one fact per line, for tests that drive the cards through the shared library from
// another language and can only see the trace:
//
//   device <d> model two-channel|one-channel
//   device <d> open <0|1> powered <0|1> resets <n>
//   device <d> reg <n> <value>                        registers 0..9, hex
//   device <d> synth <r0> .. <r5>                     synthesiser registers, hex
//   device <d> clock <hz> locked <0|1> external <0|1>
//   device <d> run running <0|1> loaded <0|1> starts <n> soft_triggers <n> ignored_triggers <n>
//   device <d> repetition_hz <hz>
//   device <d> codes <code>...                        code list, hex
//   device <d> memory <channel> <sample>...           the lanes' samples of a channel, hex
//   device <d> pass triggered <0|1> loops_back <0|1> end_pad <0|1>
//   device <d> step <first_block> <last_block> <plays> <waits 0|1>
//   device <d> played <channel> <sample>...           one pass, endless steps played twice, hex
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "sim/card_fpga.h"
#include "sim/sequencer.h"
#include "sim/simulator.h"

namespace {

std::vector<std::uint8_t> bytes_of(const std::string& hex) {
    std::vector<std::uint8_t> bytes;
    if (hex == "-") return bytes;
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

template <typename Values>
void print_hex(std::ostream& out, const Values& values) {
    for (const auto value : values) out << ' ' << std::hex << value << std::dec;
}

// Replays one trace line; returns the replayed status, or -1 for a line that is not understood.
long replay(const std::string& line, std::vector<d2xx::FT_HANDLE>& handles, unsigned long& traced) {
    std::istringstream in(line);
    std::string kind;
    std::string dev_text;
    in >> kind >> dev_text;
    const std::size_t dev = std::stoul(dev_text, nullptr, 16);
    sim::Simulator& simulator = sim::Simulator::instance();
    if (dev >= handles.size()) return -1;
    d2xx::FT_HANDLE& handle = handles[dev];
    std::string a, b, c;
    if (kind == "open") {
        in >> a;
        traced = std::stoul(a, nullptr, 16);
        d2xx::FT_HANDLE opened = nullptr;
        const auto status = simulator.Open(static_cast<int>(dev), &opened);
        if (status == d2xx::FT_OK) handle = opened;
        return static_cast<long>(status);
    }
    if (kind == "close") {
        in >> a;
        traced = std::stoul(a, nullptr, 16);
        return static_cast<long>(simulator.Close(handle));
    }
    if (kind == "bitmode") {
        in >> a >> b >> c;
        traced = std::stoul(c, nullptr, 16);
        return static_cast<long>(
            simulator.SetBitMode(handle, static_cast<d2xx::UCHAR>(std::stoul(a, nullptr, 16)),
                                 static_cast<d2xx::UCHAR>(std::stoul(b, nullptr, 16))));
    }
    if (kind == "timeouts") {
        in >> a >> b >> c;
        traced = std::stoul(c, nullptr, 16);
        return static_cast<long>(
            simulator.SetTimeouts(handle, static_cast<d2xx::ULONG>(std::stoul(a, nullptr, 16)),
                                  static_cast<d2xx::ULONG>(std::stoul(b, nullptr, 16))));
    }
    if (kind == "write") {
        in >> a >> b;
        traced = std::stoul(b, nullptr, 16);
        std::vector<std::uint8_t> bytes = bytes_of(a);
        d2xx::DWORD written = 0;
        return static_cast<long>(simulator.Write(handle, bytes.data(),
                                                 static_cast<d2xx::DWORD>(bytes.size()), &written));
    }
    if (kind == "read") {
        in >> a >> b >> c;
        traced = std::stoul(c, nullptr, 16);
        std::vector<std::uint8_t> buffer(std::stoul(a, nullptr, 16) + 1);
        d2xx::DWORD got = 0;
        return static_cast<long>(simulator.Read(handle, buffer.data(),
                                                static_cast<d2xx::DWORD>(buffer.size() - 1), &got));
    }
    return -1;
}

void print_card(std::ostream& out, std::size_t index, sim::Device& device) {
    sim::CardFpga& card = *device.card();
    const std::string p = "device " + std::to_string(index) + " ";
    out << p << "model " << (card.one_channel() ? "one-channel" : "two-channel") << '\n';
    out << p << "open " << device.is_open() << " powered " << device.powered() << " resets "
        << device.reset_pulses() << '\n';
    for (unsigned n = 0; n < 10; ++n) {
        out << p << "reg " << n << ' ' << std::hex << card.reg(n) << std::dec << '\n';
    }
    const sim::SynthModel& synth = card.synth();
    out << p << "synth";
    for (unsigned n = 0; n < 6; ++n) out << ' ' << std::hex << synth.reg(n) << std::dec;
    out << '\n';
    char clock[64];
    std::snprintf(clock, sizeof clock, "%.17g", synth.sample_clock_hz());
    out << p << "clock " << clock << " locked " << synth.locked() << " external "
        << synth.external_reference() << '\n';
    const sim::Sequencer& sequencer = card.sequencer();
    out << p << "run running " << sequencer.running() << " loaded " << sequencer.loaded()
        << " starts " << sequencer.starts() << " soft_triggers " << sequencer.soft_triggers()
        << " ignored_triggers " << sequencer.ignored_soft_triggers() << '\n';
    std::snprintf(clock, sizeof clock, "%.17g", sim::repetition_rate(card));
    out << p << "repetition_hz " << clock << '\n';
    out << p << "codes";
    print_hex(out, card.memory().codes());
    out << '\n';

    std::size_t words = 0;
    for (unsigned bank = 0; bank < 2; ++bank) {
        for (unsigned lane = 0; lane < 3; ++lane) {
            words = std::max(words, card.memory().lane(bank, lane).size());
        }
    }
    const unsigned channels = card.one_channel() ? 1 : 2;
    for (unsigned channel = 1; channel <= channels; ++channel) {
        out << p << "memory " << channel;
        print_hex(out, card.memory().samples(channel, 0, words));
        out << '\n';
    }
    const sim::Pass pass = sim::one_pass(card);
    out << p << "pass triggered " << pass.triggered << " loops_back " << pass.loops_back
        << " end_pad " << pass.reached_end_pad << '\n';
    for (const sim::PlayStep& step : pass.steps) {
        out << p << "step " << step.first_block << ' ' << step.last_block << ' ' << step.plays
            << ' ' << step.waits_for_trigger << '\n';
    }
    for (unsigned channel = 1; channel <= channels; ++channel) {
        out << p << "played " << channel;
        print_hex(out, sim::render(card, channel, pass, 2));
        out << '\n';
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: sim_replay DEVICE_LIST TRACE_FILE\n";
        return 2;
    }
    std::ifstream trace(argv[2]);
    if (!trace) {
        std::cerr << "sim_replay: cannot read " << argv[2] << '\n';
        return 2;
    }
    sim::Simulator& simulator = sim::Simulator::instance();
    simulator.set_trace_path("");
    simulator.configure(argv[1]);
    std::vector<d2xx::FT_HANDLE> handles(simulator.device_count(), nullptr);

    std::string line;
    for (std::size_t number = 1; std::getline(trace, line); ++number) {
        // A meeting of two writes (QUORVEX_SIM_MEET) is no D2XX call.
        if (line.empty() || line.rfind("meet ", 0) == 0) continue;
        unsigned long traced = 0;
        long status = -1;
        try {
            status = replay(line, handles, traced);
        } catch (const std::exception&) {
            status = -1;
        }
        if (status < 0) {
            std::cerr << "sim_replay: line " << number << " not understood: " << line.substr(0, 80)
                      << '\n';
            return 1;
        }
        if (static_cast<unsigned long>(status) != traced) {
            std::cerr << "sim_replay: line " << number << " traced status " << traced
                      << ", replayed " << status << ": " << line.substr(0, 80) << '\n';
            return 1;
        }
    }
    for (std::size_t index = 0; index < simulator.device_count(); ++index) {
        sim::Device& device = simulator.device(index);
        if (device.card() != nullptr) print_card(std::cout, index, device);
    }
    return 0;
}
