// Start-up in GUI mode: card detection, the board reset sequence, the adaptation of the window to
// the card model, the card selector and the hidden pages.
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QtTest>

#include "driver/accessors.h"
#include "gui_world.h"

using namespace qvx_test;

namespace {

// Fastest first, in the order the combo box lists them. Start-up selects index 1, so this list
// gives 2.000e9; with the two Thraxel rates put in front of it, the same index gives 3.000e9.
const QStringList kQuorvexPresets = {"2.500e9", "2.000e9", "1.000e9", "500.0e6", "250.0e6",
                                     "200.0e6", "125.0e6", "100.0e6", "50.00e6", "25.00e6"};

// The selector holds ten entries however many cards are present, from "Quorvex # 1" to "Quorvex #
// 10" for model "Quorvex".
QStringList selector_items(const QString& model) {
    QStringList list;
    for (int i = 1; i <= 10; ++i) list.append(model + " # " + QString::number(i));
    return list;
}

// Reads the rate from the simulated card's synthesizer, not from the window, so it shows what
// really reached the hardware side. The device index starts at 0, whereas the driver calls and the
// memo lines count cards from 1.
double sample_clock(GuiWorld& world, std::size_t device) {
    return world.device(device).card()->synth().sample_clock_hz();
}

// Header, selector items, channel-2 choices and clock presets of one model.
void expect_model(const QObject* form, bool thraxel, const QString& where) {
    // Kept in a named variable because the failure messages below point into its buffer. A failing
    // QVERIFY2 returns from this helper alone: the test is marked as failed, but its caller runs
    // on, and the context tells which call it was.
    const QByteArray context = where.toLatin1();
    QVERIFY2(
        child<QLabel>(form, "Quorvex_Label")->text().startsWith(thraxel ? "Thraxel" : "Quorvex"),
        context.constData());
    QVERIFY2(items(child<QComboBox>(form, "Board_Number_ComboBox")) ==
                 selector_items(thraxel ? "Thraxel" : "Quorvex"),
             context.constData());
    QVERIFY2(child<QRadioButton>(form, "CH_2_RadioButton")->isEnabled() == !thraxel,
             context.constData());
    QVERIFY2(child<QRadioButton>(form, "CH_2_RadioButton1")->isEnabled() == !thraxel,
             context.constData());
    // The Thraxel list is the Quorvex list with two faster rates in front, so the order matters:
    // index 1 is then 3.000e9 instead of 2.000e9.
    QStringList presets = kQuorvexPresets;
    if (thraxel) presets = QStringList({"4.000e9", "3.000e9"}) + presets;
    auto* clock = child<QComboBox>(form, "Clock_Rate_ComboBox");
    QVERIFY2(items(clock) == presets, context.constData());
    QVERIFY2(clock->currentIndex() == 1, context.constData());
}

}  // namespace

// Each slot creates its GuiWorld first and the window second. Locals are destroyed in reverse
// order, so the window goes while the simulated cards and the error list of its world still exist.
// A slot ending in _data supplies the rows for the slot of the same name without that ending.
class StartupTest : public QObject {
    Q_OBJECT

