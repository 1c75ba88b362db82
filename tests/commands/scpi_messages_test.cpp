// The instrument server's message layer (reader, parser, command tree, status model) against
// three simulated two-channel cards: tables of messages, the replies they get, the errors they
// queue and what reached the cards.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "command_world.h"
#include "commands/instrument_messages.h"
#include "commands/message_reader.h"
#include "commands/message_route.h"
#include "commands/scpi_command_table.h"
#include "driver/accessors.h"
#include "driver/timing.h"

namespace {

using namespace qvx::test;
namespace cmd = qvx::cmd;

// Builds a definite-length block: "#", the number of digits in the length, the length in bytes,
// then the bytes. 4096 samples are 8192 bytes, so the text starts with "#48192"; no samples at all
// give "#10". The samples go out in the byte order of the machine running the test, which has to
// be little-endian to match what the reader expects.
std::string block(const std::vector<std::uint16_t>& samples) {
    const std::string bytes(reinterpret_cast<const char*>(samples.data()), samples.size() * 2);
    const std::string length = std::to_string(bytes.size());
    return "#" + std::to_string(length.size()) + length + bytes;
}

// One client: its reader, session and executor, as the server runs them.
class Talk {
  public:
    // The locks belong to the caller and are shared, so two Talks on the same CardLocks meet each
    // other's card locks and settings. The executor is built from interpreter_, which must
    // therefore stay declared before executor_.
    Talk(cmd::CardLocks& locks, std::uint64_t id, std::string peer)
        : executor_(interpreter_, {}, locks) {
        // The id tells the clients apart when locks are taken and released; the peer is the text
        // that lock replies and refusals quote.
        session_.id = id;
        session_.peer = std::move(peer);
    }
    // Sends bytes; the replies they got.
    std::vector<std::string> send(const std::string& bytes) {
        // Holds one entry per message that got a reply, so it can be shorter than the number of
        // messages sent. A failed query still adds an entry, the empty string.
        std::vector<std::string> replies;
        // Messages run inside the callback, one after the other in the order they were sent. The
        // caller supplies the line feeds: bytes after the last one stay in reader_ and become the
        // start of the next send.
        reader_.feed({bytes.data(), bytes.size()}, [&](cmd::ReadEvent&& event) {
            // Events that carry a reader error are run as well. That is how the -161 of a
            // malformed block gets into the session's error queue, where errors() finds it.
            const auto result = executor_.run(session_, std::move(event));
            if (result.reply) replies.push_back(*result.reply);
        });
        return replies;
    }
    // The reply of one message ("<none>" when it got none).
    std::string ask(const std::string& message) {
        const auto replies = send(message + "\n");
        return replies.empty() ? "<none>" : replies.back();
    }
    // In SCPI this query also empties the queue, so a second call reports just what came after the
    // first.
    std::string errors() { return ask("SYST:ERR:ALL?"); }
    cmd::Session& session() { return session_; }

