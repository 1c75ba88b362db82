// Finding, numbering, identifying, opening and closing cards.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "driver/accessors.h"
#include "driver/usb_transport.h"
#include "sim_cards.h"

namespace qvx::test {
namespace {

struct MatchCase {
    const char* card_name;
    const char* description;
    bool matches;
};

// The description is cut at its first '_' and compared with ASCII letters folded only.
TEST(CardMatching, DescriptionCutAtFirstUnderscoreAndAsciiCaseFolded) {
    const MatchCase cases[] = {
        {"Quorvex", "Quorvex", true},
        {"Quorvex", "Quorvex_E_SN00218_M2", true},
        {"Quorvex", "Quorvex_", true},
        {"quorvex", "QUORVEX_Z_ThrxB_SN0316_M16", true},
        {"QUORVEX", "quorvex_x", true},
        {"Quorvex", "QuorvexE_SN00218", false},  // longer before the underscore
        {"Quorvex", "Quorve_x", false},
        {"Quorvex", "", false},
        {"Quorvex", "_Quorvex", false},
        {"", "", true},           // empty name matches empty descriptions ...
        {"", "_anything", true},  // ... and those that begin with '_'
        {"", "Quorvex_E", false},
        {"Qu\xC3\xB6rvex", "QU\xC3\x96RVEX_x", false},  // only a..z are folded
        {"Qu\xC3\xB6rvex", "QU\xC3\xB6RVEX_x", true},
        {"Quorvex", "Quorvex\x7F", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(description_matches(c.description, c.card_name), c.matches)
            << "name '" << c.card_name << "' description '" << c.description << "'";
    }
}

TEST(CardTable, NumbersCardsInDeviceListOrderSkippingOtherDevices) {
    SimCards sim(
        "FT232H_Board,Quorvex_E_SN00218_M2@FTA,Other_Thing,Quorvex_Z_ThrxB_SN0316_M16@FTB");
    EXPECT_EQ(Quorvex_GetNumCards(), 2);
    EXPECT_EQ(state().dev_index[0], 1u);
    EXPECT_EQ(state().dev_index[1], 3u);
    for (int i = 2; i < kMaxCards; ++i) EXPECT_EQ(state().dev_index[i], kUnusedDeviceIndex);

    FT_Device_Info_Node details{};
    ASSERT_EQ(Quorvex_GetCardDetails(2, &details), 0);
    EXPECT_STREQ(details.Description, "Quorvex_Z_ThrxB_SN0316_M16");
    EXPECT_STREQ(details.SerialNumber, "FTB");
    EXPECT_EQ(details.DeviceType, 8u);
    EXPECT_EQ(details.ID, 0x04036014u);
    EXPECT_EQ(details.Flags, 2u);  // high speed, not open
    EXPECT_EQ(details.DeviceHandle, 0u);
}

TEST(CardTable, NoMatchingDeviceGivesTheSameResultsAsNoDevice) {
    for (const char* devices : {"", "FT232H_Board,Something_Else"}) {
        SimCards sim(devices);
        FT_Device_Info_Node details{};
        std::memset(&details, 0xAB, sizeof details);
        const FT_Device_Info_Node before = details;
        EXPECT_EQ(Quorvex_GetNumCards(), 0) << devices;
        EXPECT_EQ(Quorvex_Open(1), QVX_NO_CARD_FOUND) << devices;
        EXPECT_EQ(Quorvex_Close(1), QVX_NO_CARD_FOUND) << devices;
        EXPECT_EQ(Quorvex_GetCardDetails(1, &details), QVX_NO_CARD_FOUND) << devices;
        EXPECT_EQ(std::memcmp(&details, &before, sizeof details), 0);
        EXPECT_EQ(Qvx_SerNum(1), QVX_SERNUM_ERROR) << devices;
    }
}

TEST(CardTable, EmptyNameBeforeGetNumCardsMatchesOnlyEmptyDescriptions) {
    SimCards sim("Quorvex_E_SN00218_M2");
    EXPECT_EQ(Quorvex_Open(1), QVX_NO_CARD_FOUND);

    SimCards sim2("Quorvex_E_SN00218_M2,@FTEMPTY");
    EXPECT_EQ(Quorvex_Open(1), 0);  // the device with the empty description
    EXPECT_EQ(state().dev_index[0], 1u);
}

TEST(CardTable, SetCardNameKeepsOnlyTheFirst64Characters) {
    SimCards sim("Quorvex_E_SN00218_M2");
    const std::string longer = std::string(64, 'A') + "XYZ";
    SetCardName(longer.c_str());
    EXPECT_EQ(std::string(state().card_name.data(), 64), std::string(64, 'A'));
    SetCardName("QUORVEX");
    EXPECT_EQ(Quorvex_Open(1), 0);
}

TEST(CardTable, AtMostTenCardsAreNumbered) {
    std::string devices;
    for (int i = 0; i < 12; ++i) devices += "Quorvex_E_SN0" + std::to_string(100 + i) + "_M2,";
    SimCards sim(devices);
    EXPECT_EQ(Quorvex_GetNumCards(), 10);
    EXPECT_EQ(state().dev_index[9], 9u);
    EXPECT_EQ(Quorvex_Open(10), 0);
    EXPECT_EQ(Qvx_SerNum(10), 109);
}

TEST(CardTable, CardNumbersOutsideOneToTenAreRefused) {
    SimCards sim("Quorvex_E_SN00218_M2");
    Quorvex_GetNumCards();
    FT_Device_Info_Node details{};
    for (int card : {0, -1, 11, 1000}) {
        EXPECT_EQ(Quorvex_Open(card), QVX_BAD_CARD_NUMBER) << card;
        EXPECT_EQ(Quorvex_Close(card), QVX_BAD_CARD_NUMBER) << card;
        EXPECT_EQ(Quorvex_GetCardDetails(card, &details), QVX_BAD_CARD_NUMBER) << card;
        EXPECT_EQ(Qvx_SerNum(card), QVX_SERNUM_ERROR) << card;
        EXPECT_EQ(Quorvex_Write_Reg(card, 3, 1), QVX_BAD_CARD_NUMBER) << card;
        EXPECT_EQ(Quorvex_PWR_DWN(card), QVX_BAD_CARD_NUMBER) << card;
    }
    EXPECT_TRUE(sim.device(0).log().empty());
}

TEST(CardTable, OpenCloseAndDetailsStatuses) {
    SimCards sim("Quorvex_E_SN00218_M2,Quorvex_E_SN00217_M8");
    Quorvex_GetNumCards();
    FT_Device_Info_Node details{};
    std::memset(&details, 0x5A, sizeof details);
    const FT_Device_Info_Node untouched = details;

    EXPECT_EQ(Quorvex_Open(3), QVX_CARD_NUM_TOO_HIGH);
    // Details of a number above the count ask the FTDI layer for device 99.
    EXPECT_EQ(Quorvex_GetCardDetails(3, &details), static_cast<int>(d2xx::FT_DEVICE_NOT_FOUND));
    EXPECT_EQ(std::memcmp(&details, &untouched, sizeof details), 0);

    EXPECT_EQ(Quorvex_Close(1), QVX_CARD_NOT_OPEN);  // never opened: no empty handle to FT_Close
    EXPECT_TRUE(sim.device(0).log().empty());

    EXPECT_EQ(Quorvex_Open(1), 0);
    EXPECT_TRUE(sim.device(0).is_open());
    ASSERT_EQ(Quorvex_GetCardDetails(1, &details), 0);
    EXPECT_EQ(details.Flags & 1u, 1u);
    // The low 32 bits of the handle (which may be 0 under some address layouts, e.g. TSan's).
    ASSERT_NE(card_state(1).handle, nullptr);
    EXPECT_EQ(details.DeviceHandle,
              static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(card_state(1).handle)));

    // A second open goes to the FTDI layer, which refuses a busy device; the handle stays.
    const auto handle = card_state(1).handle;
    EXPECT_EQ(Quorvex_Open(1), static_cast<int>(d2xx::FT_DEVICE_NOT_OPENED));
    EXPECT_EQ(card_state(1).handle, handle);

    EXPECT_EQ(Quorvex_Close(1), 0);
    EXPECT_FALSE(sim.device(0).is_open());
    EXPECT_EQ(card_state(1).handle, nullptr);
    EXPECT_EQ(Quorvex_Close(1), QVX_CARD_NOT_OPEN);
    EXPECT_EQ(Quorvex_Write_Reg(1, 3, 0), QVX_CARD_NOT_OPEN);
}

TEST(CardTable, FtdiFailuresPassThroughUnchanged) {
    SimCards sim("Quorvex_E_SN00218_M2");
    Quorvex_GetNumCards();

    sim::Simulator::instance().fail_next_enumeration(d2xx::FT_IO_ERROR);
    EXPECT_EQ(Quorvex_Open(1), static_cast<int>(d2xx::FT_IO_ERROR));
    sim::Simulator::instance().fail_next_enumeration(d2xx::FT_IO_ERROR);
    EXPECT_EQ(Quorvex_GetNumCards(), 0);
    EXPECT_EQ(state().card_count, 1);  // a failed listing leaves the table as it was

    sim.device(0).fail_next(sim::Op::Open, d2xx::FT_DEVICE_NOT_OPENED);
    EXPECT_EQ(Quorvex_Open(1), static_cast<int>(d2xx::FT_DEVICE_NOT_OPENED));
    EXPECT_EQ(card_state(1).handle, nullptr);

    ASSERT_EQ(Quorvex_Open(1), 0);
    sim.device(0).fail_next(sim::Op::Close, d2xx::FT_IO_ERROR);
    EXPECT_EQ(Quorvex_Close(1), static_cast<int>(d2xx::FT_IO_ERROR));
    EXPECT_EQ(card_state(1).handle, nullptr);  // the entry is emptied whatever FT_Close says
}

TEST(CardTable, UnreadableDeviceDetailsCountAsEmptyDescription) {
    SimCards sim("Quorvex_E_SN00218_M2,Quorvex_E_SN00217_M8");
    sim.device(0).fail_next(sim::Op::GetDeviceInfoDetail, d2xx::FT_IO_ERROR);
    EXPECT_EQ(Quorvex_GetNumCards(), 1);
    EXPECT_EQ(state().dev_index[0], 1u);
    // The record is cleared for every device: an unreadable device after a card is no card.
    sim.device(1).fail_next(sim::Op::GetDeviceInfoDetail, d2xx::FT_IO_ERROR);
    EXPECT_EQ(Quorvex_GetNumCards(), 1);
    EXPECT_EQ(state().dev_index[0], 0u);
}

struct ModelCase {
    const char* description;
    bool thraxel;
};

TEST(CardTable, ModelDetectionLooksForThrxInTheFirst27CharactersWithCase) {
    const ModelCase cases[] = {
        {"Quorvex_Z_ThrxB_SN0316_M16", true},
        {"Quorvex_Z_Thrx_B_SN232_M16", true},
        {"Quorvex_E_SN00218_M2", false},
        {"Quorvex_Z_THRXB_SN0316_M16", false},
        {"Quorvex_Z_thrxB_SN0316_M16", false},
        {"Quorvex_AAAAAAAAAAAAAAAThrx", true},    // "Thrx" ends at character 27
        {"Quorvex_AAAAAAAAAAAAAAAAThrx", false},  // ends at 28: outside the window
    };
    for (const auto& c : cases) {
        SimCards sim(std::string("Quorvex_E_SN00218_M2,") + c.description);
        Quorvex_GetNumCards();
        ASSERT_EQ(Quorvex_Open(2), 0) << c.description;
        EXPECT_EQ(Is_Thrx_Card(2), c.thraxel) << c.description;
        // Each card keeps its own model: opening another card or closing does not change it.
        ASSERT_EQ(Quorvex_Open(1), 0);
        EXPECT_FALSE(Is_Thrx_Card(1));
        EXPECT_EQ(Is_Thrx_Card(2), c.thraxel) << c.description;
        Quorvex_Close(2);
        EXPECT_EQ(Is_Thrx_Card(2), c.thraxel) << c.description;
    }
}

TEST(CardTable, FailedOpenLeavesModelFlagUnchanged) {
    SimCards sim("Quorvex_Z_ThrxB_SN0316_M16,Quorvex_E_SN00218_M2");
    Quorvex_GetNumCards();
    ASSERT_EQ(Quorvex_Open(1), 0);
    ASSERT_TRUE(Is_Thrx_Card(1));
    sim.device(1).fail_next(sim::Op::Open, d2xx::FT_IO_ERROR);
    EXPECT_NE(Quorvex_Open(2), 0);
    EXPECT_TRUE(Is_Thrx_Card(1));
    EXPECT_FALSE(Is_Thrx_Card(2));
    // A second open of a card already open is refused and keeps what the first open read.
    EXPECT_NE(Quorvex_Open(1), 0);
    EXPECT_TRUE(Is_Thrx_Card(1));
}

// The card numbers follow the current device list and card name: card 1 may name another
// device than the one whose handle the table holds for it. Opening it then must not lose that
// handle (the device would stay open until the program ends).
TEST(CardTable, OpenOverAHeldHandleClosesTheOldOne) {
    SimCards sim("Quorvex_E_SN00218_M2,Veltra_E_SN00219_M2");
    Quorvex_GetNumCards();
    ASSERT_EQ(Quorvex_Open(1), 0);
    ASSERT_TRUE(sim.device(0).is_open());
    SetCardName("Veltra");
    ASSERT_EQ(Quorvex_Open(1), 0);
    EXPECT_TRUE(sim.device(1).is_open());
    EXPECT_FALSE(sim.device(0).is_open());
    EXPECT_EQ(Quorvex_Close(1), 0);
    EXPECT_FALSE(sim.device(1).is_open());
    // A refused open (the device busy) keeps the handle the table holds.
    ASSERT_EQ(Quorvex_Open(1), 0);
    EXPECT_EQ(Quorvex_Open(1), QVX_FT_DEVICE_NOT_OPENED);
    EXPECT_TRUE(sim.device(1).is_open());
    EXPECT_EQ(Quorvex_Close(1), 0);
    EXPECT_FALSE(sim.device(1).is_open());
}

struct SerialCase {
    const char* description;
    std::int32_t serial;
};

TEST(SerialNumber, ParsedFromDescription) {
    const SerialCase cases[] = {
        {"Quorvex_E_SN00218_M2", 218},
        {"Quorvex_Z_Thrx_B_SN232_M16", 232},
        {"Quorvex_Z_ThrxB_SN0316_M16", 316},
        {"Quorvex_B2_SN00105", 105},
        {"Quorvex_X_SN7", 7},
        {"Quorvex_X_SN000123_M2", 123},        // at most two leading zeros go; "0123" is still 123
        {"Quorvex_X_SN00", QVX_SERNUM_ERROR},  // no digits left
        {"Quorvex_X_SNabc_M2", QVX_SERNUM_ERROR},
        {"Quorvex_X_SN12 _M2", QVX_SERNUM_ERROR},
        {"Quorvex", QVX_SERNUM_ERROR},  // no "SN": only the first character goes
        {"Q42", 42},
        {"Quorvex_X_SN99999999999_M2", QVX_SERNUM_ERROR},  // beyond 32 bits
    };
    for (const auto& c : cases) {
        SimCards sim(c.description);
        Quorvex_GetNumCards();
        SetCardName(
            std::string(c.description).substr(0, std::string(c.description).find('_')).c_str());
        EXPECT_EQ(Qvx_SerNum(1), c.serial) << c.description;
    }
    EXPECT_TRUE(parse_serial_number("").ok);
    EXPECT_EQ(parse_serial_number("").value, 0);
}

TEST(SerialNumber, EmptyDescriptionGivesZero) {
    SimCards sim("@FT0");
    SetCardName("");
    EXPECT_EQ(Qvx_SerNum(1), 0);
}

}  // namespace
}  // namespace qvx::test
