// The instrument server's message and block reader as a table: each input is fed whole, one byte
// at a time, and split in two at every position; the messages and errors must be the same.
#include "commands/message_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

namespace {

using qvx::cmd::Block;
using qvx::cmd::ErrorCode;
using qvx::cmd::MessageLimits;
using qvx::cmd::MessageReader;
using qvx::cmd::ReadEvent;

// "M<text>" for a message, each block's bytes in brackets where it stood ("MWAVE 1,[ab]"),
// "E<code>" for an error.
std::string describe(ReadEvent& event) {
    if (event.error != ErrorCode::None) return "E" + std::to_string(static_cast<int>(event.error));
    if (event.has_block != (event.block_count() > 0)) return "inconsistent blocks";
    std::string text = "M";
    std::size_t from = 0;
    for (std::size_t i = 0; i < event.block_count(); ++i) {
        const std::size_t at = event.block_at[i];
        text += event.text.substr(from, at - from);
        const Block& block = event.block_number(i);
        text += "[";
        text.append(reinterpret_cast<const char*>(block.words.get()), block.bytes);
        text += "]";
        from = at;
    }
    return text + event.text.substr(from);
}

// into_block: the bytes of a block go straight into its memory (block_space, block_received), as
// the server reads them from its socket, the rest through feed().
std::vector<std::string> read_pieces(const std::string& input, const std::vector<std::size_t>& cuts,
                                     MessageLimits limits, bool into_block = false) {
    MessageReader reader(limits);
    std::vector<std::string> events;
    std::size_t from = 0;
    auto feed = [&](std::size_t to) {
        while (into_block && from < to && !reader.block_space().empty()) {
            const std::span<char> space = reader.block_space();
            const std::size_t n = std::min(space.size(), to - from);
            std::copy_n(input.data() + from, n, space.data());
            reader.block_received(n);
            from += n;
        }
        reader.feed({input.data() + from, to - from},
                    [&](ReadEvent&& event) { events.push_back(describe(event)); });
        from = to;
    };
    for (const std::size_t cut : cuts) feed(cut);
    feed(input.size());
    return events;
}

struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> events;
    MessageLimits limits{};
};

const MessageLimits kSmall{16, 4};

std::vector<Case> cases() {
    using std::string_literals::operator""s;
    return {
        {"query", "*IDN?\n", {"M*IDN?"}},
        {"cr lf and lf", "Stop 1\r\nRun 2\n", {"MStop 1", "MRun 2"}},
        {"empty lines", "\n\r\n", {"M", "M"}},
        {"unterminated line runs nothing", "Run 1", {}},
        {"lone cr inside is kept", "a\rb\n", {"Ma\rb"}},
        {"block holds lf, cr and #",
         "WAVE 1 1 0 0 0 1 #14\n#\r\n\n",
         {"MWAVE 1 1 0 0 0 1 [\n#\r\n]"}},
        {"block then cr lf", "WAVE 1 #12ab\r\nRun\n", {"MWAVE 1 [ab]", "MRun"}},
        {"block with nul bytes", "WAVE 1 #13\0\0\x01\n"s, {"MWAVE 1 [\0\0\x01]"s}},
        {"block after a comma", "TRAC:DATA 1,#12ab,2\n", {"MTRAC:DATA 1,[ab],2"}},
        {"block right after a header", "TRAC:DATA#12ab\n", {"MTRAC:DATA[ab]"}},
        {"block after an unknown header keeps step",
         "WAVE:DATA #13a\nb\n*IDN?\n",
         {"MWAVE:DATA [a\nb]", "M*IDN?"}},
        {"block in place of a header", "#12ab\n", {"M[ab]"}},
        {"block after a semicolon", "A;#11x\n", {"MA;[x]"}},
        {"two blocks in one message", "A #11x;B 1,#11y\n", {"MA [x];B 1,[y]"}},
        {"empty block", "SEG:ADD 1 0 #10\n", {"MSEG:ADD 1 0 []"}},
        {"# inside a token is text",
         "Load a#b.txt\nWAVE a#12 #12ok\n",
         {"MLoad a#b.txt", "MWAVE a#12 [ok]"}},
        {"# before no digit is text", "Load #x\nFREQ #HFF\n", {"MLoad #x", "MFREQ #HFF"}},
        {"# inside quotes is text", "WAVE \"#1\" '#1' #11z\n", {"MWAVE \"#1\" '#1' [z]"}},
        {"indefinite block drops the line", "WAVE #0abc\nRun\n", {"E-161", "MRun"}},
        {"indefinite block at the line end", "WAVE #0\nRun\n", {"E-161", "MRun"}},
        {"bad length digit drops the line", "WAVE #2a1xyz\nRun\n", {"E-161", "MRun"}},
        {"line end among the length digits", "WAVE #2\nRun\n", {"E-161", "MRun"}},
        {"oversize block is dropped in step", "WAVE #15abcde\nRun\n", {"E-223", "MRun"}, kSmall},
        {"oversize block holding lf", "WAVE #16a\n\nb\nc\nRun\n", {"E-223", "MRun"}, kSmall},
        {"block at the limit", "WAVE #14abcd\n", {"MWAVE [abcd]"}, kSmall},
        {"line at the limit", "0123456789abcdef\nRun\n", {"M0123456789abcdef", "MRun"}, kSmall},
        {"cr after a line at the limit",
         "0123456789abcdef\r\nRun\n",
         {"M0123456789abcdef", "MRun"},
         kSmall},
        {"line over the limit is dropped", "0123456789abcdefX\nRun\n", {"E-223", "MRun"}, kSmall},
        {"long line error once", std::string(100, 'x') + "\nRun\n", {"E-223", "MRun"}, kSmall},
        {"text after a block", "WAVE #12ab junk\nRun\n", {"MWAVE [ab] junk", "MRun"}},
        {"block without its line end", "WAVE #12ab", {}},
        {"block cut short", "WAVE #14ab", {}},
    };
}