  private slots:
    // The reference case for a normal start with one Quorvex card: window texts, enabled controls,
    // memo lines, the state of the card and the flag file are all checked. In the device string,
    // the part after "@" is the USB serial number that the label and the memo show.
    void two_channel_card() {
        GuiWorld world("Quorvex_E_SN00218_M2@FT1A2B3C");
        auto form = world.start();

        QCOMPARE(form->windowTitle(), QString("  /usr/local/bin/quorvex  [ Experimental ]"));
        QCOMPARE(
            child<QLabel>(form.get(), "Quorvex_Label")->text(),
            QString("Quorvex, 2-CH, 2.5 GS/sec, 12-bit Arbitrary Waveform Generator (64-bit)"));
        QCOMPARE(child<QGroupBox>(form.get(), "Set_D2A_Clock_GroupBox")->title(),
                 QString(" 1) Set D/A Clock Rate  (25 Mhz to 2.5 GHz) "));
        auto* presets = child<QComboBox>(form.get(), "Clock_Rate_ComboBox");
        QCOMPARE(items(presets), kQuorvexPresets);
        QCOMPARE(presets->currentIndex(), 1);
        auto* selector = child<QComboBox>(form.get(), "Board_Number_ComboBox");
        QVERIFY(selector->isEnabled());
        QCOMPARE(selector->currentIndex(), 0);
        QCOMPARE(items(selector), selector_items("Quorvex"));
        QVERIFY(child<QRadioButton>(form.get(), "CH_2_RadioButton")->isEnabled());
        QVERIFY(child<QRadioButton>(form.get(), "CH_2_RadioButton1")->isEnabled());
        // Not to be confused with the two CH_2 buttons above: this one is disabled after start-up
        // for the two-channel card as well as for the one-channel card.
        QVERIFY(!child<QRadioButton>(form.get(), "CH2_RadioButton")->isEnabled());
        QVERIFY(child<QPushButton>(form.get(), "PWR_DWN_BitBtn")->isEnabled());  // 218 >= 179
        QCOMPARE(child<QLabel>(form.get(), "SN_Detail_Label")->text(),
                 QString("Veltrane S/N = Quorvex_E_SN00218_M2, USB S/N = FT1A2B3C"));
        QVERIFY(!qvx::Cal_Missing(1));  // a board with calibration
        QVERIFY(child<QLabel>(form.get(), "Calibration_Error_Label")->isHidden());

        const QStringList memo = memo_lines(form.get());
        // The exact count matters: a blank line precedes each of the three messages (detected,
        // opened, initialised), and no other line may slip in between. The opening time varies
        // from run to run, so that line is matched by a pattern.
        QCOMPARE(memo.size(), 6);
        QCOMPARE(memo[0], QString());
        QCOMPARE(memo[1],
                 QString("Quorvex #1 Detected, S/N = FT1A2B3C, Desc = Quorvex_E_SN00218_M2"));
        QCOMPARE(memo[2], QString());
        QVERIFY2(matches(memo[3], "Quorvex #1 Opened Successfully    mSec = \\d+"),
                 qPrintable(memo[3]));
        QCOMPARE(memo[4], QString());
        QCOMPARE(memo[5], QString("Quorvex #1 Initialized Successfully."));

        // The card is open, initialised and clocked at 2 GS/s, debug marker off.
        QVERIFY(world.device(0).is_open());
        QVERIFY(world.device(0).card()->synth().locked());
        QCOMPARE(sample_clock(world, 0), 2.0e9);
        QCOMPARE(world.device(0).card()->reg(3) & qvx::DEBUG_MKR2, 0u);

        QVERIFY(world.file_exists("Qvx_GUI_Running.txt"));
        // The flag file carries its meaning by existing, so it must be empty. The command-mode
        // flag must be absent, because this start passes no "cmd" argument.
        QCOMPARE(QFileInfo(world.path("Qvx_GUI_Running.txt")).size(), 0);
        QVERIFY(!world.file_exists("Qvx_CMD_Running.txt"));
        QVERIFY(world.errors.isEmpty());
    }

