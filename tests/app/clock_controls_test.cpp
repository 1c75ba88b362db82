// The clock controls of the single-segment page against simulated cards: presets and the custom
// clock (with the stop-and-restart convention), the glitch test, the clock reference and the
// power button, with what reaches the card and its synthesiser.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QtTest>

#include "../driver/wire_transfers.h"
#include "app/clock_texts.h"
#include "driver/accessors.h"
#include "driver/registers.h"
#include "gui_world.h"

using namespace qvx_test;

namespace {

// Two-channel model with serial number 218, above the power-down limit of 179, so the power button
// is enabled for it.
constexpr const char* kQuorvex = "Quorvex_E_SN00218_M2@FT1A2B3C";
// One-channel model, used where a test needs clocks up to 4.0 GHz. Its start-up clock is 3.0e9,
// against 2.0e9 for the card above.
constexpr const char* kThraxel = "Quorvex_Z_Thrx_B_SN232_M16@FT77";

// ensurePolished makes the widget take its style before the palette is read; without it a widget
// not yet shown could report colours that are not final.
QString colour_of(QWidget* control, QPalette::ColorRole role) {
    control->ensurePolished();
    return control->palette().color(role).name();
}

// Puts a colour name into the "#rrggbb" form that colour_of returns, so the two can be compared as
// text: "blue" becomes "#0000ff".
QString colour(const char* name) {
    return QColor(name).name();
}

}  // namespace

