// TMain_Form: the control application's one window. Its handlers are thin: they read controls,
// call the driver (compiled in) and the application's logic modules, and write controls. Every
// handler runs guarded: an error it does not test for ends it and goes to the general error
// report, and the application keeps running.
#pragma once

#include <QString>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/trigger_mode.h"
#include "cards/card_startup.h"
#include "commands/command_poller.h"
#include "commands/flag_lock.h"
#include "waveforms/segment_table.h"
#include "waveforms/segment_table_file.h"

class QAbstractButton;
class QComboBox;

namespace qvx::waves {
class SegmentStore;
}

namespace app {
class PreviewPage;
}

namespace qvx::cmd {
class CardLocks;
class InstrumentServer;
class MessageExecutor;
}  // namespace qvx::cmd

namespace Ui {
class TMain_Form;
}

class TMain_Form : public QWidget {
    Q_OBJECT

  public:
    // program_path: full path of the running program file; arguments: the command line after
    // the program (any argument selects command mode).
    TMain_Form(QString program_path, QStringList arguments, QWidget* parent = nullptr);
    ~TMain_Form() override;

    // Result of the work done with the output stopped (Stop_And_Restart).
    enum class AfterWork { Restart, StayStopped };

    // Runs `work` with the output stopped: when RUN_BitBtn reads "STOP", performs the run
    // button's action (RUN_BitBtnClick) before the work and, if the work returns
    // AfterWork::Restart, again after it. If the work returns StayStopped (a cancelled dialog, an
    // ignored file) or throws, an output it stopped stays stopped and the run button reads "RUN";
    // the exception goes on. Handlers that reconfigure the card (clock, downloads) do their work
    // through it; nested calls find the output stopped and neither stop nor restart it.
    void Stop_And_Restart(const std::function<AfterWork()>& work);

    // True from the start of the cards' start-up (window shown, board reset) until its result
    // lines are in the memo; startupFinished() is emitted then.
    bool starting_up() const { return starting_up_; }

    // Command mode of a program that looks for cards: takes the command-mode flag file and holds
    // its lock for the window's life. False when a live program holds it (this one must not
    // start); true otherwise, and in GUI mode, where nothing is taken. The window's start-up takes
    // it itself when this was not called.
    bool take_command_flag();

  public slots:
    // Window frame, start-up and shutdown.
    void FormCreate();
    void FormShow();
    void FormClose();
    void Close_BitBtnClick();
    void TrayIcon1DblClick();
    void USB_Diag_PanelClick();
    void Board_Number_ComboBoxChange();
    void Reset_Board_BitBtnClick();

    // Card diagnostics page.
    void List_Cards_ButtonClick();
    void List_Card_Detail_ButtonClick();
    void Open_Driver_ButtonClick();
    void Close_Driver_ButtonClick();
    void Reset_FPGA_ButtonClick();
    void WR_ButtonClick();
    void Read_Regs_ButtonClick();
    void FIFO_Status_ButtonClick();
    void Clear_Screen_ButtonClick();

    // Command file: script mode and the poll of "qvx_cmd.txt".
    void CMD_TimerTimer();
    void Script_CheckBoxChange();
    void Run_Script_BitBtnClick();
    // Run controls, shared by the single- and multi-segment pages.
    void RUN_BitBtnClick();
    void Trigger_BitBtnClick();
    void Timer1Timer();
    void Auto_Start_RadioButtonChange();
    void Ext_Trigger_RadioButtonChange();
    void Timed_Trigger_RadioButtonChange();
    void Loop_Count_ComboBoxChange();

    // Multi-segment page and its table.
    void MSEG_StringGridClick();
    void MSEG_StringGridEditingDone();
    void MSEG_StringGridPrepareCanvas(int column, int row);
    void Clear_Segs_BitBtnClick();
    void Save_Segs_BitBtnClick();
    void Load_Segs_BitBtnClick();
    void Download_SEGS_BitBtnClick();

    // Debug page: the fixed four-segment test sequence.
    void Test_MSegments_BitBtnClick();
    // Clock, reference and power of the single-segment page. The clock comes from the target
    // field when `cause` is Set_Clock_Rate_Button, else from the preset list.
    void Set_Clock_Rate_ButtonClick(const QObject* cause);
    void Test_ComboBoxChange();
    void Ext_10MHz_Clock_RadioButtonChange();
    void PWR_DWN_BitBtnClick();

    // Misc page: trigger repetition rate and run status.
    void Rep_Rate_ComboBoxChange();
    void Set_Rep_Rate_ButtonClick();
    void En_Trig_Rate_CheckBoxChange();
    void Check_if_Running_ButtonClick();

    // Debug page and the debug marker of the single-segment page.
    void CH1_Win_Adj_ComboBoxChange();
    void CH2_Win_Adj_ComboBoxChange();
    void Place_MRK2_ComboBoxChange();
    void Debug_MKR2_CheckBoxChange();
    void Qvx_SerNum_ButtonClick();
    void Write_SegCode_BitBtnClick();
    void Write_QDR_BitBtnClick();
    void Printer_Dialog_Test_ButtonClick();
    // Waveform synthesis and waveform files (single-segment page).
    void Make_WFM_BitBtnClick();
    void Load_WFM_File_BitBtnClick();