    // A Thraxel card changes the header, the clock range, the presets, the selector and the
    // channel-2 choices. The second half repeats the reset in the same window, to show that
    // running the sequence twice gives the same result as running it once.
    void one_channel_card_and_second_reset() {
        GuiWorld world("Quorvex_Z_Thrx_B_SN232_M16@FT77");
        auto form = world.start();

        QCOMPARE(
            child<QLabel>(form.get(), "Quorvex_Label")->text(),
            QString("Thraxel, 1-CH, 4.0 GS/sec, 12-bit Arbitrary Waveform Generator (64-bit)"));
        QCOMPARE(child<QGroupBox>(form.get(), "Set_D2A_Clock_GroupBox")->title(),
                 QString(" 1) Set D/A Clock Rate  (25 Mhz to 4.0 GHz) "));
        auto* presets = child<QComboBox>(form.get(), "Clock_Rate_ComboBox");
        const QStringList thraxel_presets = QStringList{"4.000e9", "3.000e9"} + kQuorvexPresets;
        QCOMPARE(items(presets), thraxel_presets);
        // Both edit fields below must follow the preset selected at start-up, and the synthesizer
        // must run at the same 3 GHz.
        QCOMPARE(presets->currentText(), QString("3.000e9"));
        QCOMPARE(child<QLineEdit>(form.get(), "Clock_Rate_Target_Edit")->text(),
                 QString("3.000e9"));
        QCOMPARE(child<QLineEdit>(form.get(), "Clock_Rate_Actual_Edit")->text(),
                 QString("3.000e9"));
        QCOMPARE(items(child<QComboBox>(form.get(), "Board_Number_ComboBox")),
                 selector_items("Thraxel"));
        for (const char* name : {"CH_2_RadioButton", "CH_2_RadioButton1", "CH2_RadioButton"}) {
            QVERIFY2(!child<QRadioButton>(form.get(), name)->isEnabled(), name);
        }
        QVERIFY(child<QPushButton>(form.get(), "PWR_DWN_BitBtn")->isEnabled());  // 232 >= 232
        QCOMPARE(sample_clock(world, 0), 3.0e9);
        QCOMPARE(memo_lines(form.get()).last(), QString("Quorvex #1 Initialized Successfully."));

        // The debug page's "Reset" runs the sequence again: no second pair of presets, the
        // debug marker follows its check box.
        child<QCheckBox>(form.get(), "Debug_MKR2_CheckBox")->setChecked(true);
        // The check box has to be set before this click, since the reset sequence reads it when it
        // programs the card. The marker bit in register 3 was clear after a plain start and must
        // be set now.
        child<QPushButton>(form.get(), "Reset_Board_BitBtn")->click();
        GuiWorld::finish_startup(*form);
        QCOMPARE(items(presets), thraxel_presets);
        QCOMPARE(presets->currentIndex(), 1);
        QCOMPARE(sample_clock(world, 0), 3.0e9);
        QCOMPARE(world.device(0).card()->reg(3) & qvx::DEBUG_MKR2, qvx::DEBUG_MKR2);
        QCOMPARE(memo_lines(form.get()).last(), QString("Quorvex #1 Initialized Successfully."));
        QVERIFY(world.errors.isEmpty());
    }

    // The rows sit on both sides of each model's limit: 179 for a Quorvex and 232 for a Thraxel.
    // Serial 231 is above the Quorvex limit and still gives false, which shows that the limit
    // depends on the model.
    void power_down_threshold_data() {
        QTest::addColumn<QString>("description");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("Quorvex 178") << "Quorvex_E_SN00178_M2" << false;
        QTest::newRow("Quorvex 179") << "Quorvex_E_SN00179_M2" << true;
        QTest::newRow("Thraxel 231") << "Quorvex_Z_Thrx_B_SN231_M16" << false;
        QTest::newRow("Thraxel 232") << "Quorvex_Z_Thrx_B_SN232_M16" << true;
        // Serial part that is not a number: serial 0, and the sequence goes on.
        QTest::newRow("no number") << "Quorvex_E_SNX9_M2" << false;
    }
    void power_down_threshold() {
        QFETCH(QString, description);
        QFETCH(bool, enabled);
        GuiWorld world(description.toStdString());
        auto form = world.start();
        QCOMPARE(child<QPushButton>(form.get(), "PWR_DWN_BitBtn")->isEnabled(), enabled);
        QCOMPARE(memo_lines(form.get()).last(), QString("Quorvex #1 Initialized Successfully."));
        QVERIFY(world.errors.isEmpty());
    }

    // Serial 999 is the counterpart of serial 218 in the first test: the driver reports no
    // calibration for card 1 and the label appears. The missing calibration does not stop the
    // start, as the last memo line shows.
    void board_without_calibration_shows_the_label() {
        GuiWorld world("Quorvex_E_SN00999_M2");
        auto form = world.start();
        QVERIFY(qvx::Cal_Missing(1));
        QVERIFY(!child<QLabel>(form.get(), "Calibration_Error_Label")->isHidden());
        QCOMPARE(memo_lines(form.get()).last(), QString("Quorvex #1 Initialized Successfully."));
    }

