// The Misc and Debug pages against a simulated card: the trigger repetition rate (preset, target,
// activation), the run status, the window-adjust bits, marker 2, the debug marker, the board
// serial number, the raw segment-code and sample-memory writes, the printer dialog and the
// calibration label's text.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "../driver/wire_transfers.h"
#include "app/dialogs.h"
#include "app/number_texts.h"
#include "app/support_contact.h"
#include "driver/quorvex_api.h"
#include "driver/registers.h"
#include "driver/run_control.h"
#include "gui_world.h"

using namespace qvx_test;
using qvx::test::reg_write;
using qvx::test::Transfer;

namespace {

// One simulated card. serial_number_label expects 218 for the SN00218 in this name.
constexpr const char* kOneCard = "Quorvex_E_SN00218_M2@FT1A2B3C";

// Dialogs that count the printer dialogs asked for and never block.
class CountingDialogs final : public app::Dialogs {
  public:
    // Keeps a reference to the test's counter, so the counter must outlive the installation of
    // these dialogs.
    explicit CountingDialogs(int& printer_dialogs) : printer_dialogs_(printer_dialogs) {}
    // No value is the answer of a cancelled dialog.
    std::optional<QString> open_file_name(QWidget*, const QString&) override {
        return std::nullopt;
    }
    std::optional<QString> save_file_name(QWidget*, const QString&) override {
        return std::nullopt;
    }
    bool confirm(QWidget*, const QString&) override { return false; }
    void printer_setup(QWidget*) override { ++printer_dialogs_; }

  private:
    int& printer_dialogs_;
};

// Lays out each value in `bytes` bytes, lowest byte first: 0x111 in 8 bytes becomes 11 01 and six
// zeros. `bytes` may be 8 at most, since a shift by 64 bits is undefined.
std::vector<std::uint8_t> little_endian(std::initializer_list<std::uint64_t> values, int bytes) {
    std::vector<std::uint8_t> out;
    for (std::uint64_t value : values) {
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
    return out;
}

}  // namespace

// Each test calls start() first, which fills world_ and form_; the helpers below dereference both.
// cleanup() empties them again, so no card state or file passes from one test or data row to the
// next.
class MiscDebugTest : public QObject {
    Q_OBJECT

    std::unique_ptr<GuiWorld> world_;
    // Declared after world_, so that the window is also destroyed before its world when the
    // members go by themselves.
    std::unique_ptr<TMain_Form> form_;

    // The start-up of the window talks to the card as well. Clearing the log at the end leaves
    // wire() with just the transfers that the test itself causes.
    void start(const char* devices = kOneCard) {
        world_ = std::make_unique<GuiWorld>(devices);
        form_ = world_->start();
        world_->device(0).clear_log();
    }
    // Looks a control up by object name. The result is null when no child has both this name and
    // this type, so a list or a label needs its type given.
    template <class Widget = QPushButton>
    Widget* control(const char* name) const {
        return child<Widget>(form_.get(), name);
    }
    void click(const char* button) { control(button)->click(); }
    // Changing the index from code does not send activated(), which Qt keeps for a choice by the
    // user. It is sent by hand here, after the index, so that a handler reads the new item.
    void pick(const char* list, int index) {
        auto* box = control<QComboBox>(list);
        box->setCurrentIndex(index);
        emit box->activated(index);
    }
    sim::CardFpga& card() { return *world_->device(0).card(); }
    std::vector<Transfer> wire() { return qvx::test::transfers(world_->device(0)); }
    QCheckBox* activation() const { return control<QCheckBox>("En_Trig_Rate_CheckBox"); }
    QString target() const { return control<QLineEdit>("Rep_Rate_Target_Edit")->text(); }
    QString actual() const { return control<QLineEdit>("Rep_Rate_Actual_Edit")->text(); }
    // The expected text goes through the driver's own calculation and the window's own formatting,
    // because a period in whole counts may not meet the wanted rate exactly.
    static QString achieved_text(float rate) {
        const auto achieved = static_cast<double>(qvx::repetition_setting(rate).achieved);
        return QString::fromStdString(app::rate_text(achieved));
    }

  private slots:
    // Qt Test calls this after every test function and data row, failed ones too. The window goes
    // first, while its cards, its error report and its working directory still exist.
    void cleanup() {
        form_.reset();
        world_.reset();
    }

    // --- Trigger repetition rate ------------------------------------------------------------

