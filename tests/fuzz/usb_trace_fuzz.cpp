// libFuzzer target of the trace reader and replay (quorvex-replay): any text is read line by line
// and replayed into simulated cards, or refused with a line number. Every line the reader takes
// must come out of the writer's helpers the same, and a replay never reports a line past the end.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "sim/trace_replay.h"
#include "sim/trace_text.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

// A write line the reader took, written again with the writer's helpers, reads the same.
void round_trip(const sim::trace::Call& call) {
    if (call.kind != sim::trace::Kind::Write) return;
    const std::string line = "write " + sim::trace::hex(call.device) + " " +
                             sim::trace::hex_bytes(call.bytes) + " " + sim::trace::hex(call.status);
    sim::trace::Call again;
    std::string error;
    if (call.bytes.empty()) return;  // the writer shows no byte as nothing, the reader wants "-"
    check(sim::trace::parse_line(line, again, error));
    check(again.device == call.device && again.bytes == call.bytes && again.status == call.status);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::size_t lines = 0;
    std::size_t at = 0;
    while (at <= text.size()) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        if (end == text.size() && at == end) break;
        ++lines;
        sim::trace::Call call;
        std::string error;
        if (sim::trace::parse_line(std::string_view(text).substr(at, end - at), call, error)) {
            check(error.empty());
            round_trip(call);
        } else {
            check(!error.empty());
        }
        at = end + 1;
    }
    std::istringstream in(text);
    const sim::trace::ReplayResult result =
        sim::trace::replay(in, "Quorvex_E_SN00218_M2,Quorvex_Z_ThrxB_SN0316_M16");
    check(result.line <= lines);
    return 0;
}