    // Cards of both models: the window follows card 1's model at start-up and after a second
    // "Reset" (when every card is already open and each open is refused as busy), and each card
    // is clocked at its own model's rate. The power-down button follows the serial number of the
    // last listed card, judged with card 1's model.
    void mixed_models_data() {
        // The device string lists the cards in detection order: the first decides the look of the
        // window, the last decides the power-down button. Each row therefore has a last card whose
        // serial would give the opposite result under its own model's limit.
        QTest::addColumn<QString>("devices");
        QTest::addColumn<bool>("thraxel_first");
        QTest::addColumn<bool>("power_down");
        // Last listed: Thraxel 231, judged as a Quorvex (>= 179): enabled.
        QTest::newRow("Quorvex first")
            << "Quorvex_E_SN00178_M2,Quorvex_Z_Thrx_B_SN231_M16" << false << true;
        // Last listed: Quorvex 200, judged as a Thraxel (< 232): disabled.
        QTest::newRow("Thraxel first")
            << "Quorvex_Z_Thrx_B_SN231_M16,Quorvex_E_SN00200_M2" << true << false;
    }
    void mixed_models() {
        QFETCH(QString, devices);
        QFETCH(bool, thraxel_first);
        QFETCH(bool, power_down);
        GuiWorld world(devices.toStdString());
        auto form = world.start();
        // Pass 1 checks the state left by start-up, pass 2 the state after a reset with the cards
        // already open. The expectations are identical, so the reset must neither add presets
        // twice nor lose a setting.
        for (int pass = 1; pass <= 2; ++pass) {
            if (pass == 2) {
                child<QPushButton>(form.get(), "Reset_Board_BitBtn")->click();
                GuiWorld::finish_startup(*form);
            }
            const QString where = QString("pass %1").arg(pass);
            expect_model(form.get(), thraxel_first, where);
            QCOMPARE(child<QPushButton>(form.get(), "PWR_DWN_BitBtn")->isEnabled(), power_down);
            // Each card gets the rate of its own model, whatever the window shows: with the
            // Thraxel first, device 0 runs at 3 GHz and device 1 at 2 GHz.
            QCOMPARE(sample_clock(world, 0), thraxel_first ? 3.0e9 : 2.0e9);
            QCOMPARE(sample_clock(world, 1), thraxel_first ? 2.0e9 : 3.0e9);
            QCOMPARE(memo_lines(form.get()).last(),
                     QString("Quorvex #2 Initialized Successfully."));
        }

        // The cards are swapped for the other order: the window comes back to the other model.
        sim::Simulator::instance().configure(
            thraxel_first ? "Quorvex_E_SN00178_M2,Quorvex_Z_Thrx_B_SN231_M16"
                          : "Quorvex_Z_Thrx_B_SN231_M16,Quorvex_E_SN00200_M2",
            sim::WireRecord::On);
        // The window learns of the swapped cards through this reset. The expected rates below are
        // the reverse of those in the loop: for the "Quorvex first" row, device 0 was at 2 GHz and
        // is now a Thraxel at 3 GHz.
        child<QPushButton>(form.get(), "Reset_Board_BitBtn")->click();
        GuiWorld::finish_startup(*form);
        expect_model(form.get(), !thraxel_first, "swapped");
        QCOMPARE(sample_clock(world, 0), thraxel_first ? 2.0e9 : 3.0e9);
        QCOMPARE(sample_clock(world, 1), thraxel_first ? 3.0e9 : 2.0e9);
        QVERIFY(world.errors.isEmpty());
    }

    // A card unplugged while the window runs and plugged in again: the debug page's "Reset"
    // brings it back (its dead USB handle is given back, the card opened and initialised anew).
    void board_reset_brings_back_an_unplugged_card() {
        GuiWorld world("Quorvex_E_SN00218_M2");
        auto form = world.start();
        // Deliberately not the start-up rate of 2 GHz: the check for 2 GHz at the end can then
        // pass only if the reset has clocked the card anew.
        QCOMPARE(Quorvex_SetClkRate(1, 1.5e9), 1.5e9);
        // Counted before the card is unplugged, so the later comparison covers everything from
        // here on. Exactly one more pulse is expected, which means that replugging alone must not
        // reset the card.
        const int resets = world.device(0).reset_pulses();
        world.device(0).unplug();
        // The call returns the rate it has set, so any other value means that the request did not
        // go through. The simulated synthesizer still holds 1.5 GHz further down.
        QVERIFY(Quorvex_SetClkRate(1, 2.5e9) != 2.5e9);
        world.device(0).replug();
        QVERIFY(Quorvex_Write_Reg(1, 3, 0x0C000100) != 0);  // the handle of before stays dead
        QCOMPARE(sample_clock(world, 0), 1.5e9);

        const auto before = memo_lines(form.get()).size();
        child<QPushButton>(form.get(), "Reset_Board_BitBtn")->click();
        GuiWorld::finish_startup(*form);
        // Skips what the memo held before the click, so the "Opened Successfully" line from the
        // first start cannot satisfy the check.
        const QStringList lines = memo_lines(form.get()).mid(before);
        QVERIFY2(lines.filter("Quorvex #1 Opened Successfully").size() == 1,
                 qPrintable(lines.join('\n')));
        QCOMPARE(lines.last(), QString("Quorvex #1 Initialized Successfully."));
        QVERIFY(world.device(0).is_open());
        QCOMPARE(world.device(0).reset_pulses(), resets + 1);
        QCOMPARE(sample_clock(world, 0), 2.0e9);
        QVERIFY(world.errors.isEmpty());
    }

