// libFuzzer target: the instrument server's messages, read and then run by the executor against
// two simulated cards (a two-channel and a one-channel card), as a client's bytes are.
//
// What must hold for any input: nothing crashes or trips a sanitizer; every message whose header
// asks a question gets exactly one reply line, a failed one an empty line; no reply holds a line
// feed (it would put every later reply out of step); the error queue never holds more than its
// capacity. File names resolve inside an empty folder of the target's own, so no message reads a
// file of the machine.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "commands/instrument_messages.h"
#include "commands/interpreter.h"
#include "commands/line_tokens.h"
#include "commands/message_reader.h"
#include "commands/path_confinement.h"
#include "d2xx/d2xx.h"
#include "driver/driver_state.h"
#include "driver/quorvex_api.h"
#include "driver/timing.h"
#include "sim/simulator.h"

namespace {

using namespace qvx::cmd;

struct World {
    World() {
        char pattern[] = "/tmp/qvx_fuzz_XXXXXX";
        if (::mkdtemp(pattern) == nullptr) std::abort();
        folder = pattern;
        qvx::set_sleep_function([](unsigned) {});
        MessageRules rules;
        rules.resolve = confine_to(folder);
        executor = std::make_unique<MessageExecutor>(interpreter, rules, locks);
    }
    std::filesystem::path folder;
    Interpreter interpreter;
    CardLocks locks;
    std::unique_ptr<MessageExecutor> executor;
};

World& world() {
    static World instance;
    return instance;
}

// A message that plainly asks: its first token is a header (a letter, '*' or ':' first, then
// letters, digits, ':' and '*') ending in '?'. Such a message gets its one reply line, an empty
// one when it failed.
bool plainly_asks(const std::string& text) {
    TokenList tokens;
    tokens.split(text);
    if (tokens.empty()) return false;
    const std::string& header = tokens[0];
    if (header.size() < 2 || header.back() != '?') return false;
    const auto name_char = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == ':' || c == '*';
    };
    const char first = header.front();
    if (std::isalpha(static_cast<unsigned char>(first)) == 0 && first != '*' && first != ':')
        return false;
    return std::all_of(header.begin(), header.end() - 1, name_char);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    World& w = world();
    // Fresh cards for every input: what one input did to them does not carry over.
    sim::Simulator::instance().configure("Quorvex_E_SN00218_M2,Quorvex_Z_ThrxB_SN0316_M16",
                                         sim::WireRecord::Off);
    d2xx::use_simulator();
    qvx::reset_state();
    SetCardName("quorvex");
    Quorvex_GetNumCards();
    Quorvex_Open(1);
    Quorvex_Open(2);

    Session session;
    MessageReader reader(MessageLimits{4096, 4096});
    reader.feed({reinterpret_cast<const char*>(data), size}, [&](ReadEvent&& event) {
        const bool read = event.error == ErrorCode::None;
        const bool query = read && plainly_asks(event.text);
        // Only a message that asks somewhere gets a reply.
        const bool may_ask = read && event.text.find('?') != std::string::npos;
        const MessageResult result = w.executor->run(session, std::move(event));
        if (query && !result.reply) std::abort();
        if (result.reply && !may_ask) std::abort();
        if (result.reply && result.reply->find('\n') != std::string::npos) std::abort();
        if (session.errors.size() > ErrorQueue::kCapacity) std::abort();
    });
    return 0;
}
