// Waveform downloads end to end through the simulated card: the transfers on the wire, the code
// list and lane memory the card ends up with, and what its sequencer plays.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "driver/registers.h"
#include "driver/segments.h"
#include "sim/sequencer.h"
#include "sim_cards.h"
#include "wire_transfers.h"

namespace qvx {
// Readable failure messages for codes.
void PrintTo(const Seg_Code& code, std::ostream* out) {
    *out << "{End_Block " << code.End_Block << ", Loop_Count " << code.Loop_Count << ", Link_Count "
         << code.Link_Count << ", Trig_Next " << code.Trig_Next << "}";
}
}  // namespace qvx

namespace qvx::test {
namespace {

// The API numbers cards from 1 and the simulator numbers devices from 0: card 1 is device 0, with
// two channels, and card 2 is device 1, with one channel. Tests convert between the two with card
// - 1.
constexpr const char* kDevices = "Quorvex_E_SN00218_M2,Quorvex_Z_ThrxB_SN0316_M16";

// The fixed seed makes a failure repeatable, and the standard defines the mt19937 sequence, so the
// samples are the same on every platform. The cast keeps the low 16 bits of each 32-bit number.
std::vector<std::uint16_t> random_samples(std::size_t n, unsigned seed) {
    std::vector<std::uint16_t> samples(n);
    std::mt19937 random(seed);
    for (auto& s : samples) s = static_cast<std::uint16_t>(random());  // garbage in bits 12-15
    return samples;
}

// Lists the codes as the card receives them, lowest byte first: 0x0000000800080002 becomes 02 00
// 08 00 08 00 00 00.
std::vector<std::uint8_t> code_bytes(const std::vector<std::uint64_t>& codes) {
    std::vector<std::uint8_t> bytes;
    for (std::uint64_t code : codes) {
        for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(code >> (8 * i)));
    }
    return bytes;
}

// The lane stream by its definition, as bytes with the two filler bytes.
std::vector<std::uint8_t> reference_lane(const std::vector<std::uint16_t>& samples,
                                         bool one_channel, unsigned half, unsigned shift,
                                         std::uint16_t start_pad, std::uint16_t end_pad) {
    // A lane word holds one 4-bit slice of four samples. On the one-channel card eight samples
    // share a word position, and half picks the first or second four of them.
    const std::size_t per_word = one_channel ? 8 : 4;
    const std::size_t w = samples.size() / per_word;
    // The 1024 extra samples make room for the 14 + 15 pad words, and what is left stays zero. For
    // 1024 two-channel samples the lane has 2048 / 4 = 512 words: 14 + 256 + 15 = 285 in use and
    // 227 zeros.
    std::vector<std::uint16_t> lane((samples.size() + 1024) / per_word, 0);
    // Repeats the pad's 4-bit slice in all four places of the word. For 2047 (0x7FF), shift 8
    // gives 7 and so 0x7777, while shift 0 gives 0xFFFF.
    auto pad = [&](std::uint16_t value) {
        return static_cast<std::uint16_t>(((value >> shift) & 0xF) * 0x1111);
    };
    for (std::size_t i = 0; i < 14; ++i) lane[i] = pad(start_pad);
    for (std::size_t k = 0; k < w; ++k) {
        unsigned word = 0;
        for (unsigned j = 0; j < 4; ++j) {
            // The first sample lands in the lowest four bits. With shift 4, the samples 0x123,
            // 0x456, 0x789, 0xABC contribute 2, 5, 8, B and make 0xB852. With shifts up to 8, bits
            // 12-15 of a sample are not reached.
            word |= ((samples[per_word * k + 4 * half + j] >> shift) & 0xFu) << (4 * j);
        }
        lane[14 + k] = static_cast<std::uint16_t>(word);
    }
    for (std::size_t i = 0; i < 15; ++i) lane[14 + w + i] = pad(end_pad);
    std::vector<std::uint8_t> bytes;
    for (std::uint16_t word : lane) {
        bytes.push_back(static_cast<std::uint8_t>(word));
        bytes.push_back(static_cast<std::uint8_t>(word >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
    return bytes;
}

// What one channel's lane memory holds after a download: pads, the 12-bit samples of whole lane
// words, the end pad, zeros; 4 (8) samples per lane word.
std::vector<std::uint16_t> expected_memory(const std::vector<std::uint16_t>& samples,
                                           bool one_channel, std::uint16_t start_pad,
                                           std::uint16_t end_pad) {
    const std::size_t per_word = one_channel ? 8 : 4;
    // The division drops samples that do not fill a lane word. For 1030 two-channel samples w is
    // 257, so the last two are lost, while the lane length is 2054 / 4 = 513 words.
    const std::size_t w = samples.size() / per_word;
    const std::size_t l = (samples.size() + 1024) / per_word;
    std::vector<std::uint16_t> out(14 * per_word, start_pad & 0xFFF);
    for (std::size_t i = 0; i < w * per_word; ++i) out.push_back(samples[i] & 0xFFF);
    out.insert(out.end(), 15 * per_word, end_pad & 0xFFF);
    // Fills the rest of the lane with zeros: for 1030 two-channel samples, 56 + 1028 + 60 = 1144
    // values grow to 513 * 4 = 2052.
    out.resize(l * per_word, 0);
    return out;
}

// Gives the 12 bits the card keeps of each sample. The argument is a copy, so the caller's samples
// keep their upper bits for the next comparison.
std::vector<std::uint16_t> masked(std::vector<std::uint16_t> samples) {
    for (auto& s : samples) s &= 0xFFF;
    return samples;
}

// (bank, lane) of every lane stream, from the Ctrl_Reg value in force when it was sent.
std::vector<std::pair<int, int>> lane_order(const std::vector<Transfer>& list) {
    std::vector<std::pair<int, int>> order;
    std::uint32_t ctrl = 0;
    for (const Transfer& t : list) {
        // Bank and lane are selected by separate writes, so the last value before the stream is
        // the one that counts.
        if (t.destination == Ctrl_Reg) ctrl = t.value;
        if (t.destination == QDR_Port) {
            order.emplace_back((ctrl & QDR_BANK) ? 1 : 0, (ctrl & QDR_LANE) >> QDR_LANE_SHIFT);
        }
    }
    return order;
}

// Fixture with both cards simulated but neither opened. A test calls open() first; it stores the
// device index that device() and fpga() then use, so both follow the card chosen there.
class Download : public testing::Test {
  protected:
    // Opens the two-channel card (1) or the one-channel card (2), with Ctrl_Reg at its default.
    std::int32_t open(bool one_channel) {
        const std::int32_t card = one_channel ? 2 : 1;
        device_index = one_channel ? 1 : 0;
        sim.open(card, device_index);
        // Gives the card's register and the driver's shadow the same known value. Expected
        // Ctrl_Reg values are worked out from it, because the driver changes single fields of the
        // shadow.
        EXPECT_EQ(Quorvex_Write_Reg(card, Ctrl_Reg, kCtrlRegDefault), 0);
        // Drops the traffic of opening, so that the log holds just what the test itself causes.
        device().clear_log();
        return card;
    }
    sim::Device& device() { return sim.device(device_index); }
    sim::CardFpga& fpga() { return *device().card(); }

    SimCards sim{kDevices};
    std::size_t device_index = 0;
};

TEST_F(Download, TwoChannelSingleSegmentOnTheWire) {
    const std::int32_t card = open(false);
    const auto samples = random_samples(1024, 1);
    ASSERT_EQ(Quorvex_CreateSingleSegment(card, 1, 1024, 0, 2047, 2047, samples.data(), 0), 0);

    // The low 19 bits hold End_Block, the next 16 Loop_Count, and Link_Count starts at bit 35. A
    // two-channel block is 16 samples and the start pad ends at block 2, so 1024 samples end at 2
    // + 64 = 66 (0x42) and the end pad at 69 (0x45). The loop argument 0 is sent as 0xFFFF for a
    // single segment.
    const std::vector<std::uint64_t> codes = {0x0000000800080002, 0x0000000800080002,
                                              0x0000000FFFF80042, 0x0000000800080045, 0};
    std::uint32_t ctrl = kCtrlRegDefault;
    // The start pad code also goes into the two kSEG_CODE registers, low half first. End_Addr_Reg
    // is 10 because the stream has five codes of two 32-bit words.
    std::vector<Transfer> expected = {reg_write(Ctrl_Reg, ctrl),  // TRIG_MODE cleared
                                      reg_write(Last_QDR_CNT, 69),
                                      reg_write(kSEG_CODE_L, 0x00080002),
                                      reg_write(kSEG_CODE_U, 0x00000008),
                                      reg_write(End_Addr_Reg, 10),
                                      block(SegCode_Port, code_bytes(codes))};
    struct Lane {
        int bank, lane;
        unsigned shift;
    };
    // Channel 1 is spread over three lanes by sample bits: 0-3 in bank 0 lane 1, 4-7 in bank 1
    // lane 0, and 8-11 in bank 0 lane 0, sent in this order.
    for (const Lane& l : {Lane{0, 1, 0}, Lane{1, 0, 4}, Lane{0, 0, 8}}) {
        expected.push_back(reg_write(End_Addr_Reg, 512));
        // ctrl carries over from lane to lane as the driver's shadow does. The bank is written
        // while the lane field still has its old value, then the lane; after the stream the lane
        // field is set to all ones.
        ctrl = l.bank == 1 ? ctrl | QDR_BANK : ctrl & ~QDR_BANK;
        expected.push_back(reg_write(Ctrl_Reg, ctrl));
        ctrl = (ctrl & ~QDR_LANE) | static_cast<std::uint32_t>(l.lane) << QDR_LANE_SHIFT;
        expected.push_back(reg_write(Ctrl_Reg, ctrl));
        expected.push_back(block(QDR_Port, reference_lane(samples, false, 0, l.shift, 2047, 2047)));
        ctrl |= QDR_LANE;
        expected.push_back(reg_write(Ctrl_Reg, ctrl));
    }
    EXPECT_EQ(transfers(device()), expected);

    // The pads of 2047 (0x7FF) as the lanes hold them.
    for (auto [bank, lane, word] :
         {std::tuple{0u, 1u, 0xFFFF}, {1u, 0u, 0xFFFF}, {0u, 0u, 0x7777}}) {
        const auto& memory = fpga().memory().lane(bank, lane);
        ASSERT_EQ(memory.size(), 512u);
        EXPECT_EQ(memory[0], word);
        EXPECT_EQ(memory[13], word);
    }
    EXPECT_EQ(fpga().memory().codes(), codes);
    EXPECT_EQ(fpga().reg(Last_QDR_CNT), 69u);
    // The shadow must end at the last value sent, since later calls build their Ctrl_Reg writes
    // from it.
    EXPECT_EQ(reg_shadow(card, Ctrl_Reg), ctrl);
}

TEST_F(Download, OneChannelSendsSixLanesInOrder) {
    const std::int32_t card = open(true);
    const auto samples = random_samples(1024, 2);
    // Channel 2 is accepted here: this card plays its one channel whatever number is passed.
    ASSERT_EQ(Quorvex_CreateSingleSegment(card, 2, 1024, 9, 100, 200, samples.data(), 1), 0);
    const auto list = transfers(device());
    const std::vector<std::pair<int, int>> order = {{1, 2}, {1, 1}, {1, 0}, {0, 2}, {0, 1}, {0, 0}};
    EXPECT_EQ(lane_order(list), order);
    // Eight samples share a word position, so each lane has (1024 + 1024) / 8 = 256 words.
    const std::vector<std::uint32_t> lengths(6, 256);
    auto end_addr = register_values(list, End_Addr_Reg);
    end_addr.erase(end_addr.begin());  // the code stream's
    EXPECT_EQ(end_addr, lengths);
    const auto& codes = fpga().memory().codes();
    ASSERT_EQ(codes.size(), 5u);
    // A one-channel block is 32 samples, so 1024 samples are 32 blocks and end at 2 + 32 = 34. The
    // end pad takes three more, up to 37.
    EXPECT_EQ(Seg_Code::decode(codes[2]), (Seg_Code{34, 9, 1, false}));
    EXPECT_EQ(codes[3], end_pad_code(37));
    EXPECT_TRUE(fpga().reg(Ctrl_Reg) & TRIG_MODE);
}

// One download to send and read back. The channel is passed as it stands, even 0 on the
// one-channel card, and n need not fill whole words or blocks.
struct WaveCase {
    bool one_channel;
    std::int32_t channel;
    std::uint32_t n;
    std::uint32_t loops;
};

// Random 12-bit waveforms with garbage in bits 12-15 come back exactly from the card's memory,
// framed by the pads; the other channel's lanes keep their waveform.
TEST(DownloadMemory, RandomWaveformsComeBackFromTheCard) {
    const WaveCase cases[] = {
        {false, 1, 1024, 3}, {false, 2, 4096, 1}, {false, 1, 1000, 2},  // not whole blocks
        {false, 2, 1030, 1},                                            // not whole words
        {true, 1, 2048, 2},  {true, 0, 1000, 1},  {true, 1, 1029, 1},
    };
    for (const WaveCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "one-channel " << c.one_channel << " channel "
                                        << c.channel << " samples " << c.n);
        SimCards sim(kDevices);
        const std::int32_t card = c.one_channel ? 2 : 1;
        sim.open(card, card - 1);
        sim::CardFpga& fpga = sim.card(card - 1);
        // The other channel is loaded first with different samples and pads. If the second
        // download touched its lanes, the comparison further down would show it.
        const std::int32_t other = c.channel == 1 ? 2 : 1;
        const auto other_samples = random_samples(c.n, c.n + 7);
        if (!c.one_channel) {
            ASSERT_EQ(
                Quorvex_CreateSingleSegment(card, other, c.n, 1, 5, 6, other_samples.data(), 0), 0);
        }
        const auto samples = random_samples(c.n, c.n);
        // The pads also carry bits above the 12 that are kept: 0x1234 is stored and played as
        // 0x234, and 0xF00F as 0x00F.
        ASSERT_EQ(Quorvex_CreateSingleSegment(card, c.channel, c.n, c.loops, 0x1234, 0xF00F,
                                              samples.data(), 0),
                  0);

        const std::size_t per_word = c.one_channel ? 8 : 4;
        const std::size_t lane_length = (c.n + 1024) / per_word;
        // The simulated memory knows the one-channel card's waveform as channel 1, whatever number
        // the download was given.
        const unsigned channel = c.one_channel ? 1 : static_cast<unsigned>(c.channel);
        EXPECT_EQ(fpga.memory().samples(channel, 0, lane_length),
                  expected_memory(samples, c.one_channel, 0x1234, 0xF00F));
        if (!c.one_channel) {
            EXPECT_EQ(fpga.memory().samples(static_cast<unsigned>(other), 0, lane_length),
                      expected_memory(other_samples, false, 5, 6));
        }
        // Two downloads of three lanes on the two-channel card and one download of six on the
        // other both come to six.
        EXPECT_EQ(fpga.memory().lane_streams(), 6u);  // both channels, or all six lanes

        // Whole blocks: the sequencer plays the pads and the waveform `loops` times.
        if (c.n % (4 * per_word) == 0) {
            // Sizes such as 1000 and 1030 do not get here: their last part block is stored in the
            // lanes but lies beyond End_Block, so it is not played in full.
            const sim::Pass pass = sim::one_pass(fpga);
            ASSERT_TRUE(pass.reached_end_pad);
            // Of the 14 start pad words stored, three blocks of four words are played, which makes
            // 12. The end pad likewise stores 15 and plays 12.
            std::vector<std::uint16_t> played(12 * per_word, 0x234);
            for (std::uint32_t i = 0; i < c.loops; ++i) {
                const auto wave = masked(samples);
                played.insert(played.end(), wave.begin(), wave.end());
            }
            played.insert(played.end(), 12 * per_word, 0x00F);
            EXPECT_EQ(sim::render(fpga, channel, pass, 10), played);
        }
    }
}

// A channel the two-channel card lacks is refused before anything is sent: the card keeps the
// code list and the samples of the download before it, which still agree with each other.
TEST_F(Download, TwoChannelOtherChannelsAreRefusedAndLeaveTheCardAsItWas) {
    const std::int32_t card = open(false);
    const auto samples = random_samples(64, 3);
    ASSERT_EQ(Quorvex_CreateSingleSegment(card, 1, 64, 1, 0, 0, samples.data(), 0), 0);
    const auto codes = fpga().memory().codes();
    const auto streams = fpga().memory().lane_streams();
    // A different length and loop count would give a different code list, so a refusal that came
    // too late would be visible in the codes.
    const auto longer = random_samples(256, 4);
    const TSegment segment = {reinterpret_cast<std::uintptr_t>(longer.data()), 256, 3, 0};
    for (std::int32_t channel : {3, 0, -1}) {
        device().clear_log();
        EXPECT_EQ(Quorvex_CreateSingleSegment(card, channel, 256, 3, 0, 0, longer.data(), 0),
                  QVX_BAD_ARGUMENT)
            << channel;
        EXPECT_EQ(Quorvex_CreateSegments(card, channel, 1, 0, 0, &segment, 0), QVX_BAD_ARGUMENT)
            << channel;
        EXPECT_TRUE(device().log().empty()) << channel;
    }
    EXPECT_EQ(fpga().memory().codes(), codes);
    EXPECT_EQ(fpga().memory().lane_streams(), streams);
}

TEST_F(Download, TriggeredOneSetsTrigModeAnyOtherValueClearsIt) {
    const std::int32_t card = open(false);
    const auto samples = random_samples(32, 4);
    // Each clearing value follows a 1, so the bit has to be taken away and cannot merely have been
    // clear already. The value 2 counts as not triggered.
    for (auto [triggered, set] : {std::pair{1, true}, {0, false}, {1, true}, {2, false}}) {
        ASSERT_EQ(Quorvex_CreateSingleSegment(card, 1, 32, 1, 0, 0, samples.data(), triggered), 0);
        EXPECT_EQ((fpga().reg(Ctrl_Reg) & TRIG_MODE) != 0, set) << triggered;
        EXPECT_EQ((reg_shadow(card, Ctrl_Reg) & TRIG_MODE) != 0, set) << triggered;
    }
}

// The largest two-channel download whose last block still fits End_Block.
TEST_F(Download, LargestSingleSegmentEndsOnTheLastCodableBlock) {
    const std::int32_t card = open(false);
    // Three lane streams of about two million words each would otherwise be kept in the log.
    device().set_logging(false);
    // The sample count is 524,282 whole blocks and 15 samples. The start pad adds 2 and the end
    // pad 3, which gives 524,287 (0x7FFFF), the largest value of the 19-bit End_Block. One more
    // sample completes another block and is refused.
    const std::uint32_t n = 8'388'527;
    const auto samples = random_samples(n, 5);
    ASSERT_EQ(Quorvex_CreateSingleSegment(card, 2, n, 1, 0, 0, samples.data(), 0), 0);
    const auto& codes = fpga().memory().codes();
    ASSERT_EQ(codes.size(), 5u);
    EXPECT_EQ(Seg_Code::decode(codes[3]).End_Block, kMaxEndBlock);
    EXPECT_EQ(fpga().reg(Last_QDR_CNT), kMaxEndBlock);
    const std::size_t w = n / 4;
    EXPECT_EQ(fpga().memory().lane(1, 1).size(), (n + 1024) / 4);
    // Reads the last two waveform words, eight samples. They stop three short of the end because n
    // / 4 leaves a remainder of 3, hence the range from end - 11 to end - 3.
    const auto tail = fpga().memory().samples(2, 14 + w - 2, 2);
    EXPECT_EQ(tail, masked({samples.end() - 11, samples.end() - 3}));  // 3 samples left over
}

struct SegPlan {
    std::uint64_t samples;
    std::uint64_t loops;
    std::uint64_t trig_wait;
};

// A sequence with the codes it must produce. The pad codes are the same for each case and are
// added by the test; last_block is where the end pad ends, three past the last segment.
struct SequenceCase {
    const char* name;
    std::vector<SegPlan> segments;
    bool loop_sequence;
    std::vector<Seg_Code> expected;  // one per segment
    std::uint32_t last_block;
};

// TSegment holds the samples' address as a number and owns nothing, so storage must outlive the
// returned list. Growing the outer vector moves the inner ones without moving their samples, so
// addresses taken earlier stay valid.
std::vector<TSegment> make_segments(const std::vector<SegPlan>& plans,
                                    std::vector<std::vector<std::uint16_t>>& storage) {
    std::vector<TSegment> segments;
    for (const SegPlan& plan : plans) {
        // The size is read before the new entry is added, so the seeds run 11, 12, 13 and the
        // segments differ from each other.
        storage.push_back(random_samples(plan.samples, static_cast<unsigned>(storage.size() + 11)));
        segments.push_back({reinterpret_cast<std::uintptr_t>(storage.back().data()), plan.samples,
                            plan.loops, plan.trig_wait});
    }
    return segments;
}

TEST(DownloadSequence, CodeListsAndWhatTheSequencerPlays) {
    // Expected codes list End_Block, Loop_Count, Link_Count and Trig_Next. A segment that waits is
    // coded in the one before it: for {64, 7, 0}, {64, 5, 1} the first code gets Link_Count 5 and
    // Trig_Next, and the second gets Loop_Count 1. A looping sequence has Link_Count 0xFFFF in its
    // last code. End_Block counts whole blocks, so 40 samples add 40 / 16 = 2. Unlike in a single
    // segment, a loop count of 0 is sent as 0.
    const SequenceCase cases[] = {
        {"second waits for a trigger",
         {{64, 7, 0}, {64, 5, 1}},
         false,
         {{6, 7, 5, true}, {10, 1, 1, false}},
         13},
        {"looping sequence",
         {{32, 2, 0}, {16, 3, 0}, {48, 4, 0}},
         true,
         {{4, 2, 1, false}, {5, 3, 1, false}, {8, 4, 0xFFFF, false}},
         11},
        {"looping sequence whose last waits",
         {{16, 2, 0}, {16, 9, 1}},
         true,
         {{3, 2, 9, true}, {4, 1, 0xFFFF, false}},
         7},
        {"first cannot wait",
         {{16, 4, 1}, {16, 6, 0}},
         false,
         {{3, 1, 1, false}, {4, 6, 1, false}},
         7},
        {"TrigWait other than 1",
         {{16, 4, 0}, {16, 6, 2}},
         false,
         {{3, 4, 1, false}, {4, 6, 1, false}},
         7},
        {"loops passed unchanged",
         {{16, 0, 0}, {16, 65535, 0}},
         false,
         {{3, 0, 1, false}, {4, 65535, 1, false}},
         7},
        {"sizes not whole blocks",
         {{40, 1, 0}, {64, 1, 0}},
         false,
         {{4, 1, 1, false}, {8, 1, 1, false}},
         11},
        {"no segments", {}, false, {}, 5},
    };
    for (const SequenceCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new simulator for each case, so codes and lanes left by the case before cannot satisfy
        // the checks.
        SimCards sim(kDevices);
        sim.open(1, 0);
        sim::CardFpga& fpga = sim.card(0);
        std::vector<std::vector<std::uint16_t>> storage;
        const auto segments = make_segments(c.segments, storage);
        const auto count = static_cast<std::uint32_t>(segments.size());
        ASSERT_EQ(
            Quorvex_CreateSegments(1, 1, count, 0x800, 0x400, segments.data(), c.loop_sequence), 0);

        // The list is framed by two start pad codes in front and the end pad code and a zero
        // behind, which makes count + 4 codes.
        std::vector<std::uint64_t> codes = {kStartPadCode, kStartPadCode};
        for (const Seg_Code& code : c.expected) codes.push_back(code.encode());
        codes.push_back(end_pad_code(c.last_block));
        codes.push_back(0);
        EXPECT_EQ(fpga.memory().codes(), codes);

        const auto list = transfers(sim.device(0));
        // Last_QDR_CNT is written twice, the second time with count + 1 above the 19 bits of the
        // block number. The shift binds tighter than the |: for two segments ending at 13 the
        // value is 13 | 3 << 19 = 0x18000D.
        const std::vector<std::uint32_t> last_qdr = {c.last_block, c.last_block | (count + 1)
                                                                                      << 19};
        EXPECT_EQ(register_values(list, Last_QDR_CNT), last_qdr);
        EXPECT_EQ(fpga.reg(kSEG_CODE_L), 0x00080002u);
        EXPECT_EQ(fpga.reg(kSEG_CODE_U), 0x00000008u);
        // Two 32-bit words for each of the count + 4 codes. The first End_Addr_Reg value belongs
        // to the code stream; later ones are lane lengths.
        EXPECT_EQ(register_values(list, End_Addr_Reg).front(), 2 * (count + 4));
        EXPECT_TRUE(fpga.reg(Ctrl_Reg) & TRIG_MODE);

        // The lanes hold the concatenated samples, even across segments that end inside a block.
        std::vector<std::uint16_t> sequence;
        for (const auto& s : storage) sequence.insert(sequence.end(), s.begin(), s.end());
        const std::size_t lane_length = (sequence.size() + 1024) / 4;
        EXPECT_EQ(fpga.memory().samples(1, 0, lane_length),
                  expected_memory(sequence, false, 0x800, 0x400));

        // One pass: waits and repeat counts as the codes say.
        const sim::Pass pass = sim::one_pass(fpga);
        EXPECT_TRUE(pass.triggered);
        EXPECT_EQ(pass.loops_back, c.loop_sequence);
        EXPECT_EQ(pass.reached_end_pad, !c.loop_sequence);
        // The two start pads come before the segments. The end pad is a further step only when the
        // sequence does not loop, because a looping pass goes back before reaching it.
        ASSERT_EQ(pass.steps.size(), c.expected.size() + (c.loop_sequence ? 2 : 3));
        for (std::size_t i = 0; i < c.segments.size(); ++i) {
            const sim::PlayStep& step = pass.steps[2 + i];
            // The first segment has no segment before it to carry Trig_Next, so its trig_wait does
            // not make it wait.
            const bool waits = i > 0 && c.segments[i].trig_wait == 1;
            EXPECT_EQ(step.waits_for_trigger, waits) << i;
            // A waiting segment plays the count held in the previous code's Link_Count, so its own
            // Loop_Count of 1 is not what is heard. In the first case the second segment plays 5
            // times.
            EXPECT_EQ(step.plays, waits ? c.segments[i].loops : c.expected[i].Loop_Count) << i;
        }
    }
}

// One-channel sequence: the sequencer plays the pads and every segment its loop count of times.
TEST(DownloadSequence, OneChannelSequenceRendersAsDownloaded) {
    SimCards sim(kDevices);
    sim.open(2, 1);
    std::vector<std::vector<std::uint16_t>> storage;
    // The sizes are multiples of the 32-sample block, so nothing is dropped and the segments
    // follow each other without a gap.
    const auto segments = make_segments({{96, 2, 0}, {32, 1, 0}, {320, 3, 0}, {64, 1, 0}}, storage);
    ASSERT_EQ(Quorvex_CreateSegments(2, 7, 4, 0x0FFF, 0, segments.data(), 0), 0);
    sim::CardFpga& fpga = sim.card(1);
    EXPECT_EQ(fpga.memory().lane_streams(), 6u);
    // Twelve pad words of eight samples are 96 samples; the end pad has the same length.
    std::vector<std::uint16_t> played(96, 0xFFF);
    for (std::size_t i = 0; i < storage.size(); ++i) {
        for (std::uint64_t n = 0; n < segments[i].Loops; ++n) {
            const auto wave = masked(storage[i]);
            played.insert(played.end(), wave.begin(), wave.end());
        }
    }
    played.insert(played.end(), 96, 0);
    EXPECT_EQ(sim::render(fpga, 1, sim::one_pass(fpga), 100), played);
}

TEST_F(Download, NoSegmentsSendsOnlyPads) {
    const std::int32_t card = open(false);
    // A null list is accepted when the count is 0. With a count of 1 it is refused, as the table
    // of refused calls shows.
    ASSERT_EQ(Quorvex_CreateSegments(card, 2, 0, 0x300, 0x500, nullptr, 0), 0);
    EXPECT_EQ(fpga().memory().codes(),
              (std::vector<std::uint64_t>{kStartPadCode, kStartPadCode, end_pad_code(5), 0}));
    // Without samples the lane has 1024 / 4 = 256 words: 56 samples of start pad, 60 of end pad,
    // and zeros up to 1024.
    std::vector<std::uint16_t> expected(14 * 4, 0x300);
    expected.insert(expected.end(), 15 * 4, 0x500);
    expected.resize(1024, 0);
    EXPECT_EQ(fpga().memory().samples(2, 0, 256), expected);
    // The end pad ends at 2 + 3 = 5, and the upper field is the segment count plus one, here 1.
    EXPECT_EQ(fpga().reg(Last_QDR_CNT), 5u | 1u << 19);
}

TEST_F(Download, WriteSegCodeSendsLastPlusOneCodes) {
    const std::int32_t card = open(false);
    std::vector<std::uint64_t> codes(2047);
    for (std::size_t i = 0; i < codes.size(); ++i) codes[i] = 0x0123456789ABCDEFull + i;
    // The last argument is the index of the last code and not a count: 4 sends five codes, which
    // are ten 32-bit words.
    ASSERT_EQ(Quorvex_WriteSegCode(card, codes.data(), 4), 0);
    EXPECT_EQ(transfers(device()),
              (std::vector<Transfer>{
                  reg_write(End_Addr_Reg, 10),
                  block(SegCode_Port, code_bytes({codes.begin(), codes.begin() + 5}))}));
    device().clear_log();
    ASSERT_EQ(Quorvex_WriteSegCode(card, codes.data(), 2046), 0);  // 2047 codes: the most
    EXPECT_EQ(fpga().memory().codes(), codes);
    EXPECT_EQ(fpga().reg(End_Addr_Reg), 4094u);
}

TEST_F(Download, WriteQdrSelectsBankAndLaneAroundOneStream) {
    const std::int32_t card = open(false);
    struct Case {
        std::int32_t bank, lane;
        bool bank1;
    };
    const std::vector<std::uint16_t> words = {0x1234, 0xABCD, 0x0001, 0xFFFF, 0x8000, 0x7, 0x55AA};
    // A bank of 1 selects bank 1; the other values tried, 0, 2 and -1, select bank 0.
    for (const Case& c :
         {Case{1, 2, true}, Case{0, 0, false}, Case{2, 1, false}, Case{-1, 2, false}}) {
        device().clear_log();
        // Read anew for each case, because the call before left its bank and an all-ones lane
        // field in the shadow.
        const std::uint32_t before = reg_shadow(card, Ctrl_Reg);
        ASSERT_EQ(Quorvex_Write_QDR(card, words.data(), 7, c.bank, c.lane), 0);
        std::uint32_t ctrl = c.bank1 ? before | QDR_BANK : before & ~QDR_BANK;
        const std::uint32_t selected = (ctrl & ~QDR_LANE) | static_cast<std::uint32_t>(c.lane)
                                                                << QDR_LANE_SHIFT;
        // The seven words with the low byte first, then the two filler bytes. End_Addr_Reg counts
        // the 7 words without the filler.
        std::vector<std::uint8_t> payload = {0x34, 0x12, 0xCD, 0xAB, 0x01, 0x00, 0xFF, 0xFF,
                                             0x00, 0x80, 0x07, 0x00, 0xAA, 0x55, 0x00, 0x00};
        EXPECT_EQ(transfers(device()),
                  (std::vector<Transfer>{reg_write(End_Addr_Reg, 7), reg_write(Ctrl_Reg, ctrl),
                                         reg_write(Ctrl_Reg, selected), block(QDR_Port, payload),
                                         reg_write(Ctrl_Reg, selected | QDR_LANE)}));
        const auto& lane = fpga().memory().lane(c.bank1 ? 1 : 0, static_cast<unsigned>(c.lane));
        ASSERT_GE(lane.size(), 7u);
        EXPECT_EQ(std::vector<std::uint16_t>(lane.begin(), lane.begin() + 7), words);
    }
    // An empty stream is the header and the two filler bytes.
    device().clear_log();
    ASSERT_EQ(Quorvex_Write_QDR(card, nullptr, 0, 0, 1), 0);
    // Index 3 is the stream: the length, the bank and the lane are written before it.
    EXPECT_EQ(transfers(device())[3], block(QDR_Port, {0, 0}));
}

TEST_F(Download, PlaceMarker2WritesPositionPlusThree) {
    const std::int32_t card = open(false);
    for (auto [position, value] : {std::pair{-3, 0u}, {0, 3u}, {7, 10u}}) {
        device().clear_log();
        ASSERT_EQ(Quorvex_Place_MRK2(card, position), 0);
        EXPECT_EQ(transfers(device()), std::vector<Transfer>{reg_write(Mrk2_Reg, value)});
    }
    // Card 0 is outside the numbering, while 2 is a valid number that was not opened, so the two
    // calls fail with different statuses.
    EXPECT_EQ(Quorvex_Place_MRK2(0, 1), QVX_BAD_CARD_NUMBER);
    EXPECT_EQ(Quorvex_Place_MRK2(2, 1), QVX_CARD_NOT_OPEN);
}

// Refused calls return their status and leave the wire and the shadows untouched. The sample
// pointers of the oversized cases point at a few samples only: nothing may read past them.
TEST_F(Download, RefusedArgumentsSendNothing) {
    open(false);
    const std::vector<std::uint16_t> few(64, 0x0ABC);
    const auto* p = few.data();
    const auto addr = reinterpret_cast<std::uintptr_t>(p);
    // Just four codes exist, while one case below asks for 2048. The count must be refused before
    // the list is read.
    const std::uint64_t codes[4] = {};
    // Each segment is within the limit by itself, but together they have 8,400,002 samples, more
    // than 8,388,608. The check has to add up the list.
    const TSegment too_long[] = {{addr, 4'200'001, 1, 0}, {addr, 4'200'001, 1, 0}};
    // 8,388,528 samples are 524,283 whole blocks. With the five pad blocks the end pad would end
    // at 524,288, one past the largest End_Block.
    const TSegment past_end_block[] = {{addr, 8'388'528, 1, 0}};
    // The fault is in the second entry, so the whole list has to be checked before the first
    // transfer goes out.
    const TSegment null_samples[] = {{addr, 64, 1, 0}, {0, 16, 1, 0}};
    // 65536 is one more than the 16-bit Loop_Count can hold.
    const TSegment too_many_loops[] = {{addr, 64, 65536, 0}};
    const TSegment fine[] = {{addr, 64, 1, 0}};
    const TSegment short_segment[] = {{addr, 64, 1, 0}, {addr, 15, 7, 0}};
    const TSegment empty_segment[] = {{addr, 64, 1, 0}, {0, 0, 1, 0}};
    struct Case {
        const char* name;
        std::function<std::int32_t()> call;
        std::int32_t status;
    };
    // The calls are stored as functions so that one loop can check them. In the case of channel -1
    // the segment count is 0, so the channel is checked even when there is nothing to download.
    const Case cases[] = {
        {"single: card 0", [&] { return Quorvex_CreateSingleSegment(0, 1, 64, 1, 0, 0, p, 0); },
         QVX_BAD_CARD_NUMBER},
        {"single: card 11", [&] { return Quorvex_CreateSingleSegment(11, 1, 64, 1, 0, 0, p, 0); },
         QVX_BAD_CARD_NUMBER},
        {"single: 0 samples", [&] { return Quorvex_CreateSingleSegment(1, 1, 0, 1, 0, 0, p, 0); },
         QVX_BAD_ARGUMENT},
        {"single: too many samples",
         [&] { return Quorvex_CreateSingleSegment(1, 1, 8'388'609, 1, 0, 0, p, 0); },
         QVX_BAD_ARGUMENT},
        {"single: past End_Block",
         [&] { return Quorvex_CreateSingleSegment(1, 1, 8'388'528, 1, 0, 0, p, 0); },
         QVX_BAD_ARGUMENT},
        {"single: loops", [&] { return Quorvex_CreateSingleSegment(1, 1, 64, 65536, 0, 0, p, 0); },
         QVX_BAD_ARGUMENT},
        {"single: no samples",
         [&] { return Quorvex_CreateSingleSegment(1, 1, 64, 1, 0, 0, nullptr, 0); },
         QVX_BAD_ARGUMENT},
        {"single: 15 samples, less than a block",
         [&] { return Quorvex_CreateSingleSegment(1, 1, 15, 1, 0, 0, p, 0); }, QVX_BAD_ARGUMENT},
        {"single: channel 3", [&] { return Quorvex_CreateSingleSegment(1, 3, 64, 1, 0, 0, p, 0); },
         QVX_BAD_ARGUMENT},
        {"single: channel 0", [&] { return Quorvex_CreateSingleSegment(1, 0, 64, 1, 0, 0, p, 0); },
         QVX_BAD_ARGUMENT},
        {"single: channel -1",
         [&] { return Quorvex_CreateSingleSegment(1, -1, 64, 1, 0, 0, p, 0); }, QVX_BAD_ARGUMENT},
        {"segments: a segment of 15 samples",
         [&] { return Quorvex_CreateSegments(1, 1, 2, 0, 0, short_segment, 0); }, QVX_BAD_ARGUMENT},
        {"segments: a segment of 0 samples",
         [&] { return Quorvex_CreateSegments(1, 1, 2, 0, 0, empty_segment, 0); }, QVX_BAD_ARGUMENT},
        {"segments: channel 3", [&] { return Quorvex_CreateSegments(1, 3, 1, 0, 0, fine, 0); },
         QVX_BAD_ARGUMENT},
        {"segments: channel 0", [&] { return Quorvex_CreateSegments(1, 0, 1, 0, 0, fine, 0); },
         QVX_BAD_ARGUMENT},
        {"segments: channel -1", [&] { return Quorvex_CreateSegments(1, -1, 0, 0, 0, fine, 0); },
         QVX_BAD_ARGUMENT},
        {"segments: card 0", [&] { return Quorvex_CreateSegments(0, 1, 1, 0, 0, fine, 0); },
         QVX_BAD_CARD_NUMBER},
        {"segments: 1001", [&] { return Quorvex_CreateSegments(1, 1, 1001, 0, 0, fine, 0); },
         QVX_BAD_ARGUMENT},
        {"segments: null list", [&] { return Quorvex_CreateSegments(1, 1, 1, 0, 0, nullptr, 0); },
         QVX_BAD_ARGUMENT},
        {"segments: sequence too long",
         [&] { return Quorvex_CreateSegments(1, 1, 2, 0, 0, too_long, 0); }, QVX_BAD_ARGUMENT},
        {"segments: past End_Block",
         [&] { return Quorvex_CreateSegments(1, 1, 1, 0, 0, past_end_block, 0); },
         QVX_BAD_ARGUMENT},
        {"segments: null samples",
         [&] { return Quorvex_CreateSegments(1, 1, 2, 0, 0, null_samples, 0); }, QVX_BAD_ARGUMENT},
        {"segments: loops",
         [&] { return Quorvex_CreateSegments(1, 1, 1, 0, 0, too_many_loops, 0); },
         QVX_BAD_ARGUMENT},
        {"codes: 2048", [&] { return Quorvex_WriteSegCode(1, codes, 2047); }, QVX_BAD_ARGUMENT},
        {"codes: null", [&] { return Quorvex_WriteSegCode(1, nullptr, 0); }, QVX_BAD_ARGUMENT},
        {"codes: card 0", [&] { return Quorvex_WriteSegCode(0, codes, 0); }, QVX_BAD_CARD_NUMBER},
        {"lane: too many words", [&] { return Quorvex_Write_QDR(1, p, 8'388'609, 0, 0); },
         QVX_BAD_ARGUMENT},
        {"lane: lane 3", [&] { return Quorvex_Write_QDR(1, p, 4, 0, 3); }, QVX_BAD_ARGUMENT},
        {"lane: null words", [&] { return Quorvex_Write_QDR(1, nullptr, 4, 0, 0); },
         QVX_BAD_ARGUMENT},
    };
    const auto shadows = card_state(1).reg_shadow;
    // The log is not cleared between cases, so the first case that fails here is the one that sent
    // something; those after it fail along with it.
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(), c.status) << c.name;
        EXPECT_TRUE(device().log().empty()) << c.name;
        EXPECT_EQ(card_state(1).reg_shadow, shadows) << c.name;
    }
}

TEST(DownloadRefusal, OneChannelLimits) {
    SimCards sim(kDevices);
    sim.open(2, 1);
    const std::vector<std::uint16_t> few(64);
    // 16,777,056 is 524,283 blocks of 32, which with the five pad blocks passes the largest
    // End_Block by one. 16,777,217 is one more than 2 to the power 24. Only 64 samples exist, so
    // both must be refused unread.
    for (std::uint32_t n : {16'777'056u, 16'777'217u}) {
        EXPECT_EQ(Quorvex_CreateSingleSegment(2, 1, n, 1, 0, 0, few.data(), 0), QVX_BAD_ARGUMENT)
            << n;
    }
    EXPECT_TRUE(sim.device(1).log().empty());
}

// The one-channel card: less than one block (32 samples) is refused; a full block plays, whatever
// the channel number, on its one channel.
TEST(DownloadRefusal, OneChannelBlockAndChannel) {
    SimCards sim(kDevices);
    sim.open(2, 1);
    const std::vector<std::uint16_t> samples = random_samples(32, 3);
    const auto addr = reinterpret_cast<std::uintptr_t>(samples.data());
    const TSegment short_segment[] = {{addr, 31, 1, 0}};
    EXPECT_EQ(Quorvex_CreateSingleSegment(2, 1, 31, 1, 0, 0, samples.data(), 0), QVX_BAD_ARGUMENT);
    EXPECT_EQ(Quorvex_CreateSegments(2, 1, 1, 0, 0, short_segment, 0), QVX_BAD_ARGUMENT);
    EXPECT_TRUE(sim.device(1).log().empty());
    std::uint64_t downloads = 0;
    for (const std::int32_t channel : {1, 2, 0, -1}) {
        ASSERT_EQ(Quorvex_CreateSingleSegment(2, channel, 32, 1, 0, 0, samples.data(), 0), 0)
            << channel;
        // Six lanes for each accepted download: 6, 12, 18, 24. The first count also shows that the
        // two refused calls above stored no lanes.
        EXPECT_EQ(sim.card(1).memory().lane_streams(), 6u * ++downloads) << channel;
        // The 32 samples are one block, which follows the start pad's block 2.
        EXPECT_EQ(Seg_Code::decode(sim.card(1).memory().codes().at(2)).End_Block, 3u) << channel;
    }
}

// Write by write (unbatched): the first failing transfer's status is returned, and the rest of
// the download still goes out.
TEST_F(Download, UnbatchedFailedTransfersAreReported) {
    Unbatched unbatched;
    const std::int32_t card = open(false);
    const auto samples = random_samples(64, 6);
    device().fail_next(sim::Op::Write, d2xx::FT_IO_ERROR);
    EXPECT_EQ(Quorvex_CreateSingleSegment(card, 1, 64, 1, 0, 0, samples.data(), 0),
              static_cast<int>(d2xx::FT_IO_ERROR));
    // A whole download is 6 transfers for the registers and codes and 5 for each of three lanes,
    // 21 together. The failed first write does not appear among the transfers, which leaves 20.
    EXPECT_EQ(transfers(device()).size(), 5u + 3 * 5u);

    const TSegment segment = {reinterpret_cast<std::uintptr_t>(samples.data()), 64, 1, 0};
    device().fail_next(sim::Op::Write, d2xx::FT_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(Quorvex_CreateSegments(card, 2, 1, 0, 0, &segment, 0),
              static_cast<int>(d2xx::FT_INSUFFICIENT_RESOURCES));

    // The length register failed, the block went out: still a failure.
    const std::uint64_t codes[] = {1, 2};
    device().fail_next(sim::Op::Write, d2xx::FT_IO_ERROR);
    EXPECT_EQ(Quorvex_WriteSegCode(card, codes, 1), static_cast<int>(d2xx::FT_IO_ERROR));
    device().fail_next(sim::Op::Write, d2xx::FT_IO_ERROR);
    EXPECT_EQ(Quorvex_Write_QDR(card, samples.data(), 8, 0, 0),
              static_cast<int>(d2xx::FT_IO_ERROR));
    device().fail_next(sim::Op::Write, d2xx::FT_IO_ERROR);
    EXPECT_EQ(Quorvex_Place_MRK2(card, 0), static_cast<int>(d2xx::FT_IO_ERROR));
}

// Batched: a failed or short transfer ends the download; its status is returned, nothing more is
// sent and the shadows are as before the call. A large lane stream goes out on its own after the
// registers before it, so a failure of the stream also restores registers that reached the card.
TEST_F(Download, FailedTransferEndsTheDownloadAndLeavesTheShadows) {
    const std::int32_t card = open(false);
    const auto small = random_samples(64, 6);
    // Each lane stream is 201,024 / 4 = 50,256 words, about 100 KB, and goes out separately from
    // the register writes before it.
    const auto large = random_samples(200'000, 7);
    const TSegment segment = {reinterpret_cast<std::uintptr_t>(small.data()), 64, 1, 0};
    const std::uint64_t codes[] = {1, 2};
    struct Case {
        const char* name;
        std::function<std::int32_t()> call;
        unsigned good;          // transfers that go through before the faulty one
        d2xx::FT_STATUS fault;  // FT_OK: a short write
    };
    // Asks for trigger mode, so the call changes Ctrl_Reg along with the code registers and there
    // is something in the shadows to restore.
    const auto single_small = [&] {
        return Quorvex_CreateSingleSegment(card, 1, 64, 1, 0, 0, small.data(), 1);
    };
    const auto single_large = [&] {
        return Quorvex_CreateSingleSegment(card, 2, 200'000, 1, 0, 0, large.data(), 1);
    };
    // A small download is one transfer, so the fault hits it at once with good = 0. The large one
    // has its first registers in a transfer that succeeds, and the fault hits the lane stream
    // behind it.
    const Case cases[] = {
        {"single segment", single_small, 0, d2xx::FT_IO_ERROR},
        {"single segment, short", single_small, 0, d2xx::FT_OK},
        {"large lane stream", single_large, 1, d2xx::FT_INSUFFICIENT_RESOURCES},
        {"large lane stream, short", single_large, 1, d2xx::FT_OK},
        {"segments", [&] { return Quorvex_CreateSegments(card, 2, 1, 0, 0, &segment, 1); }, 0,
         d2xx::FT_IO_ERROR},
        {"codes", [&] { return Quorvex_WriteSegCode(card, codes, 1); }, 0, d2xx::FT_IO_ERROR},
        {"lane", [&] { return Quorvex_Write_QDR(card, small.data(), 8, 1, 2); }, 0,
         d2xx::FT_IO_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken anew for each case, because the successful download at the end of the loop changes
        // the shadows.
        const RegShadows before = card_state(card).reg_shadow;
        device().clear_log();
        if (c.fault == d2xx::FT_OK) {
            device().shorten_write(3, c.good);  // the bridge takes only part of the transfer
        } else {
            device().fail_next(sim::Op::Write, c.fault, 1, c.good);
        }
        // A short write has status FT_OK from the bridge and is recognised by its byte count, so
        // the driver reports it as FT_IO_ERROR. Another fault is passed on unchanged.
        const int expected = c.fault == d2xx::FT_OK ? static_cast<int>(d2xx::FT_IO_ERROR)
                                                    : static_cast<int>(c.fault);
        EXPECT_EQ(c.call(), expected);
        std::size_t writes = 0;
        for (const auto& event : device().log())
            writes += event.kind == sim::WireEvent::Kind::Write;
        EXPECT_EQ(writes, c.good + 1);  // nothing after the faulty transfer
        EXPECT_EQ(card_state(card).reg_shadow, before);
        if (c.fault == d2xx::FT_OK) {
            // After a short transfer the card's stream is out of step: writes fail at once and
            // send nothing until its FPGA is reset.
            device().clear_log();
            EXPECT_EQ(single_small(), static_cast<int>(d2xx::FT_IO_ERROR));
            EXPECT_TRUE(device().writes().empty());
            ASSERT_EQ(Quorvex_Reset_FPGA(card), 0);
        }
        // The card takes the next download as usual.
        device().clear_log();
        ASSERT_EQ(single_small(), 0);
        // Two start pads, one segment, the end pad and the closing zero.
        EXPECT_EQ(fpga().memory().codes().size(), 5u);
    }
}

TEST_F(Download, CardNotOpenIsReportedWithoutTraffic) {
    // Card 1 is open, so the refusals below concern card 3 and not a driver without open cards.
    // Card 3 is a valid number with no device behind it.
    open(false);
    const auto samples = random_samples(64, 8);
    const TSegment segment = {reinterpret_cast<std::uintptr_t>(samples.data()), 64, 1, 0};
    const std::uint64_t codes[] = {1};
    EXPECT_EQ(Quorvex_CreateSingleSegment(3, 1, 64, 1, 0, 0, samples.data(), 0), QVX_CARD_NOT_OPEN);
    EXPECT_EQ(Quorvex_CreateSegments(3, 1, 1, 0, 0, &segment, 0), QVX_CARD_NOT_OPEN);
    EXPECT_EQ(Quorvex_WriteSegCode(3, codes, 0), QVX_CARD_NOT_OPEN);
    EXPECT_EQ(Quorvex_Write_QDR(3, samples.data(), 4, 0, 0), QVX_CARD_NOT_OPEN);
    // Both devices are checked, so a call for card 3 that went to another card would be noticed.
    for (std::size_t i = 0; i < 2; ++i) EXPECT_TRUE(sim.device(i).log().empty());
}

}  // namespace
}  // namespace qvx::test