    void no_card() {
        // The simulator does offer a device, so this covers detection by description and not just
        // an empty list. The device must also stay closed.
        GuiWorld world("Other_Device_A");  // an FTDI device that is not a card
        auto form = world.start();
        QCOMPARE(memo_lines(form.get()), QStringList({"", "No Qvx cards found."}));
        auto* selector = child<QComboBox>(form.get(), "Board_Number_ComboBox");
        QVERIFY(!selector->isEnabled());
        QCOMPARE(selector->currentIndex(), 0);
        // Without a card the window falls back to the Quorvex header, the same text as for a
        // two-channel card.
        QCOMPARE(
            child<QLabel>(form.get(), "Quorvex_Label")->text(),
            QString("Quorvex, 2-CH, 2.5 GS/sec, 12-bit Arbitrary Waveform Generator (64-bit)"));
        QVERIFY(!world.device(0).is_open());
        QVERIFY(world.file_exists("Qvx_GUI_Running.txt"));

        // The debug page's "Reset" without cards.
        child<QPushButton>(form.get(), "Reset_Board_BitBtn")->click();
        GuiWorld::finish_startup(*form);
        // The first two lines come from start-up and are skipped. The reset has its own wording
        // and adds a blank line before and after it, so the two messages are not interchangeable.
        QCOMPARE(memo_lines(form.get()).mid(2), QStringList({"", "NO Quorvex cards found.", ""}));
        QCOMPARE(child<QLabel>(form.get(), "SN_Detail_Label")->text(), QString("No SN Available"));
        QVERIFY(!selector->isEnabled());
    }

    void no_card_names_the_bridge_this_user_may_not_open() {
        GuiWorld world("Other_Device_A");
        world.usb_host->ftdi_sio = true;  // says nothing when no card was found
        // This path has to appear word for word in the memo, so that the user can tell which
        // device node lacks the access rights.
        world.usb_host->inaccessible = {"/dev/bus/usb/002/007"};
        auto form = world.start();
        QCOMPARE(memo_lines(form.get()),
                 QStringList({"", "No Qvx cards found.",
                              "This user may not open the USB device /dev/bus/usb/002/007 of a "
                              "card: install the udev rule shipped with the package (group "
                              "plugdev), add the user to the plugdev group, log in again and "
                              "re-plug the card."}));
    }

    void missing_d2xx_library_is_named() {
        GuiWorld world("");
        // The variable must be set before the reload and must still be set while the window
        // starts, because the failed load is reported during the start.
        qputenv("QUORVEX_D2XX_LIBRARY", "/nonexistent/libftd2xx_missing.so");
        d2xx::reload();
        auto form = world.start();
        qunsetenv("QUORVEX_D2XX_LIBRARY");
        const QStringList memo = memo_lines(form.get());
        // The simulator is put back before the first check. A failing QCOMPARE returns from the
        // slot at once, and the tests after this one would otherwise run without their simulated
        // cards.
        d2xx::use_simulator();
        QCOMPARE(memo.size(), 3);
        QCOMPARE(memo[1], QString("No Qvx cards found."));
        QVERIFY2(memo[2].contains("/nonexistent/libftd2xx_missing.so"), qPrintable(memo[2]));
    }

