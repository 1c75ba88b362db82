// quorvex-cmd's work: the start-up of the command mode without a window, the poll of the command
// file every millisecond, and the shutdown on "unload_api" or a quit request.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

#include "commands/command_poller.h"
#include "commands/flag_lock.h"
#include "commands/instrument_service.h"

namespace qvx::cmd {

inline constexpr std::string_view kCmdRunningFlag = "Qvx_CMD_Running.txt";

class CommandServer {
  public:
    // err: standard error; log: the log file, or nullptr for none. Paths are relative to the
    // working directory, which is the folder watched.
    CommandServer(std::ostream& err, std::ostream* log);
    ~CommandServer();

    // Serves TCP clients beside the command file (their messages run on the server's threads, one
    // per card; a command file runs while none of them runs), as the options ask; what the user is
    // told goes to the log and standard error. False when the server could not be started (the last
    // line said why).
    bool listen(const ServiceOptions& options);
    std::uint16_t port() const;

    // The start-up of the command mode: the flag file is taken (created, or taken over from a
    // program that is gone, which the log says) and the cards are found, opened, initialised and
    // clocked. False, with one line on standard error and nothing else done, when a live program
    // holds the flag file or it cannot be taken: this one must end (kAnotherInstanceStatus).
    bool start();

    // Polls until "unload_api" (of a file, or of a client allowed to) or until `quit` is set
    // (checked every tick), then stops the network server (no more connections, messages not
    // started dropped, the running ones finished), closes every card and removes the flag file it
    // holds.
    void run(const std::atomic<bool>& quit);

    // One tick of the poll; true when the file asked to unload.
    bool tick();

    void shut_down();

    // A line for the log file and standard error (any thread).
    void log_and_tell(std::string_view line);

  private:
    void log_line(std::string_view line);
    void write_log(std::string_view line);
    void report(const TickResult& result);

    std::ostream& err_;
    std::ostream* log_;
    CommandPoller poller_;
    FlagLock flag_;
    std::mutex out_mutex_;
    InstrumentService service_;
};

}  // namespace qvx::cmd
