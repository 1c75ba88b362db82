// The list of cards the instrument server keeps for "*IDN?" and the catalog queries (kept between
// questions, asked again when something says it changed), and the messages its network thread
// answers itself.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "commands/instrument_server.h"
#include "commands/interpreter.h"
#include "server_test_cards.h"
#include "server_world.h"

namespace {

using namespace qvx::test;
using namespace std::chrono_literals;
namespace cmd = qvx::cmd;

// "Veltrane,<model>,<serial number>" of an *IDN? reply (the version left out).
std::string identity(const std::optional<std::string>& reply) {
    if (!reply) return "no reply";
    return reply->substr(0, reply->rfind(','));
}

// Card 3 unplugged while the server runs. The server answers what it kept until something says
// the list changed (a failed call, a command line that opens or closes, the card reset) or until
// the list is older than its age; then what the bus holds now.
TEST(CardList, KeptUntilSomethingSaysItChanged) {
    struct Case {
        const char* name;
        std::chrono::milliseconds age;
        const char* after_unplug;  // sent once card 3 is gone
        const char* error;         // the code it leaves in the error queue
    };
    const Case cases[] = {
        {"a failed call", 1h, "Run 3\n", "-240"},
        {"a command line", 1h, "Close 2\n", "0"},
        {"the card reset", 1h, "SYST:CARD:RES\n", "0"},
        {"an age of 0", 0ms, "", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServerCards cards;
        cmd::ServerOptions options;
        options.card_list_age = c.age;
        ServerWorld world(options);
        Client a(world.port());
        ASSERT_TRUE(a.connected());
        EXPECT_EQ(identity(a.query("INST 3;*IDN?")), "Veltrane,Quorvex,220");
        EXPECT_EQ(a.query("INST:COUN?"), "3");
        cards.sim.device(2).unplug();
        if (c.age > 0ms) {
            // Nothing has told the server yet: the list as it was kept.
            EXPECT_EQ(identity(a.query("*IDN?")), "Veltrane,Quorvex,220");
            EXPECT_EQ(a.query("INST:COUN?"), "3");
        }
        ASSERT_TRUE(a.send(c.after_unplug));
        const auto error = a.query("SYST:ERR?");
        ASSERT_TRUE(error);
        EXPECT_EQ(error->substr(0, error->find(',')), c.error) << *error;
        EXPECT_EQ(identity(a.query("*IDN?")), "Veltrane,none,0");
        EXPECT_EQ(a.query("INST:CAT?"), "\"1 Quorvex 218\",\"2 Quorvex 219\"");
        EXPECT_EQ(a.query("CARD:COUN?"), "2");
    }
}

// The work of the command file (run between the server's messages) may open and close cards: the
// list is asked again after it.
TEST(CardList, AskedAgainAfterTheCommandFilesTurn) {
    ServerCards cards;
    cmd::ServerOptions options;
    options.card_list_age = 1h;
    ServerWorld world(options);
    Client a(world.port());
    EXPECT_EQ(identity(a.query("*IDN?")), "Veltrane,Quorvex,218");
    ASSERT_TRUE(world.server().run_exclusive([&] { cards.sim.device(0).unplug(); }, {}));
    EXPECT_EQ(identity(a.query("*IDN?")), "Veltrane,Quorvex,219");
}

// With the owner's thread running the messages (the window), the network thread still answers
// what touches neither a card nor the card list at once, in the connection's order; "*IDN?" waits
// for the owner's thread and asks the driver each time (the window's own buttons open and close
// cards).
TEST(CardList, NetworkThreadAnswersWhatTouchesNoCard) {
    ServerCards cards;
    cmd::ServerOptions options;
    options.run_on_caller = true;
    ServerWorld world(options);
    cmd::Interpreter interpreter;
    cmd::MessageExecutor executor(interpreter, {}, world.server().card_locks());
    Client a(world.port());
    ASSERT_TRUE(a.connected());
    // Nothing runs the waiting messages, yet these are answered.
    EXPECT_EQ(a.query("*ESR?;*ESR?"), "128;0");
    EXPECT_EQ(a.query("*ESE 36;*ESE?;SYST:ERR?"), "36;0,\"No error\"");
    for (const char* serial : {"218", "219"}) {
        SCOPED_TRACE(serial);
        // A message that waits for the owner's thread comes before the one after it.
        ASSERT_TRUE(a.send("*IDN?\n*OPC;*ESR?\n"));
        ASSERT_TRUE(world.server().wait_pending(5s));
        world.server().run_pending(executor, 1);
        EXPECT_EQ(identity(a.line()), std::string("Veltrane,Quorvex,") + serial);
        EXPECT_EQ(a.line(), "1");
        cards.sim.device(0).unplug();
    }
}

}  // namespace