    // The cards start side by side, so a card that fails does not hold back the cards after it:
    // each card gets its own line, in card order.
    void second_of_three_cards_fails_to_initialise() {
        GuiWorld world("Quorvex_E_SN00218_M2,Quorvex_E_SN00219_M2,Quorvex_E_SN00220_M2");
        // Device 1 is card 2 in the memo. FT_IO_ERROR has the value 4 in the D2XX interface, which
        // is the status the memo line must show.
        world.device(1).fail_next(sim::Op::SetBitMode, d2xx::FT_IO_ERROR, 100);
        auto form = world.start();
        const QStringList memo = memo_lines(form.get());
        // Compares the tail of the memo: one blank line, then the results of the three cards in
        // card order, with the failure in its place between the two successes.
        QCOMPARE(memo.mid(memo.size() - 4),
                 QStringList({"", "Quorvex #1 Initialized Successfully.",
                              "Quorvex #2 Failed to initialize. Status = 4",
                              "Quorvex #3 Initialized Successfully."}));
        QCOMPARE(memo.filter("Detected").size(), 3);
        QCOMPARE(sample_clock(world, 0), 2.0e9);
        QCOMPARE(sample_clock(world, 1), 0.0);  // not clocked after its failed initialisation
        QCOMPARE(sample_clock(world, 2), 2.0e9);
        QVERIFY(world.file_exists("Qvx_GUI_Running.txt"));
    }

    void program_not_named_quorvex_does_nothing() {
        GuiWorld world("Quorvex_E_SN00218_M2");
        // The start sequence depends on the program name: with "awg" in place of "quorvex" the
        // window still opens and shows its caption, but no card is looked for.
        auto form = world.start({}, "/usr/local/bin/awg");
        QCOMPARE(form->windowTitle(), QString("  /usr/local/bin/awg  [ Experimental ]"));
        QVERIFY(form->isVisible());
        // The memo still holds its initial text, which a normal start replaces with a blank first
        // line. Together with the empty device log and the absent flag file, this shows that the
        // sequence did not even begin.
        QCOMPARE(memo_lines(form.get()), QStringList({"Diag_Memo"}));
        QVERIFY(!child<QComboBox>(form.get(), "Board_Number_ComboBox")->isEnabled());
        QVERIFY(!child<QLabel>(form.get(), "Quorvex_Label")->text().contains("64-bit"));
        QVERIFY(world.device(0).log().empty());
        QVERIFY(!world.file_exists("Qvx_GUI_Running.txt"));
    }

    // The accented letters are in the directories and the file name is still "quorvex", so the
    // caption must keep the path intact and the start sequence must run to its end.
    void caption_keeps_a_path_with_accented_letters() {
        GuiWorld world("Quorvex_E_SN00218_M2");
        const QString program = QString::fromUtf8("/home/j\u00fcrgen/Ger\u00e4te/quorvex");
        auto form = world.start({}, program);
        QCOMPARE(form->windowTitle(), "  " + program + "  [ Experimental ]");
        QCOMPARE(memo_lines(form.get()).last(), QString("Quorvex #1 Initialized Successfully."));
    }

    void flag_file_that_cannot_be_made_is_reported() {
        GuiWorld world("Quorvex_E_SN00218_M2");
        // A directory under the flag's name makes the creation of the file fail. It has to exist
        // before the window starts, and its relative name is resolved against the current
        // directory of the process.
        QVERIFY(QDir().mkdir("Qvx_GUI_Running.txt"));
        auto form = world.start();
        // Exactly one report, naming the file. The failure must not cut the start short: the card
        // is still initialised, as the last memo line shows.
        QCOMPARE(world.errors.size(), 1);
        QVERIFY2(world.errors[0].contains("Qvx_GUI_Running.txt"), qPrintable(world.errors[0]));
        QVERIFY(form->isVisible());  // the application keeps running
        QCOMPARE(memo_lines(form.get()).last(), QString("Quorvex #1 Initialized Successfully."));
    }

