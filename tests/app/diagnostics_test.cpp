// The card diagnostics page against a simulated card: every command's memo lines, what reaches
// the card, the clear-first check box, no selected card and the register write's refusals.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>
#include <vector>

#include "gui_world.h"

using namespace qvx_test;

namespace {

// A device is given as description@serial, and several are separated by commas.
constexpr const char* kOneCard = "Quorvex_E_SN00218_M2@FT1A2B3C";

// The byte blocks written to the first simulated device, one inner vector for each write.
std::vector<std::vector<std::uint8_t>> writes(GuiWorld& world) {
    return world.device(0).writes();
}

// Formats a value as the register dump does, with eight upper-case digits and leading zeros, for
// registers whose contents are read from the simulated card.
QString hex8(std::uint32_t value) {
    return QString("%1").arg(value, 8, 16, QChar('0')).toUpper();
}

}  // namespace

// Drives the real form by clicking its named buttons and reads back the memo, the labels and the
// simulated device. QtTest runs the private slots as tests, and each test builds its own world and
// form through start(), so nothing carries over from one to the next.
class DiagnosticsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<GuiWorld> world_;
    // Declared after world_, so it is also destroyed before it, the same order that cleanup()
    // follows.
    std::unique_ptr<TMain_Form> form_;

    // Starts the application on the given devices, then empties the memo and the first device's
    // log, so that a test sees only what its own commands cause. The list must name at least one
    // device because device(0) is used here. Before a second call within one test, cleanup() has
    // to run: assigning world_ would otherwise destroy the old world while its form still exists.
    void start(const char* devices) {
        world_ = std::make_unique<GuiWorld>(devices);
        form_ = world_->start();
        click("Clear_Screen_Button");
        world_->device(0).clear_log();
    }
    void click(const char* button) { child<QPushButton>(form_.get(), button)->click(); }
    // An empty memo and a memo holding one blank line both read as a single empty string, so
    // comparing with {""} does not tell them apart.
    QStringList memo() const { return memo_lines(form_.get()); }
    QComboBox* selector() const { return child<QComboBox>(form_.get(), "Board_Number_ComboBox"); }
    // Enters the register name as free text, not by picking a list item, so that names outside the
    // list can be tried too.
    void write_register(const QString& reg, const QString& value) {
        child<QComboBox>(form_.get(), "FPGA_Regs_ComboBox")->setEditText(reg);
        child<QLineEdit>(form_.get(), "FPGA_Reg_Edit")->setText(value);
        click("WR_Button");
    }

  private slots:
    // QtTest calls this after every test function and every data row, also when a check has
    // failed. The form goes first because it was started from the world.
    void cleanup() {
        form_.reset();
        world_.reset();
    }

    void card_listing() {
        // The device in the middle is no card and is passed over without using up a number, so the
        // third device becomes card 2. The label shows the details of the first card.
        start("Quorvex_E_SN00218_M2@FTA,Other_Device,Quorvex_Z_Thrx_B_SN232_M16@FTB");
        click("List_Cards_Button");
        QCOMPARE(memo(),
                 QStringList({"", "Quorvex #1 Detected, S/N = FTA, Desc = Quorvex_E_SN00218_M2",
                              "Quorvex #2 Detected, S/N = FTB, Desc = "
                              "Quorvex_Z_Thrx_B_SN232_M16"}));
        QCOMPARE(child<QLabel>(form_.get(), "SN_Detail_Label")->text(),
                 QString("Veltrane S/N = Quorvex_E_SN00218_M2, USB S/N = FTA"));
    }

    void listing_and_details_without_cards() {
        start("Other_Device");
        click("List_Cards_Button");
        QCOMPARE(memo(), QStringList({"", "NO Quorvex CARDS FOUND."}));
        click("Clear_Screen_Button");
        // With no card present the detail command names no card and reports no failure, unlike the
        // request for card 4 in card_details().
        click("List_Card_Detail_Button");
        QCOMPARE(memo(), QStringList({""}));
    }

    void card_details() {
        start(kOneCard);
        click("List_Card_Detail_Button");
        QStringList lines = memo();
        // The first eleven lines are fixed. The handle line is left out because its value is not
        // known beforehand, and it is checked by pattern below.
        QCOMPARE(lines.mid(0, 11),
                 QStringList({"", "Quorvex #1", "-------------------", "Flags        = 3",
                              "  USB Port   = OPEN", "  USB Speed  = HIGH", "DeviceType   = FT232",
                              "ID           = 67330068", "LocID        = 8209",
                              "SerialNumber = FT1A2B3C", "Description  = Quorvex_E_SN00218_M2"}));
        QCOMPARE(lines.size(), 12);
        QVERIFY2(matches(lines[11], "DeviceHandle = \\$[0-9A-F]{4,8}"), qPrintable(lines[11]));
        // An open card must report a real handle, and $0000 is the text for a closed one.
        QVERIFY(lines[11] != "DeviceHandle = $0000");

        // Closed, attached at full speed: no handle reported.
        click("Close_Driver_Button");
        // Clearing high speed after the close takes away both flag bits, so Flags goes from 3 to
        // 0.
        world_->device(0).set_high_speed(false);
        click("Clear_Screen_Button");
        click("List_Card_Detail_Button");
        lines = memo();
        QCOMPARE(lines[3], QString("Flags        = 0"));
        QCOMPARE(lines[4], QString("  USB Port   = CLOSED"));
        QCOMPARE(lines[5], QString("  USB Speed  = FULL"));
        QCOMPARE(lines[11], QString("DeviceHandle = $0000"));

        // A selected card above the number of cards.
        selector()->setCurrentIndex(3);
        click("Clear_Screen_Button");
        click("List_Card_Detail_Button");
        QCOMPARE(memo(),
                 QStringList({"", "Quorvex #4 FAILED to GetCardDetails. Device Not Found."}));
    }

    void open_and_close() {
        start(kOneCard);
        // The card is already open after start(), so closing comes first. The second close then
        // has nothing to close and must report a status other than 0.
        click("Close_Driver_Button");
        QVERIFY(!world_->device(0).is_open());
        click("Close_Driver_Button");  // not open any more
        click("Open_Driver_Button");
        QVERIFY(world_->device(0).is_open());
        selector()->setCurrentIndex(2);
        click("Open_Driver_Button");
        const QStringList lines = memo();
        // Four commands with a blank line and a message each give eight lines, with the messages
        // at the odd indices. Times vary from run to run and are matched as any number.
        QCOMPARE(lines.size(), 8);
        QVERIFY2(matches(lines[1], "Quorvex #1 Closed Successfully  mSec = \\d+"),
                 qPrintable(lines[1]));
        QVERIFY2(
            matches(lines[3], "Quorvex #1 Quorvex_Close failed\\. Status = [1-9]\\d*  mSec = \\d+"),
            qPrintable(lines[3]));
        QVERIFY2(matches(lines[5], "Quorvex #1 Opened Successfully    mSec = \\d+"),
                 qPrintable(lines[5]));
        QVERIFY2(matches(lines[7], "Quorvex #3 Quorvex_Open failed\\. Status = 101  mSec = \\d+"),
                 qPrintable(lines[7]));
        QVERIFY(lines[0].isEmpty() && lines[2].isEmpty() && lines[4].isEmpty() &&
                lines[6].isEmpty());
    }

    // The machine's hints follow a failed open only when the bridge could not be opened
    // (FT_DEVICE_NOT_OPENED) and this program does not hold the card already.
    void open_failure_hints() {
        const QString ftdi_sio =
            "The kernel's ftdi_sio driver is loaded and may hold the card: unload it (sudo rmmod "
            "ftdi_sio) and keep it from loading again (the line \"blacklist ftdi_sio\" in "
            "/etc/modprobe.d/quorvex-ftdi.conf), then re-plug the card.";
        // The device path in this text must be the one that the loop below puts into the list of
        // inaccessible nodes.
        const QString permissions =
            "This user may not open the USB device /dev/bus/usb/001/005 of a card: install the "
            "udev rule shipped with the package (group plugdev), add the user to the plugdev "
            "group, log in again and re-plug the card.";
        // One situation at the time of the open. FT_OK as the failure means that no fault is
        // injected, and hints lists the lines expected after the status line, in order.
        struct Case {
            const char* name;
            bool open_before;
            d2xx::FT_STATUS failure;
            bool ftdi_sio;
            bool inaccessible;
            QStringList hints;
        };
        const Case cases[] = {
            {"ftdi_sio", false, d2xx::FT_DEVICE_NOT_OPENED, true, false, {ftdi_sio}},
            {"permissions", false, d2xx::FT_DEVICE_NOT_OPENED, false, true, {permissions}},
            {"both", false, d2xx::FT_DEVICE_NOT_OPENED, true, true, {ftdi_sio, permissions}},
            {"nothing in the way", false, d2xx::FT_DEVICE_NOT_OPENED, false, false, {}},
            {"other failure", false, d2xx::FT_IO_ERROR, true, true, {}},
            {"open in this program", true, d2xx::FT_OK, true, true, {}},
        };
        for (const Case& c : cases) {
            start(kOneCard);  // the board reset opened card 1
            if (!c.open_before) click("Close_Driver_Button");
            // The fault is for the next open, so it has to be set after start(), which opens the
            // card itself.
            if (c.failure != d2xx::FT_OK) world_->device(0).fail_next(sim::Op::Open, c.failure);
            world_->usb_host->ftdi_sio = c.ftdi_sio;
            if (c.inaccessible) world_->usb_host->inaccessible = {"/dev/bus/usb/001/005"};
            // Removes the output of the close, so that the memo holds the blank line, the status
            // line and the hints, which is the 2 + hints counted below.
            click("Clear_Screen_Button");
            click("Open_Driver_Button");
            const QStringList lines = memo();
            QVERIFY2(lines.size() == 2 + c.hints.size(), c.name);
            // A second open of a card held open fails as a busy device does.
            const auto status = c.open_before ? d2xx::FT_DEVICE_NOT_OPENED : c.failure;
            // The spaces after the number end it, so an expected status of 3 does not match a text
            // with 31.
            QVERIFY2(lines[1].startsWith(
                         QString("Quorvex #1 Quorvex_Open failed. Status = %1  ").arg(status)),
                     qPrintable(lines[1]));
            QCOMPARE(lines.mid(2), c.hints);
            // QtTest cleans up only after the whole function, so each round takes down its own
            // form and world before the next start().
            cleanup();
        }
    }

    void reset_fpga() {
        start(kOneCard);
        click("Reset_FPGA_Button");
        QCOMPARE(memo(), QStringList({"", "Quorvex #1 Reset_FPGA Succeeded."}));
        QCOMPARE(world_->device(0).reset_pulses(), 2);  // one at initialisation, one now
        QCOMPARE(world_->device(0).bit_mode(), 0x40);

        // A reset needs an open card. On a closed one it fails with a status, and that text has no
        // card number.
        click("Close_Driver_Button");
        click("Clear_Screen_Button");
        click("Reset_FPGA_Button");
        QCOMPARE(memo(), QStringList({"", "Quorvex_Reset_FPGA Failed. Status = 200"}));
    }

    void register_write_and_dump() {
        start(kOneCard);
        // Covers both forms of write that the byte lists below tell apart, and 7fffffff is the
        // highest value accepted.
        write_register("Ctrl_Reg", "0C000100");
        write_register("Cmd_Reg", "12345678");
        write_register("End_Addr_Reg", "7fffffff");
        QCOMPARE(memo(), QStringList({"", "Quorvex #1 Quorvex_Write_Reg Succeeded. $0C000100", "",
                                      "Quorvex #1 Quorvex_Write_Reg Succeeded. $12345678", "",
                                      "Quorvex #1 Quorvex_Write_Reg Succeeded. $7fffffff"}));
        // Values travel with the lowest byte first. Ctrl_Reg and End_Addr_Reg are preceded by four
        // bytes, the last of which is the register number, 3 or 2. So 0C000100 for register 3
        // becomes 00 00 00 03, then 00 01 00 0C. Cmd_Reg is sent as its four value bytes alone.
        const std::vector<std::vector<std::uint8_t>> expected = {
            {0x00, 0x00, 0x00, 0x03, 0x00, 0x01, 0x00, 0x0C},
            {0x78, 0x56, 0x34, 0x12},
            {0x00, 0x00, 0x00, 0x02, 0xFF, 0xFF, 0xFF, 0x7F}};
        QVERIFY(writes(*world_) == expected);
        QCOMPARE(world_->device(0).card()->reg(3), 0x0C000100u);

        click("Clear_Screen_Button");
        click("Read_Regs_Button");
        const QStringList lines = memo();
        QVERIFY(lines[0].isEmpty() && lines[1].isEmpty());  // the line holding one line feed
        // What the driver last wrote is what the card holds.
        const sim::CardFpga& card = *world_->device(0).card();
        // Registers written above are compared with fixed numbers, and registers 1, 4, 5 and 6
        // with what the simulated card holds. The dump prints upper case even though 7fffffff was
        // typed in lower case.
        QCOMPARE(
            lines.mid(2),
            QStringList({"Cmd_Reg        = $12345678", "Num_Blocks_Reg = $" + hex8(card.reg(1)),
                         "End_Addr_Reg   = $7FFFFFFF", "Ctrl_Reg       = $0C000100",
                         "Last_QDR_CNT   = $" + hex8(card.reg(4)),
                         "kSEG_CODE_L    = $" + hex8(card.reg(5)),
                         "kSEG_CODE_U    = $" + hex8(card.reg(6)), "Error_Reg      = $00000000"}));
    }

    // Supplies the rows for register_write_refusals(), which QtTest runs once per row. The rows
    // cover a value one above the limit, a 0x prefix although the digits are already read as
    // hexadecimal, no digits at all, and a register that the dump shows but that cannot be
    // written.
    void register_write_refusals_data() {
        QTest::addColumn<QString>("reg");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("error");
        QTest::newRow("value too large")
            << "Ctrl_Reg"
            << "80000000"
            << "\"80000000\" is out of range: register values are 0 to 7FFFFFFF";
        QTest::newRow("not hexadecimal") << "Ctrl_Reg"
                                         << "0x10"
                                         << "\"0x10\" is an invalid integer";
        QTest::newRow("empty value") << "Cmd_Reg"
                                     << ""
                                     << "\"\" is an invalid integer";
        QTest::newRow("typed register") << "Last_QDR_CNT"
                                        << "1"
                                        << "\"Last_QDR_CNT\" is not a register that can be written";
    }
    void register_write_refusals() {
        QFETCH(QString, reg);
        QFETCH(QString, value);
        QFETCH(QString, error);
        start(kOneCard);
        write_register(reg, value);
        // Comparing the whole list also proves that one refusal raises a single error.
        QCOMPARE(world_->errors, QStringList({error}));
        QVERIFY(world_->device(0).log().empty());  // nothing reached the card

        // The application keeps running: the next write goes through.
        write_register("Ctrl_Reg", "00000100");
        QCOMPARE(memo().last(), QString("Quorvex #1 Quorvex_Write_Reg Succeeded. $00000100"));
        QCOMPARE(world_->device(0).card()->reg(3), 0x100u);
    }

    // By default an editable QComboBox adds the typed text to its list when Return is pressed.
    // Here the text must stay in the box and the item count must not change.
    void typed_text_does_not_join_the_editable_lists() {
        start(kOneCard);
        const struct {
            const char* box;
            const char* typed;
            int items;
        } cases[] = {{"FPGA_Regs_ComboBox", "Last_QDR_CNT", 4}, {"Test_ComboBox", "77", 43}};
        for (const auto& c : cases) {
            auto* box = child<QComboBox>(form_.get(), c.box);
            // Without this the keys would be added to the text already in the box.
            box->clearEditText();
            QTest::keyClicks(box, c.typed);
            QTest::keyClick(box, Qt::Key_Return);
            QCOMPARE(box->currentText(), QString(c.typed));
            QCOMPARE(box->count(), c.items);
        }
        // The register box still holds the typed name, so the write is refused by the name check
        // and not by the list.
        click("WR_Button");
        QCOMPARE(world_->errors,
                 QStringList({"\"Last_QDR_CNT\" is not a register that can be written"}));
    }

    void fifo_status() {
        start(kOneCard);
        // 31 bytes, which the status shows as $0000001F.
        const std::uint8_t bytes[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                      12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
                                      23, 24, 25, 26, 27, 28, 29, 30, 31};
        world_->device(0).queue_to_host(bytes);
        click("FIFO_Status_Button");
        QCOMPARE(memo(), QStringList({"", "Quorvex #1 FIFO Status:", "  RxBytes: $0000001F",
                                      "  TxBytes: $00000000"}));
        click("Close_Driver_Button");
        click("Clear_Screen_Button");
        // A closed card gives no status lines and no failure text, unlike the close and reset
        // commands.
        click("FIFO_Status_Button");
        QCOMPARE(memo(), QStringList({""}));  // the blank line only
    }

    void clear_first_leaves_only_the_commands_own_output() {
        start(kOneCard);
        child<QCheckBox>(form_.get(), "Clear_Before_Command_CheckBox")->setChecked(true);
        // The counts include the leading blank line; the register dump has 10 because two empty
        // lines come before its eight registers. Close stands before Open so that Open finds the
        // card closed.
        const struct {
            const char* button;
            int lines;
        } commands[] = {{"List_Cards_Button", 2}, {"List_Card_Detail_Button", 12},
                        {"Reset_FPGA_Button", 2}, {"FIFO_Status_Button", 4},
                        {"Read_Regs_Button", 10}, {"Close_Driver_Button", 2},
                        {"Open_Driver_Button", 2}};
        for (const auto& command : commands) {
            // Without earlier output the counts would come out right even if the check box did
            // nothing.
            click("List_Card_Detail_Button");  // something to clear away
            click(command.button);
            QCOMPARE(memo().size(), command.lines);
        }
        write_register("Ctrl_Reg", "1");
        QCOMPARE(memo(), QStringList({"", "Quorvex #1 Quorvex_Write_Reg Succeeded. $1"}));
    }

    void no_card_selected() {
        start(kOneCard);
        // Index -1 means that no item is selected.
        selector()->setCurrentIndex(-1);
        // Without a selection these commands and the register write must do nothing at all: no
        // memo text, no traffic to the card and no error. The card also stays open, so the close
        // did not fall back to card 1.
        for (const char* button : {"Open_Driver_Button", "Close_Driver_Button", "Reset_FPGA_Button",
                                   "FIFO_Status_Button"}) {
            click(button);
        }
        write_register("Ctrl_Reg", "1");
        QCOMPARE(memo(), QStringList({""}));  // an empty memo
        QVERIFY(world_->device(0).log().empty());
        QVERIFY(world_->errors.isEmpty());
        QVERIFY(world_->device(0).is_open());

        // The register dump does not depend on the selection and still prints all of its lines.
        click("Read_Regs_Button");
        QCOMPARE(memo().size(), 10);
        QCOMPARE(memo().last(), QString("Error_Reg      = $00000000"));
    }
};

QTEST_MAIN(DiagnosticsTest)
#include "diagnostics_test.moc"