    void activation_writes_the_rate_first() {
        start();
        activation()->click();
        const std::vector<Transfer> writes = wire();
        // Rate written (repetition off, then the period), then the internal source and the enable.
        const std::uint32_t period = qvx::repetition_setting(100000.0f).count;
        // Control word, period, then two more control words. The period thus reaches the card
        // while the repetition is off, and the enable bit comes last.
        QCOMPARE(writes.size(), 4u);
        // Destination 3 is the number of Ctrl_Reg.
        QCOMPARE(writes[0].destination, 3u);
        QCOMPARE(writes[0].value & qvx::TRIG_REP_EN, 0u);
        QVERIFY(writes[1] == reg_write(qvx::Trig_Rate_Reg, period));
        QCOMPARE(writes[3].destination, 3u);
        QVERIFY((writes[3].value & qvx::TRIG_REP_EN) != 0);
        QVERIFY((card().reg(qvx::Ctrl_Reg) & (qvx::TRIG_REP_EN | qvx::INT_TRIG)) ==
                (qvx::TRIG_REP_EN | qvx::INT_TRIG));
        // The simulated card works its rate out of the registers: a period of 600, for example,
        // gives 60e6 / 600 = 100,000 per second.
        QCOMPARE(sim::repetition_rate(card()), 60e6 / period);
        QCOMPARE(actual(), achieved_text(100000.0f));

        world_->device(0).clear_log();
        activation()->click();  // unchecked: repetition off
        QCOMPARE(wire().size(), 1u);
        QCOMPARE(card().reg(qvx::Ctrl_Reg) & qvx::TRIG_REP_EN, 0u);
        QCOMPARE(sim::repetition_rate(card()), 0.0);
    }

    // A pick of the preset shown keeps the repetition on and sends nothing; another one switches
    // it off and writes its rate.
    void repicking_the_shown_rep_rate_keeps_the_repetition() {
        start();
        activation()->click();
        QVERIFY((card().reg(qvx::Ctrl_Reg) & qvx::TRIG_REP_EN) != 0);
        world_->device(0).clear_log();
        auto* presets = control<QComboBox>("Rep_Rate_ComboBox");
        const int shown = presets->currentIndex();
        // Zero steps down takes the item already shown. Qt sends activated() for such a pick too,
        // although the index does not change, so the window has to notice by itself that nothing
        // is new.
        pick_in_popup(presets, 0);
        QCOMPARE(presets->currentIndex(), shown);
        QVERIFY(world_->device(0).log().empty());
        QVERIFY(activation()->isChecked());
        QVERIFY((card().reg(qvx::Ctrl_Reg) & qvx::TRIG_REP_EN) != 0);

        pick_in_popup(presets, 1);
        QCOMPARE(presets->currentIndex(), shown + 1);
        QVERIFY(!activation()->isChecked());
        QCOMPARE(card().reg(qvx::Ctrl_Reg) & qvx::TRIG_REP_EN, 0u);
        QCOMPARE(target(), presets->currentText());
        QVERIFY(world_->errors.isEmpty());
    }

    void preset_while_active_disables_first() {
        start();
        activation()->click();
        world_->device(0).clear_log();
        pick("Rep_Rate_ComboBox", 2);  // "50,000.00"
        const std::vector<Transfer> writes = wire();
        // Repetition off by the unchecked box, then the rate's own off and its period.
        QCOMPARE(writes.size(), 3u);
        QCOMPARE(writes[0].destination, 3u);
        QCOMPARE(writes[0].value & qvx::TRIG_REP_EN, 0u);
        QVERIFY(writes[2] ==
                reg_write(qvx::Trig_Rate_Reg, qvx::repetition_setting(50000.0f).count));
        QVERIFY(!activation()->isChecked());
        QCOMPARE(card().reg(qvx::Ctrl_Reg) & qvx::TRIG_REP_EN, 0u);
        QCOMPARE(target(), QString("50,000.00"));
        QCOMPARE(actual(), achieved_text(50000.0f));
        QVERIFY(world_->errors.isEmpty());
    }

    // The rows pin the lower bound from both sides: 19,999 is refused and 20,000.00 is taken. A
    // refused text shows up as an actual rate of "0.00".
    void write_target_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<float>("rate");  // as read; 0 when refused
        QTest::addColumn<QString>("actual");
        // The dollar sign, comma, blank and percent sign are dropped before reading, which leaves
        // 150000.
        QTest::newRow("dollar, comma, space, percent") << "$150,000 %" << 150000.0f << "150,000.00";
        QTest::newRow("above the range") << "250,000" << 0.0f << "0.00";
        QTest::newRow("below the range") << "19,999" << 0.0f << "0.00";
        QTest::newRow("unreadable") << "fast" << 0.0f << "0.00";
        QTest::newRow("lowest") << "20,000.00" << 20000.0f << "20,000.00";
    }
    void write_target() {
        QFETCH(QString, text);
        QFETCH(float, rate);
        QFETCH(QString, actual);
        start();
        control<QLineEdit>("Rep_Rate_Target_Edit")->setText(text);
        click("Set_Rep_Rate_Button");
        // The fetched variable `actual` hides the method of the same name, hence this->.
        QCOMPARE(this->actual(), actual);
        QCOMPARE(target(), text);  // left as typed
        const auto rate_writes = qvx::test::register_values(wire(), qvx::Trig_Rate_Reg);
        // An exact comparison is right here: the 0 comes unchanged from the data row and is not
        // calculated.
        if (rate == 0) {
            QVERIFY(wire().empty());  // refused by the driver: nothing sent
        } else {
            QCOMPARE(rate_writes, std::vector<std::uint32_t>{qvx::repetition_setting(rate).count});
        }
        QVERIFY(world_->errors.isEmpty());
    }