  signals:
    // The window has been closed: the application ends.
    void closed();
    // The cards' start-up has ended and its lines are in the memo.
    void startupFinished();

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void set_up_window();
    void connect_handlers();
    void connect_command_handlers();
    void connect_run_controls();
    void connect_segment_handlers();
    void connect_clock_controls();
    void connect_misc_page();
    void connect_debug_page();
    void connect_waveform_controls();

    // Handler bodies. They throw on errors they do not test for; a handler that runs another
    // one calls its body, so that an error ends the whole chain.
    void form_show();
    void board_reset();
    void adapt_to_model(bool thrx);
    void initialise_cards();
    void cards_started(const std::vector<qvx::cards::CardStartup>& cards);
    // Blocks until the start-up thread has ended (its result may still be on its way).
    void wait_for_card_startup();
    void select_card();
    void close_all_cards();
    void form_close();
    void list_cards();
    void list_card_detail();
    void open_driver();
    void close_driver();
    void reset_fpga();
    void write_register();
    void read_registers();
    void fifo_status();
    void command_timer_tick();
    void report_after_tick(const std::string& text);
    void run_button();
    void soft_trigger();
    void timed_trigger_wait();
    void timed_trigger_fire();
    void trigger_mode_selected(const QAbstractButton* button);
    app::TriggerMode trigger_mode() const;
    void loop_count_picked();
    void set_clock_rate(const QObject* cause);
    void glitch_test();
    void reference_clock();
    void power_button();
    void rep_rate_preset();
    void write_rep_rate_target();
    void activate_rep_rate();
    void check_if_running();
    void window_adjust(int channel, const QComboBox* list);
    void place_marker2();
    void debug_marker();
    void board_serial_number();
    void write_test_seg_codes();
    void write_test_qdr();
    void make_wfm();
    void load_wfm_file();
    // One single-segment download to the selected card, timed, with the transfer rate shown on
    // the debug page.
    void download_single_segment(std::int32_t card, std::int32_t channel,
                                 std::span<const std::uint16_t> samples, std::int32_t start_pad,
                                 std::int32_t end_pad);

    // The multi-segment table: built and loaded from "MSeg_Default.txt" when the window is
    // created, saved there by the Close button.
    void prepare_segment_table();
    void save_segment_table();
    void segment_grid_click();
    void segment_grid_editing_done();
    void clear_segments();
    void save_segments();
    void load_segments();
    void download_segments();
    void test_msegments();
    // Loop_Count_ComboBox reads 0: the sequence loops back to its first segment.
    bool loop_sequence() const;
    // The grid shows segment_table_; typed loop counts go back into it.
    void show_segment_table();
    void segment_grid_item_changed(int column, int row);
    void set_segment_grid_position(const qvx::waves::TablePosition& position);
    qvx::waves::TablePosition segment_grid_position() const;
    // Writes and reads the table file; a failure is an error with the file's name.
    void write_segment_table(const QString& path);
    void read_segment_table(const QString& path);

    // Selected card number: selector index + 1, 0 when nothing is selected.
    std::int32_t selected_card() const;
    void enable_selector_at_first_card();

    // Diagnostics memo: whole lines appended at its end.
    void memo_add(std::string_view line);
    void memo_blank() { memo_add({}); }
    void memo_clear();
    // Clears the memo when Clear_Before_Command_CheckBox is checked.
    void clear_if_asked();

    // True when the run button offers "RUN": the output is stopped as far as the window knows.
    bool output_stopped() const;

    std::unique_ptr<Ui::TMain_Form> ui;
    QTimer Timer1;
    // The wait of the timed trigger before each soft trigger (single shot, started by Timer1's
    // tick), so that the window keeps working while it waits.
    QTimer Trig_Wait_Timer;
    QTimer CMD_Timer;
    QSystemTrayIcon TrayIcon1;
    qvx::cmd::CommandPoller command_poller_;
    qvx::cmd::FlagLock command_flag_;
    // The instrument server of the command mode (--listen): sockets on its own thread, messages
    // run here on the GUI thread, one per queued call, between the other events.
    std::unique_ptr<qvx::cmd::CardLocks> card_locks_;  // outlives the executor
    std::unique_ptr<qvx::cmd::MessageExecutor> message_executor_;
    std::unique_ptr<qvx::cmd::InstrumentServer> instrument_server_;
    bool running_message_ = false;
    void start_listening();
    void run_next_message();
    void stop_listening();

    const QString program_path_;
    const QStringList arguments_;
    bool shown_ = false;
    // A glitch-test step has been taken in the event being handled.
    bool glitch_step_taken_ = false;
    // An empty line added to an empty memo, which the text control cannot tell from no line.
    bool memo_blank_first_line_ = false;

    // Unit-level state of the application.
    QString Program_File_Name;
    std::int32_t Num_Cards = 0;
    std::string Card_Description;

    // The multi-segment table, the filter the shared open dialog shows, and the sample store of
    // the segment download (kept for the life of the program).
    qvx::waves::SegmentTable segment_table_;
    bool showing_segment_table_ = false;
    QString OpenDialog1_Filter;
    std::unique_ptr<qvx::waves::SegmentStore> segment_store_;

    // The Preview page (owned by the page control).
    app::PreviewPage* preview_page_ = nullptr;

    // The cards' start-up, off this thread (declared last: joined first on destruction).
    bool starting_up_ = false;
    std::jthread startup_thread_;
};