    void card_selector() {
        GuiWorld world("Quorvex_E_SN00218_M2@FTA,Quorvex_E_SN00301_M2@FTB");
        auto form = world.start();
        auto* selector = child<QComboBox>(form.get(), "Board_Number_ComboBox");
        auto* label = child<QLabel>(form.get(), "SN_Detail_Label");
        // The listing leaves the last card's description: serial 301 enables power-down.
        QVERIFY(child<QPushButton>(form.get(), "PWR_DWN_BitBtn")->isEnabled());

        // QComboBox emits activated only for a choice made by the user, not for setCurrentIndex,
        // so the test sends the signal itself. The index starts at 0: index 1 is card 2.
        selector->setCurrentIndex(1);
        emit selector->activated(1);
        QCOMPARE(memo_lines(form.get()).last(),
                 QString("Quorvex #2 Detected, S/N = FTB, Desc = Quorvex_E_SN00301_M2"));
        QCOMPARE(label->text(), QString("Veltrane S/N = Quorvex_E_SN00301_M2, USB S/N = FTB"));

        const int lines = memo_lines(form.get()).size();
        // Index 4 stands for card 5, and just two are present. The label says so, while the memo
        // must not grow, hence the line count taken beforehand.
        selector->setCurrentIndex(4);
        emit selector->activated(4);
        QCOMPARE(label->text(), QString("No Board Found."));
        QCOMPARE(memo_lines(form.get()).size(), lines);
    }

    // A long description: the label shows what fits its width, ends with the whole USB serial
    // number and stays clear of the Close button; its tip holds the whole caption.
    void long_serial_fits_beside_the_close_button() {
        GuiWorld world("Quorvex_Z_ThrxB_SN0316_M16_CALIBRATED_LONG_SERIAL_0123456789@FT9Z8Y7X6W");
        auto form = world.start();
        auto* label = child<QLabel>(form.get(), "SN_Detail_Label");
        const QString full(
            "Veltrane S/N = Quorvex_Z_ThrxB_SN0316_M16_CALIBRATED_LONG_SERIAL_0123456789, "
            "USB S/N = FT9Z8Y7X6W");
        // Measured with the label's own font, since the number of characters that fit depends on
        // it.
        const QFontMetrics metrics(label->font());
        QVERIFY(metrics.horizontalAdvance(label->text()) <= label->contentsRect().width());
        QCOMPARE(label->toolTip(), full);
        QVERIFY(label->text() != full);
        const QString shown = label->text();
        // The text is shortened in the middle: the beginning of the description, the dots, then
        // its last digits and the complete USB serial number. Shortening at the end would drop
        // that serial number, which identifies the device.
        QVERIFY2(shown.startsWith("Veltrane S/N = Quorvex_") && shown.contains("...") &&
                     shown.endsWith("6789, USB S/N = FT9Z8Y7X6W"),
                 qPrintable(shown));
        const QRect close = child<QPushButton>(form.get(), "Close_BitBtn")->geometry();
        QVERIFY(label->geometry().right() < close.left());
    }

    void hot_spot_toggles_the_hidden_pages() {
        GuiWorld world("");
        auto form = world.start();
        auto* pages = child<QTabWidget>(form.get(), "PageControl1");
        auto* glitch = child<QComboBox>(form.get(), "Test_ComboBox");
        auto* hot_spot = child<QWidget>(form.get(), "USB_Diag_Panel");
        // The indexes are taken once and stay valid, because hiding a tab in a QTabWidget does not
        // remove it or renumber the others.
        const int diag = pages->indexOf(child<QWidget>(form.get(), "USB_Diag_TabSheet"));
        const int debug = pages->indexOf(child<QWidget>(form.get(), "Debug_TabSheet"));
        const int single = pages->indexOf(child<QWidget>(form.get(), "Single_Segment_TabSheet"));
        QCOMPARE(pages->currentIndex(), single);
        // Each pass checks first and clicks afterwards: hidden at the start, shown after the first
        // click, hidden again after the second. The single-segment page must stay visible
        // throughout.
        for (bool shown : {false, true, false}) {
            QCOMPARE(pages->isTabVisible(diag), shown);
            QCOMPARE(pages->isTabVisible(debug), shown);
            QCOMPARE(glitch->isVisible(), shown);
            QVERIFY(pages->isTabVisible(single));
            QTest::mouseClick(hot_spot, Qt::LeftButton);
        }
    }
};

// Supplies main() with a QApplication, which the widgets need. The moc output is included below it
// because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(StartupTest)
#include "startup_test.moc"