    void run_status() {
        start();
        auto* label = control<QLabel>("Read_Label");
        click("Check_if_Running_Button");
        // The label shows the status word as eight hex digits and an h: 33 before the run, 77
        // while running, 0 once the card is closed.
        QCOMPARE(label->text(), QString("00000033h"));
        click("RUN_BitBtn");
        click("Check_if_Running_Button");
        QCOMPARE(label->text(), QString("00000077h"));
        // Closes the card through the driver, without the window's doing. The driver counts cards
        // from 1, so this is device(0) of the simulator.
        Quorvex_Close(1);
        click("Check_if_Running_Button");
        QCOMPARE(label->text(), QString("00000000h"));
    }

    // --- Debug page -------------------------------------------------------------------------

    void window_adjust_data() {
        // Each channel has two bits in Ctrl_Reg: bits 12 and 13 for CH1, bits 14 and 15 for CH2. A
        // pick sends two writes, the low bit first. CH2 from 1 to 2 therefore goes 0x4000, 0x0000,
        // 0x8000.
        QTest::addColumn<QString>("list");
        QTest::addColumn<uint>("shadow");  // Ctrl_Reg before
        QTest::addColumn<int>("value");
        QTest::addColumn<uint>("first");
        QTest::addColumn<uint>("second");
        QTest::newRow("CH2 3 from 0") << "CH2_Win_Adj_ComboBox" << 0u << 3 << 0x4000u << 0xC000u;
        QTest::newRow("CH1 0 from 3") << "CH1_Win_Adj_ComboBox" << 0x3000u << 0 << 0x2000u << 0u;
        // Value 1 sets just bit 12: 0xC104 becomes 0xD104. The high bit is already 0, yet its
        // write is still sent, so both columns are equal.
        QTest::newRow("CH1 1 keeps other bits")
            << "CH1_Win_Adj_ComboBox" << 0x0000C104u << 1 << 0x0000D104u << 0x0000D104u;
        QTest::newRow("CH2 2 from 1") << "CH2_Win_Adj_ComboBox" << 0x4000u << 2 << 0u << 0x8000u;
    }
    void window_adjust() {
        QFETCH(QString, list);
        QFETCH(uint, shadow);
        QFETCH(int, value);
        QFETCH(uint, first);
        QFETCH(uint, second);
        start();
        // Set through the driver and not in the simulated card, so that the driver too knows the
        // bits it has to keep. The log is cleared next, or this write would count as one of the
        // pick's.
        Quorvex_Write_Reg(1, qvx::Ctrl_Reg, shadow);
        world_->device(0).clear_log();
        pick(list.toLatin1().constData(), value);
        QVERIFY(wire() == std::vector<Transfer>({reg_write(3, first), reg_write(3, second)}));
        QCOMPARE(card().reg(qvx::Ctrl_Reg), second);
    }

    void marker2_and_debug_marker() {
        start();
        // The register takes the list index, which is the marker position plus 3: "-3" gives 0 and
        // "7" gives 10.
        pick("Place_MRK2_ComboBox", 0);   // "-3"
        pick("Place_MRK2_ComboBox", 10);  // "7"
        QCOMPARE(qvx::test::register_values(wire(), qvx::Mrk2_Reg),
                 std::vector<std::uint32_t>({0u, 10u}));

        world_->device(0).clear_log();
        control<QCheckBox>("Debug_MKR2_CheckBox")->click();
        QVERIFY((card().reg(qvx::Ctrl_Reg) & qvx::DEBUG_MKR2) != 0);
        control<QCheckBox>("Debug_MKR2_CheckBox")->click();
        QCOMPARE(card().reg(qvx::Ctrl_Reg) & qvx::DEBUG_MKR2, 0u);
        // One write for each click, on and off.
        QCOMPARE(qvx::test::register_values(wire(), qvx::Ctrl_Reg).size(), 2u);
    }