  private:
    cmd::Interpreter interpreter_;
    cmd::MessageReader reader_;
    cmd::Session session_;
    cmd::MessageExecutor executor_;
};

constexpr const char* kNoError = "0,\"No error\"";

class ScpiMessages : public ::testing::Test {
  protected:
    // Card numbers count from 1 and the simulator's indexes from 0: card 1 is sim.device(0) and
    // sim.card(0). The tests use both forms side by side.
    ScpiMessages() : sim(kThreeCards) {
        Quorvex_GetNumCards();
        for (std::int32_t card = 1; card <= 3; ++card) {
            Quorvex_Open(card);
            Quorvex_Initialize(card);
        }
        // Drops what opening and initialising wrote, so that a test looking at writes() sees its
        // own traffic.
        for (std::size_t i = 0; i < 3; ++i) sim.device(i).clear_log();
    }
    TempDirectory dir;
    SimCards sim;
    cmd::CardLocks locks;
};

// Messages and their replies, then the errors they left (SYSTem:ERRor:ALL?).
struct Case {
    const char* name;
    std::vector<std::string> messages;
    // The replies of all messages in order, without a place for messages that got none. The units
    // of one message share an entry, joined by semicolons: "*ESE 36;*ESE?;*SRE 16;*SRE?" gives the
    // single entry "36;16".
    std::vector<std::string> replies;
    std::string errors = kNoError;
};

TEST_F(ScpiMessages, Table) {
    // 4096 samples are 256 whole blocks of 16, so the length rule that refuses the 17 samples
    // further down does not get in the way. The "sequence" case appends this wave twice and
    // expects 8192 points; the leading 2 and 1 of its APP units do not multiply the count.
    const std::string wave = block(pattern(4096, 3));
    // Serial number and version are asked of the program itself, so a new version does not break
    // the case.
    const std::string idn = "Veltrane,Quorvex," + std::to_string(Qvx_SerNum(1)) + "," +
                            std::string(cmd::software_version());
    // Headers after a semicolon go on from the path of the unit before. In "SOUR:TRAC:LOOP
    // 5;PAD:STAR 100;END 200" the second is SOUR:TRAC:PAD:STAR and the third SOUR:TRAC:PAD:END,
    // while a leading colon starts again at the root. A common command such as *CLS leaves the
    // path as it was. The *ESR? value 136 is 128 for power on plus 8 for the hardware error raised
    // just before it.
    const std::vector<Case> cases = {
        {"identify", {"*IDN?"}, {idn}},
        {"compound settings and queries", {"*ESE 36;*ESE?;*SRE 16;*SRE?"}, {"36;16"}},
        {"relative paths",
         {"SOUR:TRAC:LOOP 5;PAD:STAR 100;END 200;:TRAC:TRIG ON",
          "TRAC:LOOP?;PAD:STAR?;END?;:SOURce1:TRACe:TRIGgered?"},
         {"5;100;200;1"}},
        {"short, long, any case, blanks", {"  source:trace:loops   7 ", "sour1:trac:loop?"}, {"7"}},
        {"common commands keep the path", {"TRAC:LOOP 3;*CLS;PAD:STAR 9", "TRAC:PAD:STAR?"}, {"9"}},
        {"channel suffix", {"SOUR2:TRAC:LOOP 11", "SOUR2:TRAC:LOOP?;:TRAC:LOOP?"}, {"11;0"}},
        {"channel out of range",
         {"SOUR3:TRAC:LOOP 1"},
         {},
         "-114,\"Header suffix out of range;channel 3, 1 to 2\""},
        {"frequency with units", {"FREQ 1.5GHZ", "FREQ?"}, {"1500000000"}},
        {"frequency with a blank before the unit",
         {"SOUR:FREQ:CW 250 MHz", "FREQ?"},
         {"250000000"}},
        {"frequency MIN", {"FREQ MIN", "FREQ?"}, {"25000000"}},
        {"frequency MAX", {"FREQ MAX", "FREQ?"}, {"2500000000"}},
        {"frequency DEF", {"FREQ 1e9;FREQ DEF", "FREQ?"}, {"2000000000"}},
        {"frequency out of range",
         {"FREQ 7e9"},
         {},
         "-222,\"Data out of range;7000000000 HZ, 25000000 to 2500000000\""},
        {"wrong unit", {"FREQ 1.5 V"}, {}, "-131,\"Invalid suffix;V, HZ expected\""},
        {"unit after a count",
         {"TRAC:LOOP 5 HZ"},
         {},
         "-138,\"Suffix not allowed;HZ after a count\""},
        {"character data not taken",
         {"FREQ FAST"},
         {},
         "-224,\"Illegal parameter value;FAST, a number expected\""},
        {"string where a number is taken",
         {"FREQ \"1\""},
         {},
         "-104,\"Data type error;a number expected, not a string\""},
        {"too many parameters",
         {"FREQ 1e9,2e9"},
         {},
         "-108,\"Parameter not allowed;2 parameters, at most 1\""},
        {"missing parameter",
         {"TRAC:LOOP"},
         {},
         "-109,\"Missing parameter;0 parameters, 1 needed\""},
        {"an error query sees the error of an earlier unit of its message",
         {"FREQ 7e9;:SYST:ERR:COUN?;:SYST:ERR?;:SYST:ERR:COUN?"},
         {"1;-222,\"Data out of range;7000000000 HZ, 25000000 to 2500000000\";0"}},
        {"a driver call's error is queued before the next unit",
         {"DIAG:REG 9,1;:DIAG:CLOC 1e12;:*ESR?;:SYST:ERR?"},
         {"136;-240,\"Hardware error;Quorvex_SetClkRate refused the rate 1000000000000 Hz\""}},
        {"undefined header, the next unit runs",
         {"BOGUS:NODE 1;*OPC?"},
         {"1"},
         "-113,\"Undefined header;BOGUS:NODE\""},
        {"invalid separator", {"TRAC:LOOP 1)"}, {}, "-103,\"Invalid separator;after parameter 1\""},
        {"invalid character in a header",
         {"TRAC$LOOP 1"},
         {},
         "-101,\"Invalid character;'$' in header\""},
        {"string not closed",
         {"SYST:LOCK:OWN? \"abc"},
         {""},
         "-151,\"Invalid string data;string not closed\""},
        {"booleans", {"TRAC:TRIG 1", "TRAC:TRIG?", "TRAC:TRIG OFF", "TRAC:TRIG?"}, {"1", "0"}},
        {"bad boolean",
         {"TRAC:TRIG 2"},
         {},
         "-224,\"Illegal parameter value;2, ON, OFF, 1 or 0 expected\""},
        {"selection", {"INST 2", "INST?;INSTrument:NSELect?"}, {"2;2"}},
        {"selection out of range", {"INST 11"}, {}, "-222,\"Data out of range;11, 1 to 10\""},
        {"absent card",
         {"INST 5", "FREQ?"},
         {""},
         "-241,\"Hardware missing;card 5 not found, 3 found\""},
        {"closed card",
         {"Close 3", "INST 3;FREQ?"},
         {""},
         "-221,\"Settings conflict;card 3 is not open\""},
        {"count and catalog", {"INST:COUN?;CARD:COUN?"}, {"3;3"}},
        {"version", {"SYST:VERS?"}, {"1999.0"}},
        {"error count",
         {"BOGUS;BOGUS", "SYST:ERR:COUN?"},
         {"2"},
         "-113,\"Undefined header;BOGUS\",-113,\"Undefined header;BOGUS\""},
        {"event status after *OPC", {"*ESR?", "*OPC;*ESR?", "*ESR?"}, {"128", "1", "0"}},
        {"trigger source and timer",
         {"TRIG:SOUR TIM;TIM 10 US", "TRIG:SOUR?;TRIG:TIM?"},
         {"TIM;1e-05"}},
        {"timer out of range",
         {"TRIG:TIM 1"},
         {},
         "-222,\"Data out of range;1 S, 5e-06 to 5e-05\""},
        {"marker", {"MARK2:POS 64;:MARK:DEB ON", "MARK2:POS?;:MARK:DEB?"}, {"64;1"}},
        {"marker without position",
         {"MARK1:POS 3"},
         {},
         "-114,\"Header suffix out of range;marker 1, only marker 2 has a position\""},
        {"reference",
         {"ROSC:SOUR EXT", "ROSC:SOUR?;:FREQ?", "ROSC:SOUR INT", "ROSC:SOUR?"},
         {"EXT;2000000000", "INT"}},
        {"block after a known header", {"TRAC:DATA " + wave, "TRAC:POIN?"}, {"4096"}},
        {"block right after the header", {"TRAC:DATA" + wave, "TRAC:POIN?"}, {"4096"}},
        {"block after commas (older form)",
         {"WAVE 1,2,0,2047,2047,0," + wave, "SOUR2:TRAC:POIN?"},
         {"4096"}},
        {"block after blanks (older form)",
         {"WAVE 1 1 0 2047 2047 0 " + wave, "TRAC:POIN?"},
         {"4096"}},
        {"block after an unknown header: one error, in step",
         {"WAVE:DATA " + wave + "\n*OPC?"},
         {"1"},
         "-113,\"Undefined header;WAVE:DATA\""},
        {"block where none is taken",
         {"*CLS " + wave + ";*OPC?"},
         {""},
         "-168,\"Block data not allowed;*CLS takes no block\""},
        {"block in a command-file line",
         {"Stop 1 " + wave},
         {},
         "-168,\"Block data not allowed;Stop takes no block\""},
        {"indefinite block",
         {"TRAC:DATA #0abc", "*OPC?"},
         {"1"},
         "-161,\"Invalid block data;indefinite-length block not accepted\""},
        {"17 samples",
         {"TRAC:DATA " + block(pattern(17))},
         {},
         "-222,\"Data out of range;17 samples, not a whole number of 16-sample blocks\""},
        {"sample above 4095",
         {"TRAC:DATA " + block(std::vector<std::uint16_t>(16, 4096))},
         {},
         "-222,\"Data out of range;sample 4096 at 0, at most 4095\""},
        {"odd block",
         {"TRAC:DATA #13abc"},
         {},
         "-160,\"Block data error;odd number of bytes (16-bit samples)\""},
        {"sequence",
         {"SEQ:CLE;APP 2,OFF," + wave + ";APP 1,ON," + wave + ";LOOP ON", "SEQ:COUN?;LOOP?",
          "SEQ:DOWN", "TRAC:POIN?"},
         {"2;1", "8192"}},
        {"empty segment list (older form)",
         {"SEG:CLE;:SEG:DOWN 1,1,2047,2047,0"},
         {},
         "-221,\"Settings conflict;the segment list is empty\""},
        {"trigger wait is a flag (older form)",
         {"SEG:ADD 1 5 " + wave},
         {},
         "-224,\"Illegal parameter value;5, ON, OFF, 1 or 0 expected\""},
        {"empty sequence",
         {"SEQ:CLE;DOWN"},
         {},
         "-221,\"Settings conflict;the sequence is empty\""},
        {"nothing downloaded",
         {"TRAC:DATA?"},
         {""},
         "-221,\"Settings conflict;nothing downloaded to channel 1 through the server\""},
        {"command-file line with too many words",
         {"Stop 1 extra junk"},
         {},
         "-108,\"Parameter not allowed;3 parameters, Stop takes at most 1\""},
        {"command-file line as before",
         {"SetClkRate 1 1e9", "CLOCk? 1;FREQ?"},
         {"1000000000;1000000000"}},
        {"lock owner when free", {"SYST:LOCK:OWN?"}, {"\"NONE\""}},
        {"failed queries answer one empty line",
         {"INST 5;FREQ?;BOGUS?"},
         {""},
         "-241,\"Hardware missing;card 5 not found, 3 found\",-113,\"Undefined header;BOGUS?\""},
        {"control characters are escaped",
         {"BOGUS\x01\xff"},
         {},
         "-101,\"Invalid character;in parameter\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim.device(2).clear_log();
        // A new client for each case brings an empty error queue, card 1 selected and the power-on
        // bit set, which the "event status after *OPC" case reads as 128. Locks and card settings
        // live in the shared locks object and outlast the client, hence the clean-up below.
        Talk talk(locks, 1, "127.0.0.1:1");
        std::vector<std::string> replies;
        for (const std::string& message : c.messages) {
            // Messages are sent one by one, but to the same client, so a later message sees the
            // selection and settings of an earlier one.
            for (auto& reply : talk.send(message + "\n")) replies.push_back(reply);
        }
        EXPECT_EQ(replies, c.replies);
        // Asked after the replies are collected, so the answer to this query does not mix with
        // them.
        EXPECT_EQ(talk.errors(), c.errors);
        // Every card as the case found it for the next one.
        for (std::int32_t card = 1; card <= 3; ++card) {
            // Has to come first, since the calls below need an open card: the "closed card" case
            // leaves card 3 closed. Cards still held are not opened a second time.
            if (!qvx::Card_Held(card)) Quorvex_Open(card);
            Quorvex_Stop(card);
            // The flag must be read before the settings are wiped at the end of this loop;
            // afterwards nothing would tell that the case had switched card and driver to the
            // external reference.
            if (locks.settings(card).external_reference) Quorvex_Ext10MHz(card, 0);
            // Cases such as "reference" read 2000000000 without setting a rate themselves, so they
            // depend on this line.
            Quorvex_SetClkRate(card, 2.0e9);
            // Puts the stored settings back to their defaults. Without it "channel suffix" would
            // read 3 for channel 1 instead of 0, because the case before it sends TRAC:LOOP 3.
            locks.change(card, [](cmd::CardLocks::CardSettings& s) { s = {}; });
        }
    }
}

// The samples of TRACe:DATA reach the card and come back as a block; INITiate runs them.
TEST_F(ScpiMessages, TraceDataPlaysAndReadsBack) {
    Talk talk(locks, 1, "a");
    const auto samples = pattern(4096, 5);
    // *RST comes first so that settings left on the card cannot shape the download. TRAC:DATA
    // follows TRAC:LOOP without a leading colon and is still expected to be found from the root.
    talk.send("*RST;TRAC:LOOP 0;TRAC:DATA " + block(samples) + ";:INIT\n");
    EXPECT_EQ(talk.errors(), kNoError);
    EXPECT_TRUE(sim.card(0).sequencer().running());
    // Renders as many samples as one pass of the sequencer takes. The search accepts the waveform
    // at any offset, so the test does not fix where in the pass it begins, but all 4096 samples
    // must appear in one unbroken run.
    const auto played = sim::render(sim.card(0), 1, sim::one_pass(sim.card(0)), 1);
    EXPECT_NE(std::search(played.begin(), played.end(), samples.begin(), samples.end()),
              played.end());
    // The whole reply is compared, block header included: "#48192" and then the same 8192 bytes
    // that were sent.
    EXPECT_EQ(talk.ask("TRAC:DATA?"), block(samples));
    // 256 is bit 8 of the operation condition register, set while the card runs. The second value
    // is compared with the driver's own run status, read at this moment, and not with a fixed
    // number.
    EXPECT_EQ(talk.ask("STAT:OPER:COND?;:RUN:STAT?"), "256;" + std::to_string(Qvx_RUN_STATUS(1)));
    talk.send("ABOR\n");
    EXPECT_FALSE(sim.card(0).sequencer().running());
    // The event register kept the run; reading it clears it.
    EXPECT_EQ(talk.ask("STAT:OPER:COND?;EVEN?;EVEN?"), "0;256;0");
    EXPECT_EQ(talk.errors(), kNoError);
}

// *RST: the selected card to its known state, other cards untouched.
TEST_F(ScpiMessages, ResetTouchesTheSelectedCardOnly) {
    Talk talk(locks, 1, "a");
    // Gives card 2 something to lose in each area that *RST covers: clock, loop count, a running
    // waveform and the trigger source.
    talk.send("INST 2;FREQ 1e9;TRAC:LOOP 5;:TRAC:DATA " + block(pattern(1024)) +
              ";:INIT;:TRIG:SOUR EXT\n");
    // Leaves card 1 at a rate other than the 2 GHz default, so a reset that reached the wrong card
    // would show in its clock.
    talk.send("INST 1;FREQ 1e9\n");
    ASSERT_TRUE(sim.card(1).sequencer().running());
    // Cleared after card 1 got its rate, so the check for an empty log at the end is about the
    // *RST alone.
    sim.device(0).clear_log();
    talk.send("INST 2;*RST\n");
    EXPECT_EQ(talk.errors(), kNoError);
    EXPECT_FALSE(sim.card(1).sequencer().running());
    // The defaults after *RST: 2 GHz, immediate trigger and a loop count of 0.
    EXPECT_EQ(talk.ask("FREQ?;TRIG:SOUR?;:TRAC:LOOP?"), "2000000000;IMM;0");
    // SetClkRate returns the rate it reached, which need not be exactly the one asked for. Card 3
    // gets the same request here and serves as the yardstick for the rate card 1 should still
    // have.
    EXPECT_DOUBLE_EQ(qvx::Sample_Clock_Rate(1), Quorvex_SetClkRate(3, 1e9));
    EXPECT_TRUE(sim.device(0).writes().empty());
}

// The headers that make one driver call each: a message to card 1 puts the same bytes on its
// wire as the driver call made directly on card 2 (both cards in the same state before).
TEST_F(ScpiMessages, DriverCallHeadersMatchTheDirectCall) {
    struct Row {
        const char* name;
        std::string message;
        // Takes the card number as a parameter so that the same call can be aimed at the card the
        // message did not use.
        std::function<void(std::int32_t)> call;
    };
    // The rows hold references to these samples and to the codes below, so both must live until
    // the loop over the rows has ended.
    const auto samples = pattern(1024, 9);
    const std::vector<std::uint64_t> codes = {0x0123456789ABCDEFull, 0x00000000FFFF0001ull};
    // Lays the codes out as the header takes them, least significant byte first:
    // 0x0123456789ABCDEF becomes EF CD AB 89 67 45 23 01.
    const std::string codes_block = [&] {
        std::string bytes(codes.size() * 8, '\0');
        // i / 8 picks the code and i % 8 the byte within it. Byte 10 is the third byte of the
        // second code: 0x00000000FFFF0001 shifted right by 16 and masked gives FF.
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>((codes[i / 8] >> (8 * (i % 8))) & 0xFF);
        // Two codes are 16 bytes, so the block starts with "#216". The 2 is written out, which
        // holds for lengths of two digits, that is for 2 to 12 codes.
        return "#2" + std::to_string(bytes.size()) + bytes;
    }();
    // The rows build on each other: nothing is reset between them, and the two cards stay
    // comparable because both have gone through the same rows. A new row must do the same to both
    // cards, or the rows after it may differ as well.
    const std::vector<Row> rows = {
        {"initialise", "DIAG:INIT", [](std::int32_t c) { Quorvex_Initialize(c); }},
        {"clock beyond the model's range", "DIAG:CLOC 6 GHZ",
         [](std::int32_t c) { Quorvex_SetClkRate(c, 6e9); }},
        {"run with a soft trigger", "DIAG:RUN ON", [](std::int32_t c) { Quorvex_Run(c, 1); }},
        {"run waiting for a trigger", "DIAG:RUN OFF", [](std::int32_t c) { Quorvex_Run(c, 0); }},
        {"external trigger input", "DIAG:TRIG:EXT ON",
         [](std::int32_t c) { Quorvex_SelExtTrig(c, 1); }},
        {"internal trigger source", "DIAG:TRIG:EXT 0",
         [](std::int32_t c) { Quorvex_SelExtTrig(c, 0); }},
        {"repetition rate", "DIAG:TRIG:RATE 50000",
         [](std::int32_t c) { Qvx_Set_TRIG_REP_RATE(c, 50000.0f); }},
        {"repetition on", "DIAG:TRIG:REP ON", [](std::int32_t c) { Qvx_EN_TRIG_REP(c, 1); }},
        {"repetition off", "DIAG:TRIG:REP OFF", [](std::int32_t c) { Qvx_EN_TRIG_REP(c, 0); }},
        {"FPGA reset", "DIAG:FPGA:RES", [](std::int32_t c) { Quorvex_Reset_FPGA(c); }},
        {"segment codes", "DIAG:COD " + codes_block,
         [&](std::int32_t c) { Quorvex_WriteSegCode(c, codes.data(), 1); }},
        {"lane words", "DIAG:LANE 1,2," + block(samples),
         [&](std::int32_t c) { Quorvex_Write_QDR(c, samples.data(), 1024, 1, 2); }},
        {"download with its settings", "SOUR2:TRAC:DOWN 3,100,200,ON," + block(samples),
         [&](std::int32_t c) {
             // Shows how the message maps to the call: SOUR2 is the channel, the 2048 bytes of the
             // block are the 1024 samples, 3, 100 and 200 are passed on in their order, and ON
             // becomes the final 1.
             Quorvex_CreateSingleSegment(c, 2, 1024, 3, 100, 200, samples.data(), 1);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Talk talk(locks, 1, "a");
        sim.device(0).clear_log();
        sim.device(1).clear_log();
        // The colon after INST 1 starts the row's header at the root, whatever path the selection
        // left.
        talk.send("INST 1;:" + row.message + "\n");
        row.call(2);
        EXPECT_EQ(talk.errors(), kNoError);
        // The two logs are compared with each other and not with recorded bytes. A change inside
        // the driver call therefore passes here as long as the header still leads to the same call
        // with the same arguments.
        EXPECT_EQ(sim.device(0).writes(), sim.device(1).writes());
    }
}

// The replies and refusals of those headers: nothing reaches the card when one is refused.
TEST_F(ScpiMessages, DriverCallHeadersReplyAndRefuse) {
    // Card 2 is used so that a reply that ignored the selection and described card 1 would not
    // match.
    const std::string serial = std::to_string(Qvx_SerNum(2));
    FT_Device_Info_Node details{};
    Quorvex_GetCardDetails(2, &details);
    // Most fields come from the driver call above, so the case checks their order, quoting and
    // separators. The description is written out.
    const std::string detail_reply =
        "\"Quorvex_E_SN00219_M2\",\"" + std::string(details.SerialNumber) + "\"," + serial + "," +
        std::to_string(details.Flags) + ",8," + std::to_string(details.ID) + "," +
        std::to_string(details.LocID);
    // Refusals come from different depths: 70000 loops fail the range check of the parameter,
    // while 1e12 Hz is turned down by the driver call itself. Unlike the loop of the Table test,
    // the one below puts nothing back between cases, so "repetition rate never set" should stay
    // ahead of the cases that set a rate.
    const std::vector<Case> cases = {
        {"details of the selected card", {"INST 2;:SYST:CARD:DET?"}, {detail_reply}},
        {"details of an absent card",
         {"INST 7;:SYST:CARD:DET?"},
         {""},
         "-241,\"Hardware missing;Quorvex_GetCardDetails returned 2 (FT_DEVICE_NOT_FOUND)\""},
        {"clock reached, read back", {"DIAG:CLOC 1.5e9;:FREQ?"}, {"1500000000"}},
        {"clock the driver refuses",
         {"DIAG:CLOC 1e12"},
         {},
         "-240,\"Hardware error;Quorvex_SetClkRate refused the rate 1000000000000 Hz\""},
        {"clock not a number",
         {"DIAG:CLOC NAN"},
         {},
         "-224,\"Illegal parameter value;NAN, a number expected\""},
        {"repetition rate never set",
         {"DIAG:TRIG:RATE?"},
         {""},
         "-221,\"Settings conflict;the rate was never set\""},
        {"repetition rate reached", {"DIAG:TRIG:RATE 50000;RATE?"}, {"50000"}},
        {"repetition rate refused",
         {"DIAG:TRIG:RATE 1000"},
         {},
         "-240,\"Hardware error;Qvx_Set_TRIG_REP_RATE refused the rate 1000/s\""},
        {"codes of a partial word",
         {"DIAG:COD #13abc"},
         {},
         "-222,\"Data out of range;3 bytes, a non-zero number of 64-bit codes needed\""},
        {"lane of another bank",
         {"DIAG:LANE 2,0," + block(pattern(16))},
         {},
         "-222,\"Data out of range;2, 0 to 1\""},
        {"download with loops out of range",
         {"TRAC:DOWN 70000,0,0,ON," + block(pattern(64))},
         {},
         "-222,\"Data out of range;70000, 0 to 65535\""},
        {"download to a channel the card lacks",
         {"SOUR3:TRAC:DOWN 1,0,0,ON," + block(pattern(64))},
         {},
         "-114,\"Header suffix out of range;channel 3, 1 to 2\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Talk talk(locks, 1, "a");
        // Emptied for each case, because an earlier case that succeeded may have written to card
        // 1.
        sim.device(0).clear_log();
        std::vector<std::string> replies;
        for (const std::string& message : c.messages) {
            const auto got = talk.send(message + "\n");
            replies.insert(replies.end(), got.begin(), got.end());
        }
        EXPECT_EQ(replies, c.replies);
        EXPECT_EQ(talk.errors(), c.errors);
        // Cases without an error are left out here, since a successful setting is meant to reach
        // the card.
        if (c.errors != kNoError) {
            EXPECT_TRUE(sim.device(0).writes().empty());
        }
    }
}

// Status registers after each class of error: ESR bits, the status byte's summaries.
TEST_F(ScpiMessages, StatusRegistersAfterEachErrorClass) {
    struct Row {
        const char* message;
        // The value *ESR? should give once the power-on bit has been read away: 32 command error,
        // 16 execution error, 8 device-dependent error, 1 operation complete.
        int esr;
    };
    const Row rows[] = {
        {"BOGUS", 32},        // command error
        {"FREQ 9e9", 16},     // execution error
        {"INST 7;FREQ?", 8},  // hardware missing: device-dependent
        {"*OPC", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.message);
        Talk talk(locks, 1, "a");
        EXPECT_EQ(talk.ask("*ESR?"), "128");  // power on
        talk.send(std::string(row.message) + "\n");
        // *OPC, with the value 1, is the one row that queues no error.
        const bool error = row.esr != 1;
        // Error queue bit 2, ESB bit 5 once enabled, MSS bit 6 once that is enabled too.
        EXPECT_EQ(talk.ask("*STB?"), error ? "4" : "0");
        // *ESE 255 lets any event bit through to bit 5 of the status byte, and *SRE 32 lets bit 5
        // through to bit 6.
        talk.send("*ESE 255;*SRE 32\n");
        // 100 is 64 + 32 + 4: master summary, event summary and error queue. Without an error the
        // 4 is missing, which leaves 96.
        EXPECT_EQ(talk.ask("*STB?"), error ? "100" : "96");
        // Must come after *STB?, because reading the event register clears it and would take bits
        // 5 and 6 down with it. The 128 is gone for the same reason: the first *ESR? above took
        // it.
        EXPECT_EQ(talk.ask("*ESR?"), std::to_string(row.esr));
        // *CLS empties the event register and the error queue but leaves the enable masks alone.
        // The status byte falls to 0 because nothing is left to report, not because reporting was
        // switched off.
        talk.send("*CLS\n");
        EXPECT_EQ(talk.ask("*STB?;*ESR?;SYST:ERR:COUN?"), "0;0;0");
    }
    // The operation register's summary (bit 7) once enabled.
    Talk talk(locks, 1, "a");
    // The enable value 256 selects the running bit of the operation register.
    talk.send("TRAC:DATA " + block(pattern(1024)) + ";:INIT;:STAT:OPER:ENAB 256\n");
    // The card goes on running through *CLS, so the condition and its summary are still expected
    // afterwards. The status byte is 128 and not 192, because this client sent no *SRE and bit 6
    // stays down.
    talk.send("*CLS\n");
    EXPECT_EQ(talk.ask("STAT:OPER:COND?;*STB?;STAT:OPER:ENAB?"), "256;128;256");
    // STAT:PRES does what *CLS did not: it sets the operation enable mask back to 0.
    talk.send("STAT:PRES\n");
    EXPECT_EQ(talk.ask("STAT:OPER:ENAB?"), "0");
}

// Two clients: one holds a card, the other's changes are refused, its queries still answer.
TEST_F(ScpiMessages, TwoClientsWithALock) {
    // Both clients start with card 1 selected and share the locks object, which is where they get
    // in each other's way.
    Talk a(locks, 1, "127.0.0.1:40001"), b(locks, 2, "127.0.0.1:40002");
    EXPECT_EQ(a.ask("SYST:LOCK:REQ?"), "1");
    // The 0 says that the lock was not granted. OWN? goes on from the SYST:LOCK path and names the
    // holder by its peer text.
    EXPECT_EQ(b.ask("SYST:LOCK:REQ?;OWN?"), "0;\"127.0.0.1:40001\"");
    sim.device(0).clear_log();
    // Three kinds of change are tried: a SCPI setting, a command-file line that names its card
    // itself, and a reset. None of them may put a byte on card 1's wire.
    b.send("FREQ 1e9\nSetClkRate 1 1e9\n*RST\n");
    EXPECT_TRUE(sim.device(0).writes().empty());
    EXPECT_EQ(b.ask("SYST:ERR?"), "-221,\"Settings conflict;card 1 locked by 127.0.0.1:40001\"");
    // SYST:ERR? took just the oldest entry; this drops what the other refused lines left in the
    // queue.
    b.send("*CLS\n");
    // A query passes despite the lock, and the unchanged 2 GHz shows that neither attempt to set 1
    // GHz took effect.
    EXPECT_EQ(b.ask("FREQ?"), "2000000000");
    EXPECT_EQ(b.ask("INST 2;SYST:LOCK:REQ?"), "1");  // another card is free
    a.send("FREQ 1e9\n");
    EXPECT_EQ(a.errors(), kNoError);
    // Releases by session id, so 1 means client a. The Talk itself lives on and can still ask
    // questions below.
    locks.release_all(1);  // the connection closed
    // Client b had moved to card 2, so it has to select card 1 again before it asks for the lock.
    EXPECT_EQ(b.ask("INST 1;SYST:LOCK:REQ?"), "1");
    // Gives up the lock of the selected card, which is card 1, the one client a then asks about.
    b.send("SYST:LOCK:REL\n");
    EXPECT_EQ(a.ask("SYST:LOCK:OWN?"), "\"NONE\"");
}

// Every header of the table is listed once per form, and each listed header matches itself.
TEST(ScpiCommandTable, HelpListsEveryFormAndEachMatches) {
    // No simulated cards are set up, because the help query is answered from the command table.
    cmd::CardLocks locks;
    Talk talk(locks, 1, "a");
    const std::string reply = talk.ask("SYST:HELP:HEAD?");
    ASSERT_GT(reply.size(), 2u);
    ASSERT_EQ(reply[0], '#');
    // Takes the block header apart: in "#41234" the 4 says that four digits follow, the length is
    // 1234 and the body starts at offset 6. The size check below then rules out missing or extra
    // bytes.
    const std::size_t digits = static_cast<std::size_t>(reply[1] - '0');
    const std::size_t length = std::stoul(reply.substr(2, digits));
    ASSERT_EQ(reply.size(), 2 + digits + length);
    std::vector<std::string> lines;
    std::string body = reply.substr(2 + digits);
    for (std::size_t at = 0; at < body.size();) {
        const std::size_t lf = body.find('\n', at);
        lines.push_back(body.substr(at, lf - at));
        at = lf + 1;
    }
    std::size_t forms = 0;
    // The two flags add as 0 or 1, so a command that can be both set and queried counts for two
    // lines of the help text.
    for (const auto& command : cmd::scpi_command_table()) forms += command.sets + command.asks;
    EXPECT_EQ(lines.size(), forms);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[SOURce]:FREQuency[:CW]?"), lines.end());
    for (const auto& command : cmd::scpi_command_table()) {
        // The long form with every optional node written.
        std::string header;
        // Dropping the marks turns "[SOURce]:FREQuency[:CW]" into "SOURce:FREQuency:CW".
        for (const char c : command.header)
            if (c != '[' && c != ']' && c != '#') header.push_back(c);
        // A command with both forms is tried as a query; the set form is tried where there is no
        // query.
        const std::string text = header + (command.asks ? "?" : "");
        cmd::MessageParser parser(text, {});
        cmd::ProgramUnit unit;
        ASSERT_TRUE(parser.next(unit)) << header;
        const auto match = cmd::match_command(unit, {});
        ASSERT_TRUE(match) << header;
        // Compares addresses, so the match must be this very entry and not another one that
        // accepts the same header. The loop has to take the entries by reference for this: the
        // address of a copy would not be equal.
        EXPECT_EQ(match->command, &command) << header;
    }
}

// Which card a message touches.
TEST(MessageRoute, Table) {
    using Kind = cmd::MessageRoute::Kind;
    struct Row {
        std::string message;
        Kind kind;
        // Stays 0 in the rows whose kind is not Card.
        std::int32_t card;
    };
    const std::string wave = block(pattern(16));
    // Routing follows the selection through a message: "INST 3;FREQ?" touches card 3 alone, while
    // "FREQ?;INST 3;FREQ?" touches 2 and then 3 and so counts as Every. "TRAC:LOOP 3" needs no
    // card. A card number out of range gives None, but one that cannot be read, as in "Open x",
    // gives Every.
    const std::vector<Row> rows = {
        {"*IDN?", Kind::None, 0},
        {"*OPC?;SYST:ERR?;*CLS", Kind::None, 0},
        {"INST:CAT?;INST:COUN?;CARD:COUN?;CARD:LIST?", Kind::None, 0},
        {"FREQ 1e9", Kind::Card, 2},
        {"INST 3;FREQ?", Kind::Card, 3},
        {"FREQ?;INST 3;FREQ?", Kind::Every, 0},
        {"INST 11;FREQ?", Kind::None, 0},
        {"TRAC:DATA " + wave, Kind::Card, 2},
        {"WAVE 4,1,0,2047,2047,0," + wave, Kind::Card, 4},
        {"WAVE 4 1 0 2047 2047 0 " + wave, Kind::Card, 4},
        {"CLOCk? 5", Kind::Card, 5},
        {"CLOCk?", Kind::Card, 2},
        {"RUN:STAT? 6", Kind::Card, 6},
        {"SEG:DOWN 7 1 2047 2047 0", Kind::Card, 7},
        {"Open 2", Kind::Card, 2},
        {"SetClkRate 3 1e9", Kind::Card, 3},
        {"Open 12", Kind::None, 0},
        {"Open x", Kind::Every, 0},
        {"Run", Kind::Card, 1},
        {"unload_api", Kind::Every, 0},
        {"SYST:CARD:RES", Kind::Every, 0},
        {"FREQ 1e9;BOGUS$", Kind::Every, 0},
        {"TRAC:LOOP 3", Kind::None, 0},
    };
    cmd::Session session;
    // Card 2, so that a route taken from the selection can be told from the card 1 that a bare
    // "Run" stands for.
    session.card = 2;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.message.substr(0, 40));
        cmd::MessageReader reader;
        std::vector<cmd::ReadEvent> events;
        const std::string bytes = row.message + "\n";
        reader.feed({bytes.data(), bytes.size()},
                    [&](cmd::ReadEvent&& event) { events.push_back(std::move(event)); });
        // Must stop the row here if it fails, since events[0] is used next.
        ASSERT_EQ(events.size(), 1u);
        // The message is routed but not run, so the "INST 3" of one row is not expected to change
        // the selection for the next.
        const auto route = cmd::route_of(session, events[0]);
        EXPECT_EQ(route.kind, row.kind);
        EXPECT_EQ(route.card, row.card);
    }
}

}  // namespace

namespace {

// The manual's page on the instrument server lists every header of the table, in each of its
// forms.
TEST(ScpiCommandTable, ManualListsEveryHeader) {
    std::ifstream in(std::string(QVX_EXAMPLES_DIR) + "/../../docs/server.md");
    // Without the page every header would fail one by one; this ends the test with a single
    // failure.
    ASSERT_TRUE(in);
    // The extra parentheses around the first iterator keep the compiler from reading the line as a
    // function declaration.
    const std::string manual((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
    for (const auto& command : cmd::scpi_command_table()) {
        const std::string header(command.header);
        if (command.sets) {
            // The backticks on both sides make the match exact. The set form is not found inside
            // the query form, which has a question mark before its closing backtick.
            EXPECT_NE(manual.find("`" + header + "`"), std::string::npos) << header;
        }
        if (command.asks) {
            EXPECT_NE(manual.find("`" + header + "?`"), std::string::npos) << header;
        }
    }
}

}  // namespace

namespace {

// A control character in a card's USB description is escaped in every quoted reply field: a
// line feed there must not end the reply (every later reply would be one behind).
TEST(ScpiReplies, ControlCharactersInQuotedFieldsAreEscaped) {
    // The description holds a line feed (0A) and an escape character (1B). The underscore is no
    // hex digit, so it ends the second escape sequence.
    SimCards sim("Quorvex_E_SN00218\n\x1b_M2");
    Quorvex_GetNumCards();
    Quorvex_Open(1);
    cmd::CardLocks locks;
    Talk talk(locks, 1, "a");
    const auto replies = talk.send("CARD:LIST?;*OPC?\nINST:CAT?\n");
    // Two lines were sent, so two replies are due: the first joins the card list and the answer to
    // *OPC?, the second is the catalog.
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_NE(replies[0].find("\"Quorvex_E_SN00218\\x0A\\x1B_M2\""), std::string::npos)
        << replies[0];
    EXPECT_EQ(replies[0].find('\n'), std::string::npos);
    // The 1 of *OPC? must still close the same reply, which shows that the escaped description did
    // not cut it short.
    EXPECT_EQ(replies[0].substr(replies[0].size() - 2), ";1");
    for (const char c : replies[1]) EXPECT_TRUE(c >= 32 && c < 127) << int(c);
}

}  // namespace

namespace {

// SYSTem:CARD:RESet is the window's Board Reset: every card found, opened, initialised and
// clocked again, as after a card was unplugged and plugged in.
TEST(ScpiCardReset, EveryCardOpenAndClockedAgain) {
    SimCards sim(kThreeCards);
    qvx::set_sleep_function([](unsigned) {});  // the cards start on threads of their own
    Quorvex_GetNumCards();
    cmd::CardLocks locks;
    Talk talk(locks, 1, "a");
    // Gives the reset three starting points: card 1 open, card 2 opened and closed again, card 3
    // not opened so far.
    talk.send("Open 1\nOpen 2\nClose 2\n");
    EXPECT_EQ(talk.ask("INST 2;FREQ?"), "");
    // Also takes the error out of the queue; otherwise it would turn up in the check after the
    // reset.
    EXPECT_EQ(talk.ask("SYST:ERR?"), "-221,\"Settings conflict;card 2 is not open\"");
    talk.send("SYST:CARD:RES\n");
    EXPECT_EQ(talk.errors(), kNoError);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(sim.device(i).is_open()) << i;
    EXPECT_EQ(talk.ask("INST 2;FREQ?;:INST 3;FREQ?"), "2000000000;2000000000");
    // Looks at the simulated clock chip of card 2 itself, so that the rate is confirmed by the
    // hardware side and not just by the reply.
    EXPECT_DOUBLE_EQ(sim.card(1).synth().sample_clock_hz(), 2.0e9);
}

}  // namespace