TEST(MessageReader, TableWholeBytewiseAndSplitAtEveryPosition) {
    for (const bool into_block : {false, true}) {
        for (const Case& c : cases()) {
            SCOPED_TRACE(std::string(c.name) + (into_block ? ", blocks read in place" : ""));
            EXPECT_EQ(read_pieces(c.input, {}, c.limits, into_block), c.events);
            std::vector<std::size_t> every;
            for (std::size_t i = 1; i < c.input.size(); ++i) every.push_back(i);
            EXPECT_EQ(read_pieces(c.input, every, c.limits, into_block), c.events)
                << "byte by byte";
            for (std::size_t cut = 0; cut <= c.input.size(); ++cut) {
                EXPECT_EQ(read_pieces(c.input, {cut}, c.limits, into_block), c.events)
                    << "cut at " << cut;
            }
        }
    }
}

// Nothing a client sends closes the stream: after a malformed block the next line is read.
TEST(MessageReader, MalformedBlockKeepsTheStreamOpen) {
    MessageReader reader;
    std::vector<ReadEvent> events;
    const std::string input = "WAVE #0\n*IDN?\n";
    reader.feed({input.data(), input.size()},
                [&](ReadEvent&& e) { events.push_back(std::move(e)); });
    EXPECT_FALSE(reader.closed());
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].error, ErrorCode::InvalidBlockData);
    EXPECT_FALSE(events[0].close);
    EXPECT_EQ(events[1].text, "*IDN?");
}

TEST(MessageReader, BlockSamplesAreLittleEndianWords) {
    MessageReader reader;
    std::vector<ReadEvent> events;
    const std::string input = "WAVE 1 1 0 2047 2047 1 #14\x34\x12\xff\x0f\n";
    reader.feed({input.data(), input.size()},
                [&](ReadEvent&& e) { events.push_back(std::move(e)); });
    ASSERT_EQ(events.size(), 1u);
    ASSERT_EQ(events[0].block.bytes, 4u);
    EXPECT_EQ(events[0].block.words[0], 0x1234);
    EXPECT_EQ(events[0].block.words[1], 0x0FFF);
}

// The largest block the server takes: 16,777,216 samples, arriving in network-sized pieces.
TEST(MessageReader, FullSizeBlockInPieces) {
    constexpr std::size_t kBytes = 2 * std::size_t{16'777'216};
    std::string input = "WAVE 1 1 0 2047 2047 1 #8" + std::to_string(kBytes);
    const std::size_t header = input.size();
    input.resize(header + kBytes + 1);
    for (std::size_t i = 0; i < kBytes; ++i) input[header + i] = static_cast<char>(i * 7);
    input.back() = '\n';
    MessageReader reader;
    std::vector<ReadEvent> events;
    for (std::size_t i = 0; i < input.size(); i += 65'536) {
        const std::size_t n = std::min<std::size_t>(65'536, input.size() - i);
        reader.feed({input.data() + i, n}, [&](ReadEvent&& e) { events.push_back(std::move(e)); });
    }
    ASSERT_EQ(events.size(), 1u);
    ASSERT_TRUE(events[0].has_block);
    ASSERT_EQ(events[0].block.bytes, kBytes);
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(events[0].block.words.get()), kBytes),
              std::string_view(input).substr(header, kBytes));
}

// Large blocks reuse their buffers once released: a buffer still held is never handed out again,
// and a reused one carries nothing of the block before it (an odd last byte included).
TEST(MessageReader, LargeBlocksReuseBuffersWithoutStaleBytes) {
    const auto message = [](std::size_t bytes, char fill) {
        std::string text = "SEG:ADD 0 0 #7" + std::to_string(bytes);
        text.append(bytes, fill);
        return text + "\n";
    };
    MessageReader reader;
    std::vector<ReadEvent> events;
    const auto feed = [&](const std::string& input) {
        reader.feed({input.data(), input.size()},
                    [&](ReadEvent&& e) { events.push_back(std::move(e)); });
    };
    constexpr std::size_t kLarge = 3'000'000;
    feed(message(kLarge, '\x11'));
    feed(message(kLarge, '\x22'));  // the first is still held
    ASSERT_EQ(events.size(), 2u);
    EXPECT_NE(events[0].block.words.get(), events[1].block.words.get());
    events.clear();  // both go back
    feed(message(kLarge - 1, '\x33'));
    ASSERT_EQ(events.size(), 1u);
    const ReadEvent& odd = events[0];
    ASSERT_EQ(odd.block.bytes, kLarge - 1);
    for (std::size_t i = 0; i < (kLarge - 1) / 2; ++i) ASSERT_EQ(odd.block.words[i], 0x3333);
    EXPECT_EQ(odd.block.words[(kLarge - 1) / 2], 0x0033);  // the odd byte, nothing after it
}

// A block reserves what it needs: sixteen 1 MiB blocks held at once (a client's segment list)
// must not each take the address space of the largest block the reader accepts.
TEST(MessageReader, BlocksReserveWhatTheyNeed) {
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    const MessageLimits limits;
    std::vector<qvx::cmd::BlockWords> held;
    std::size_t reserved = 0;
    for (int i = 0; i < 16; ++i) {
        held.push_back(qvx::cmd::take_block_words(kMiB, limits.block_bytes));
        reserved += held.back().get_deleter().capacity * 2;
    }
    EXPECT_LE(reserved, 16 * 2 * kMiB);  // whole huge pages at most
}

}  // namespace