    void serial_number_label() {
        start();
        click("Qvx_SerNum_Button");
        QCOMPARE(control<QLabel>("Qvx_SerNum_Label")->text(), QString("218"));
        // A card number beyond the cards found: the details cannot be read.
        control<QComboBox>("Board_Number_ComboBox")->setCurrentIndex(1);
        click("Qvx_SerNum_Button");
        // 999999 stands in the label when no serial number could be read.
        QCOMPARE(control<QLabel>("Qvx_SerNum_Label")->text(), QString("999999"));
    }

    void raw_segment_code_write() {
        start();
        click("Write_SegCode_BitBtn");
        const std::vector<Transfer> expected = {
            reg_write(qvx::End_Addr_Reg, 10),
            qvx::test::block(qvx::SegCode_Port,
                             little_endian({0x000, 0x111, 0x222, 0x333, 0x444}, 8))};
        // Comparing the whole list also fixes the order, end address before codes, and rules out
        // any further transfer. The block is 5 codes of 8 bytes, 40 bytes in all.
        QVERIFY(wire() == expected);
        QCOMPARE(card().memory().codes(),
                 std::vector<std::uint64_t>({0x000, 0x111, 0x222, 0x333, 0x444}));
    }

    void raw_sample_memory_write() {
        start();
        click("Write_QDR_BitBtn");
        const std::vector<Transfer> writes = wire();
        std::vector<std::uint8_t> words;
        for (const Transfer& t : writes) {
            if (t.destination == qvx::QDR_Port) words = t.payload;
        }
        // The five words, then the stream's two filler bytes; 0x5555 on never goes out.
        QVERIFY(words.size() >= 10);
        // Cuts the filler off: 5 words of 2 bytes are 10 bytes. The size check above has to come
        // first, because resize() would fill a short payload up with zeros.
        words.resize(10);
        QCOMPARE(words, little_endian({0x0000, 0x1111, 0x2222, 0x3333, 0x4444}, 2));
        QCOMPARE(card().memory().lane(0, 0),
                 std::vector<std::uint16_t>({0x0000, 0x1111, 0x2222, 0x3333, 0x4444}));
        QCOMPARE(card().memory().lane_streams(), 1u);
    }

    void printer_dialog_through_the_seam() {
        start();
        int dialogs = 0;
        // The dialogs replaced are kept, to be put back after the click.
        auto previous = app::install_dialogs(std::make_unique<CountingDialogs>(dialogs));
        click("Printer_Dialog_Test_Button");
        // Put back before the comparisons, since a failing QCOMPARE leaves the function at once
        // and the installed dialogs would go on pointing at the local counter.
        app::install_dialogs(std::move(previous));
        QCOMPARE(dialogs, 1);
        QVERIFY(world_->device(0).log().empty());
    }

    void calibration_label_names_the_support_address() {
        start();
        const QStringList lines =
            control<QLabel>("Calibration_Error_Label")->text().split(QLatin1Char('\n'));
        // Checked first, because a failure returns here and the two accesses by index below are
        // not reached with fewer lines.
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0], QString("Calibration Missing. Download latest code or contact "));
        QCOMPARE(lines[1], QString("Veltrane at \"%1\".")
                               .arg(QString::fromLatin1(app::kSupportEmail.data(),
                                                        app::kSupportEmail.size())));
    }

    void no_card_selected_does_nothing() {
        start();
        // Index -1 means that no card is selected. The simulated card is still there, so its empty
        // log proves that none of the actions below reached it.
        control<QComboBox>("Board_Number_ComboBox")->setCurrentIndex(-1);
        activation()->click();
        pick("Rep_Rate_ComboBox", 2);
        click("Set_Rep_Rate_Button");
        click("Check_if_Running_Button");
        pick("CH1_Win_Adj_ComboBox", 3);
        pick("Place_MRK2_ComboBox", 0);
        control<QCheckBox>("Debug_MKR2_CheckBox")->click();
        click("Qvx_SerNum_Button");
        click("Write_SegCode_BitBtn");
        click("Write_QDR_BitBtn");
        QVERIFY(world_->device(0).log().empty());
        // Both labels still show the text they had at creation, and the target keeps its first
        // rate although another preset was picked.
        QCOMPARE(control<QLabel>("Read_Label")->text(), QString("Hex Value"));
        QCOMPARE(control<QLabel>("Qvx_SerNum_Label")->text(), QString("Qvx_SerNum_Label"));
        QCOMPARE(target(), QString("100,000.00"));
        QVERIFY(world_->errors.isEmpty());
    }
};

// Supplies main() with an application object and runs the slots. The include below is needed
// because the Q_OBJECT class stands in a .cpp file.
QTEST_MAIN(MiscDebugTest)
#include "misc_debug_test.moc"