// Each test calls start() first, then works the form's controls and compares three things: what
// the form shows, the state of the simulated card, and the log of what was sent to it. The helpers
// dereference form_ and world_, so none of them may be used before start().
class ClockControlsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<GuiWorld> world_;
    std::unique_ptr<TMain_Form> form_;

    // The log is cleared last, so that a test sees only the traffic its own actions cause and not
    // that of the start-up. Counters such as reset_pulses() are read as a baseline by the tests
    // that need them.
    void start(const char* devices = kQuorvex) {
        world_ = std::make_unique<GuiWorld>(devices);
        form_ = world_->start();
        world_->device(0).clear_log();
    }
    template <class Widget = QPushButton>
    Widget* control(const char* name) const {
        return child<Widget>(form_.get(), name);
    }
    QLineEdit* target() const { return control<QLineEdit>("Clock_Rate_Target_Edit"); }
    QLineEdit* actual() const { return control<QLineEdit>("Clock_Rate_Actual_Edit"); }
    sim::CardFpga& card() { return *world_->device(0).card(); }
    // The rate the simulated synthesiser has been programmed to, independent of the texts in the
    // form.
    double clock() { return card().synth().sample_clock_hz(); }
    // setCurrentIndex does not emit activated, which Qt keeps for choices by the user, so it is
    // emitted here by hand. It is emitted even if index was already the current one.
    void pick(const char* list, int index) {
        auto* box = control<QComboBox>(list);
        box->setCurrentIndex(index);
        emit box->activated(index);
    }
    // The text must be in place before the click, as click() runs the connected slots before it
    // returns.
    void set_custom(const QString& text) {
        target()->setText(text);
        control("Set_Clock_Rate_Button")->click();
    }
    // Label colours: which field the clock came from.
    void expect_source(bool custom) {
        const auto label = [&](const char* name) {
            return colour_of(control<QLabel>(name), QPalette::WindowText);
        };
        // The two source labels swap colours: after a custom clock Custom_Label is blue and
        // Preset_Label teal, after a preset the reverse. Target_Label and Actual_Label are blue in
        // both cases. A failed QCOMPARE returns from this helper only; the calling test runs on,
        // though it is marked as failed.
        QCOMPARE(label("Preset_Label"), colour(custom ? "teal" : "blue"));
        QCOMPARE(label("Custom_Label"), colour(custom ? "blue" : "teal"));
        QCOMPARE(label("Target_Label"), colour("blue"));
        QCOMPARE(label("Actual_Label"), colour("blue"));
    }

  private slots:
    // Qt Test calls this after each test function and after each data row, also when one failed.
    // The form goes before the world that made it, the reverse of start().
    void cleanup() {
        form_.reset();
        world_.reset();
    }

    void preset_while_running() {
        start();
        control("RUN_BitBtn")->click();
        // Drops the writes of the RUN click, so that the register values examined below belong to
        // the preset change alone.
        world_->device(0).clear_log();
        pick("Clock_Rate_ComboBox", 3);  // "500.0e6"
        QCOMPARE(target()->text(), QString("500.0e6"));
        QCOMPARE(clock(), 500e6);
        QCOMPARE(actual()->text(), QString("5.000000000E+8"));
        expect_source(false);
        QVERIFY(card().sequencer().running());
        // One start from the RUN click and one from the restart after the clock was set.
        QCOMPARE(card().sequencer().starts(), 2u);
        QCOMPARE(card().sequencer().soft_triggers(), 2u);  // auto-start, twice
        const auto writes =
            qvx::test::register_values(qvx::test::transfers(world_->device(0)), qvx::Ctrl_Reg);
        QCOMPARE(writes[1] & qvx::RUN, 0u);  // stopped before the synthesiser words
        // The register ends with RUN set again; together with the cleared bit above, this shows a
        // stop followed by a restart.
        QVERIFY((card().reg(qvx::Ctrl_Reg) & qvx::RUN) != 0);
        QCOMPARE(control("RUN_BitBtn")->text(), QString("STOP"));
        QVERIFY(world_->errors.isEmpty());
    }

    // A pick of the preset shown (here the one the start-up selected) leaves the running output
    // and the clock alone; a pick of another one stops, clocks and restarts.
    void repicking_the_shown_preset_does_nothing() {
        start();
        control("RUN_BitBtn")->click();
        world_->device(0).clear_log();
        auto* presets = control<QComboBox>("Clock_Rate_ComboBox");
        QCOMPARE(presets->currentIndex(), 1);
        // The number counts entries from the one shown: 0 picks the shown entry again and leaves
        // index 1, while the 1 passed further down moves to index 2.
        pick_in_popup(presets, 0);
        QCOMPARE(presets->currentIndex(), 1);
        QVERIFY(world_->device(0).log().empty());
        QCOMPARE(card().sequencer().starts(), 1u);
        QVERIFY(card().sequencer().running());
        QCOMPARE(clock(), 2.0e9);

        pick_in_popup(presets, 1);
        QCOMPARE(presets->currentIndex(), 2);
        QCOMPARE(clock(), 1.0e9);
        QCOMPARE(card().sequencer().starts(), 2u);
        QVERIFY(card().sequencer().running());
        QVERIFY(world_->errors.isEmpty());
    }

    // Supplies the rows for custom_clock, which runs once for each, with a new form and card. The
    // lower limit itself, 25e6, is accepted; 20e6 and 6e9 lie outside the range and are ignored
    // without an error.
    void custom_clock_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("rate");  // 0: ignored
        QTest::newRow("grouped digits") << "2,500,000,000" << 2.5e9;
        QTest::newRow("exponent") << "2.5e9" << 2.5e9;
        QTest::newRow("lowest") << "25e6" << 25e6;
        QTest::newRow("plain digits") << "100000000" << 100e6;
        QTest::newRow("below the range") << "20e6" << 0.0;
        QTest::newRow("above the range") << "6e9" << 0.0;
    }
    void custom_clock() {
        QFETCH(QString, text);
        QFETCH(double, rate);
        start();
        set_custom(text);
        // Holds for the ignored rates too: the labels turn to custom although the clock stays as
        // it was.
        expect_source(true);
        QCOMPARE(target()->text(), text);  // left as typed
        if (rate == 0) {
            // start() cleared the log, so an empty list means that the click sent nothing to the
            // card. The clock and its text stay at the start-up preset.
            QVERIFY(world_->device(0).writes().empty());
            QCOMPARE(clock(), 2.0e9);
            QCOMPARE(actual()->text(), QString("2.000e9"));
        } else {
            QCOMPARE(clock(), rate);
            QCOMPARE(actual()->text(), QString::fromStdString(app::actual_rate_text(rate)));
        }
        QVERIFY(world_->errors.isEmpty());
    }

    // Unlike a rate out of range, a text that is no number raises an error, and by then the output
    // has been stopped. The restart is not reached, so both run buttons show RUN, Timer1 is idle
    // and the clock keeps its old rate.
    void unreadable_clock_text_leaves_the_output_stopped() {
        start();
        control<QRadioButton>("Timed_Trigger_RadioButton")->click();
        control("RUN_BitBtn")->click();
        set_custom("2.5 GHz");
        QCOMPARE(world_->errors, QStringList({"\"2.5 GHz\" is an invalid float"}));
        QVERIFY(!card().sequencer().running());
        QCOMPARE(control("RUN_BitBtn")->text(), QString("RUN"));
        QCOMPARE(control("RUN_BitBtn1")->text(), QString("RUN"));
        QVERIFY(!form_->findChild<QTimer*>("Timer1")->isActive());
        QCOMPARE(clock(), 2.0e9);
    }

    // A step stands for that many times 100 MHz: 30 gives 3.000e9 and 9 gives 9.000e8. Two rows
    // depart from this: 45 changes nothing in the target, and 99 gives 4.000e9 instead of 9.9e9.
    void glitch_test_data() {
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("target");
        QTest::addColumn<double>("rate");
        QTest::newRow("30") << "30"
                            << "3.000e9" << 3.0e9;
        QTest::newRow("9") << "9"
                           << "9.000e8" << 900e6;
        // 45 leaves the target as it was; the clock is set from it again.
        QTest::newRow("45") << "45"
                            << "1.000e9" << 1.0e9;
        QTest::newRow("99") << "99"
                            << "4.000e9" << 4.0e9;
    }
    void glitch_test() {
        QFETCH(QString, step);
        QFETCH(QString, target);
        QFETCH(double, rate);
        start(kThraxel);
        // The local target declared by QFETCH hides the member function of that name, hence
        // this->. The text set here is what the row for 45 expects to find unchanged.
        this->target()->setText("1.000e9");
        control("RUN_BitBtn")->click();
        world_->device(0).clear_log();
        auto* steps = control<QComboBox>("Test_ComboBox");
        // setEditText changes neither the current index nor emits activated. The signal therefore
        // carries an index that need not match the step; the text is what decides the result.
        steps->setEditText(step);
        emit steps->activated(steps->currentIndex());
        QCOMPARE(this->target()->text(), target);
        QCOMPARE(clock(), rate);
        QCOMPARE(actual()->text(), QString::fromStdString(app::actual_rate_text(rate)));
        // The glitch test counts as a custom clock, since it goes through the target field.
        expect_source(true);
        // Stopped once, restarted once.
        QVERIFY(card().sequencer().running());
        QCOMPARE(card().sequencer().starts(), 2u);
        QVERIFY(world_->errors.isEmpty());
    }

    // A typed step ended with Enter runs the test once, whether or not the list holds it.
    void glitch_test_typed_step_data() {
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("target");
        QTest::newRow("not in the list") << "99"
                                         << "4.000e9";
        QTest::newRow("in the list") << "25"
                                     << "2.500e9";
    }
    void glitch_test_typed_step() {
        QFETCH(QString, step);
        QFETCH(QString, target);
        start(kThraxel);
        control("RUN_BitBtn")->click();
        auto* steps = control<QComboBox>("Test_ComboBox");
        steps->setVisible(true);
        // With the old text selected, the first key replaces it; otherwise the step would be added
        // to what the field already holds.
        steps->lineEdit()->selectAll();
        QTest::keyClicks(steps->lineEdit(), step);
        QCOMPARE(card().sequencer().starts(), 1u);  // typing alone sets nothing
        QTest::keyClick(steps->lineEdit(), Qt::Key_Return);
        QCOMPARE(this->target()->text(), target);
        // The expected rate is worked out from the row's target text, so the rows need no third
        // column.
        QCOMPARE(clock(), app::parse_clock_text(target.toStdString()));
        QCOMPARE(card().sequencer().starts(), 2u);  // one stop and restart
        QVERIFY(world_->errors.isEmpty());
    }

    // Same outcome as an unreadable custom clock: one error, the output left stopped, and the
    // clock still at this card's start-up rate of 3.0e9.
    void glitch_test_with_a_text_that_is_no_integer() {
        start(kThraxel);
        control("RUN_BitBtn")->click();
        auto* steps = control<QComboBox>("Test_ComboBox");
        steps->setEditText("3x");
        emit steps->activated(steps->currentIndex());
        QCOMPARE(world_->errors, QStringList({"\"3x\" is an invalid integer"}));
        QVERIFY(!card().sequencer().running());
        QCOMPARE(control("RUN_BitBtn")->text(), QString("RUN"));
        QCOMPARE(clock(), 3.0e9);
    }

    void reference_switch() {
        start();
        // Moves the clock away from the preset first; otherwise the 2.0e9 expected after the
        // switch could not be told from a clock that was never set again.
        set_custom("1,000,000,000");
        QCOMPARE(clock(), 1.0e9);
        // The start-up may have pulsed the reset already, so the checks below count from this
        // value: one more for each switch of the reference.
        const int resets = world_->device(0).reset_pulses();

        control<QRadioButton>("Ext_10MHz_Clock_RadioButton")->click();
        // One re-initialisation for the switch, the external reference, then the preset clock.
        QCOMPARE(world_->device(0).reset_pulses(), resets + 1);
        QVERIFY((card().reg(qvx::Ctrl_Reg) & qvx::EXT_REF) != 0);
        QVERIFY(card().synth().external_reference());
        QCOMPARE(clock(), 2.0e9);
        QCOMPARE(target()->text(), QString("2.000e9"));  // the custom text is overwritten
        QCOMPARE(actual()->text(), QString("2.000000000E+9"));
        expect_source(false);

        // Switching back costs a reset of its own and clears the reference both in the register
        // and in the synthesiser.
        control<QRadioButton>("Int_50MHz_Clock_RadioButton")->click();
        QCOMPARE(world_->device(0).reset_pulses(), resets + 2);
        QCOMPARE(card().reg(qvx::Ctrl_Reg) & qvx::EXT_REF, 0u);
        QVERIFY(!card().synth().external_reference());
        QCOMPARE(clock(), 2.0e9);
        QVERIFY(world_->errors.isEmpty());
    }

    // What reached the card since the log was cleared, as steps: "stop" and "run" (Ctrl_Reg's
    // RUN bit falls or rises), "reset" (the bridge's bit mode changes of a reset pulse or of the
    // power pin, one step for a run of them) and "ref" (the reference bit changes).
    QStringList steps(std::uint32_t ctrl) {
        // ctrl is the value Ctrl_Reg had before the first logged write. Each write is compared
        // with the one before it, so a wrong starting value would add or hide a first step.
        QStringList out;
        // Drops a step equal to the last one, so the several bit mode changes of one reset pulse
        // give a single "reset". Equal steps with another between them are kept.
        const auto add = [&out](const char* step) {
            if (out.isEmpty() || out.last() != QLatin1String(step)) out.append(step);
        };
        for (const auto& event : world_->device(0).log()) {
            if (event.kind == sim::WireEvent::Kind::BitMode) add("reset");
            // Writes that failed are passed over; counting them would let ctrl drift from what was
            // sent successfully.
            if (event.kind != sim::WireEvent::Kind::Write || event.status != 0) continue;
            for (const auto& t : qvx::test::transfers(event.bytes)) {
                if (t.destination != qvx::Ctrl_Reg) continue;
                // The XOR leaves the bits that changed. With RUN set in ctrl, a write without it
                // adds "stop", and a later write with it adds "run"; writes that keep the bit add
                // nothing.
                if ((t.value ^ ctrl) & qvx::RUN) add((t.value & qvx::RUN) ? "run" : "stop");
                if ((t.value ^ ctrl) & qvx::EXT_REF) add("ref");
                ctrl = t.value;
            }
        }
        return out;
    }

    // The reference switch and the power-up re-initialise the card: with the output running it
    // is stopped before that and started again after the clock is set.
    void reference_switch_and_power_up_while_running() {
        start();
        control("RUN_BitBtn")->click();
        QVERIFY(card().sequencer().running());
        // Read while the output runs, so RUN is set in it and the first write that clears the bit
        // shows up as "stop".
        const std::uint32_t running = card().reg(qvx::Ctrl_Reg);
        world_->device(0).clear_log();
        control<QRadioButton>("Ext_10MHz_Clock_RadioButton")->click();
        QCOMPARE(steps(running), QStringList({"stop", "reset", "ref", "run"}));
        QVERIFY(card().sequencer().running());
        QCOMPARE(card().sequencer().starts(), 1u);  // once since the card's reset
        QVERIFY(card().synth().external_reference());
        QCOMPARE(clock(), 2.0e9);
        QCOMPARE(control("RUN_BitBtn")->text(), QString("STOP"));

        auto* power = control("PWR_DWN_BitBtn");
        power->click();  // power down: the output is not stopped for it
        QCOMPARE(power->text(), QString("PWR_UP"));
        // The powered-down card lost its registers; the driver still holds what it wrote.
        const std::uint32_t ctrl = qvx::Reg_Shadow(1, qvx::Ctrl_Reg);
        world_->device(0).clear_log();
        power->click();
        // "stop" can appear because the value held by the driver still has RUN set. "ref" is
        // absent: none of the power-up's writes changes the reference bit from that held value.
        QCOMPARE(steps(ctrl).join(" "), QString("stop reset run"));
        QVERIFY(world_->device(0).powered());
        QVERIFY(card().sequencer().running());
        QCOMPARE(card().sequencer().starts(), 1u);
        QCOMPARE(clock(), 2.0e9);
        QCOMPARE(control("RUN_BitBtn")->text(), QString("STOP"));
        QVERIFY(world_->errors.isEmpty());
    }

    void power_button_twice() {
        start();
        auto* power = control("PWR_DWN_BitBtn");
        // The button depends on the serial number: this card's 218 is above the two-channel
        // model's limit of 179.
        QVERIFY(power->isEnabled());
        // A clock other than the preset, so that the return to 2.0e9 after power-up can be seen.
        set_custom("1e9");
        const int resets = world_->device(0).reset_pulses();

        power->click();
        // The text names what the next click does, not the present state: PWR_UP in red while the
        // card is down, PWR_DWN in purple while it is up.
        QCOMPARE(power->text(), QString("PWR_UP"));
        QCOMPARE(colour_of(power, QPalette::ButtonText), colour("red"));
        QVERIFY(!world_->device(0).powered());

        power->click();
        QCOMPARE(power->text(), QString("PWR_DWN"));
        QCOMPARE(colour_of(power, QPalette::ButtonText), colour("purple"));
        QVERIFY(world_->device(0).powered());
        QCOMPARE(world_->device(0).reset_pulses(), resets + 1);  // initialised again
        QCOMPARE(clock(), 2.0e9);                                // at the selected preset
        QCOMPARE(target()->text(), QString("2.000e9"));
        expect_source(false);
        QVERIFY(world_->errors.isEmpty());
    }

    void no_card_selected_does_nothing() {
        start();
        // Index -1 means no entry is selected. After that each clock control and the power button
        // is worked once.
        control<QComboBox>("Board_Number_ComboBox")->setCurrentIndex(-1);
        set_custom("1e9");
        pick("Clock_Rate_ComboBox", 3);
        auto* steps = control<QComboBox>("Test_ComboBox");
        emit steps->activated(steps->currentIndex());
        control<QRadioButton>("Ext_10MHz_Clock_RadioButton")->click();
        control("PWR_DWN_BitBtn")->click();
        QVERIFY(world_->device(0).writes().empty());
        // Stricter than the check on writes, as the log also holds other events such as bit mode
        // changes. It covers the deselection itself too, since the log was last cleared in
        // start().
        QVERIFY(world_->device(0).log().empty());
        QCOMPARE(control("PWR_DWN_BitBtn")->text(), QString("PWR_DWN"));
        QVERIFY(world_->errors.isEmpty());
    }
};

// Provides a main that creates the application object and runs the private slots as tests. The moc
// file is included after it because a class with Q_OBJECT defined in a .cpp file needs its
// generated code in the same translation unit.
QTEST_MAIN(ClockControlsTest)
#include "clock_controls_test.moc"
