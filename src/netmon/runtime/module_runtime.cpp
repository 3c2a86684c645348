/*
 * Runs the module from command line to exit status. Start-up builds the log, the timer, the
 * module's objects, the daemon connection and the command thread in that order, since later steps
 * use earlier ones. The main loop then alternates between due timers and one waiting event per
 * pass, woken by attentionSemaphore. It ends when need_to_exit is set, by a command or by the loss
 * of the daemon connection, and termination takes the adapter down before the daemon link.
 */
#include "netmon/runtime/module_runtime.h"

#include <sys/stat.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "netmon/runtime/command_line.h"
#include "netmon/runtime/command_receive_thread.h"
#include "netmon/runtime/daemon_link.h"
#include "netmon/runtime/fault_signals.h"
#include "netmon/runtime/memory_pinning.h"
#include "netmon/runtime/nim_globals.h"
#include "netmon/runtime/nim_log.h"
#include "proto/hb_module/nim_comm.h"
#include "proto/hb_module/nim_message.h"
#include "hb_common/util/fatal.h"
#include "hb_common/util/timer_time.h"

namespace {

NIM_comm* daemon_connection = nullptr;
command_receive_thread* command_thread = nullptr;

const char* env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  // A variable set to empty text counts as unset.
  return v != nullptr && v[0] != '\0' ? v : fallback;
}

bool initialize(nim_module& module) {
  my_pid = getpid();
  if (std::getenv("HA_NIM_NO_CORE") != nullptr) install_fault_signal_hold();
  nim_version = kNimVersion;
  nim_fill_vendor_info();
  nim_statistics.zero();

  const char* log_name = std::getenv("HA_NIM_LOGFILENAME");
  // Without a file name the path ends in a slash and cannot be opened as a file, so the log goes
  // to stdout.
  std::string log_path = std::string(env_or("HB_LOGDIR", ".")) + "/" + (log_name != nullptr ? log_name : "");
  nim_log_p.store(new nim_log(log_path, 3));
  nim_log_p.load()->set_logging_level(logging_level);
  nim_install_fatal_report();

  // Made before the module's objects; run_interface_module also takes a non-null timer as the sign
  // that create_objects has run.
  main_thread_timer_p = new Timer(10);
  module.create_objects();

  std::string socket_name = nim_comm_socket_name(std::getenv("HB_SOCKETDIR"), progname, my_pid);
  nim_logf(4, "UD Socket: %s\n", socket_name.c_str());
  nim_comm_status_t status = NIM_COMM_STAT_OK;
  int error = 0;
  daemon_connection = new NIM_comm(1, socket_name.c_str(), status, error);
  if (status != NIM_COMM_STAT_OK) {
    nim_logf(1, "Creating NIM_comm failed: stat %d errno %d\n", status, error);
    return false;
  }
  nim_logf(2, "NIM_comm creation succeeded. UD Socket name: %s\n", socket_name.c_str());
  // From here nim_send_to_daemon has a connection to use; earlier failures can only be logged.
  set_nim_daemon_comm(daemon_connection);
  command_thread = new command_receive_thread(daemon_connection);
  pin_memory();
  return true;
}

// Reads and dispatches one daemon command on the main thread.
void handle_incoming_command(nim_module& module) {
  nim_logf(20, "command_receive_thread::handle_incoming_command called\n");
  NIM_message message(daemon_connection, kNimMessageSize, &module.handlers());
  nim_msg_type_t type{};
  nim_msg_version_t version{};
  nim_message_stat_t s = message.read(type, version);
  if (s != NIM_MESSAGE_OK && s != NIM_MESSAGE_EOF) {
    // Saved at once, because the logging below may change errno.
    int err = errno;
    nim_logf(1, "Error %d (errno %d) receiving message\n", s, err);
    // A reset means the daemon's end has gone, so it leads to the same orderly termination as EOF
    // rather than to the fatal check.
    if (s == NIM_MESSAGE_RECEIVE_ERROR && err == ECONNRESET) {
      nim_logf(1, "ECONNRESET received. Converting to EOF.\n");
      s = NIM_MESSAGE_EOF;
    } else {
      // Only the daemon that started this module writes on the socket: a command it
      // cannot read or dispatch leaves the two out of step, and the module stops
      // (the daemon sees its FATAL error and its end, and starts another).
      PULSAR_ASSERT(!"a command read from the daemon");
    }
  }
  if (s == NIM_MESSAGE_OK) {
    s = message.handle_incoming_message();
    if (s != NIM_MESSAGE_OK && s != NIM_MESSAGE_EOF) {
      nim_logf(1, "Error %d (errno %d) receiving message\n", s, errno);
      PULSAR_ASSERT(!"a command from the daemon dispatched");
    }
  }
  // Reached by an EOF from the read, from the dispatch or from the converted reset. Only the flag
  // is set; the loop ends after this command is completed.
  if (s == NIM_MESSAGE_EOF) {
    nim_logf(1, "EOF in PULSAR <-> NIM socket.\n");
    need_to_exit.store(true);
  }
}

void main_loop(nim_module& module) {
  timeval previous{0, 0};
  // On the first pass previous is still zero, and the difference would look like a very long
  // block.
  bool first_pass = true;
  while (!need_to_exit.load()) {
    timeval now = nim_now();
    if (!first_pass) {
      if (module.heartbeat_check_lost()) {
        nim_logf(1, "heartbeat_timer_fct() is no longer scheduled\n");
        PULSAR_ASSERT(!"heartbeat check scheduled while monitoring");
      }
      timeval delta{0, 0};
      // Measures from the start of the last pass to the start of this one, so it covers timers,
      // the wait and the event served. Whole seconds are compared: a gap of 6.9 s is not reported,
      // one of 7.0 s is reported as 7.
      int moved = Timer_compute_delta(now, previous, delta);
      if (moved < 0 && delta.tv_sec >= 1) {
        nim_logf(1, "Time went backwards by %d seconds.\n", static_cast<int>(delta.tv_sec));
        main_thread_timer_p->readjust_backward(delta);
      } else if (moved > 0 && delta.tv_sec > kMainThreadStuckSeconds) {
        nim_logf(1, "Main thread blocked for %d seconds.\n", static_cast<int>(delta.tv_sec));
        report_stuck_thread(static_cast<int>(delta.tv_sec), "main thread");
      }
    }
    first_pass = false;
    previous = now;

    nim_logf(20, "Main loop: before execute_events()\n");
    main_thread_timer_p->execute_events(nim_now());
    // A timer event may have asked for the exit; without this test the loop could first sleep for
    // up to 5 s.
    if (need_to_exit.load()) break;

    timeval wait{5, 0};
    main_thread_timer_p->time_until_next_event(nim_now(), wait);
    // Never sleep past the default interval: a pass longer than 6 s then always
    // means a blocked thread, not a far timer (the 30 s broadcast retry).
    if (Timer_is_sooner(timeval{5, 0}, wait)) wait = timeval{5, 0};
    if (wait.tv_sec < 1)
      nim_logf(20, "Sleep for %d.%06d sec.\n", static_cast<int>(wait.tv_sec), static_cast<int>(wait.tv_usec));
    else
      nim_logf(4, "Sleep for %d.%01d sec.\n", static_cast<int>(wait.tv_sec), static_cast<int>(wait.tv_usec / 100000));

    int count = attentionSemaphore.waitForCount(wait);
    // The wait ran out with no event, so the next pass runs the timers that are due.
    if (count < 1) continue;
    nim_logf(20, "Main loop: attentionSemaphore: %d\n", count);
    // One event is served per pass, daemon commands first, then health answers, then packets.
    // Events left over keep their share of the count, so the next wait returns at once, but timers
    // still run in between.
    if (command_thread->is_command_waiting()) {
      handle_incoming_command(module);
      command_thread->command_process_complete();
    } else if (module.health_answer_waiting()) {
      module.handle_health_answer();
    } else if (module.packet_waiting()) {
      module.handle_packet();
    } else {
      nim_logf(1, "main thread got to the bottom of main loop.\n");
      // Nothing was served, so the count is not lowered; the pause keeps the loop from spinning
      // while the count stays positive.
      sleep(1);
      continue;
    }
    attentionSemaphore.decrementCount();
  }
}

// The adapter is shut down while the daemon can still be reached. The shared pointer is cleared
// before the socket closes, so that nim_daemon_comm no longer hands out the connection.
void terminate(nim_module& module, bool objects_made) {
  nim_logf(2, "NIM is terminating.\n");
  if (objects_made) module.terminate_adapter();
  if (command_thread != nullptr) command_thread->stop();
  set_nim_daemon_comm(nullptr);
  // The connection and the thread objects stay: other threads may still hold them
  // until the process ends.
  if (daemon_connection != nullptr) {
    daemon_connection->close_socket();
    daemon_connection->remove_socket_path();
  }
  unpin_memory();
  nim_logf(2, "Termination about to complete.\n");
}

}  // namespace

int run_interface_module(int argc, char** argv, nim_module& module) {
  // Whoever started the module, its files are not writable by others.
  ::umask(022);
  // The array is zeroed and one byte longer than the copy limit, so a name cut at 255 characters
  // still ends in a zero.
  std::strncpy(progname, argc > 0 && argv[0] != nullptr ? argv[0] : "", kNimTextMax);
  nim_command_line cl = parse_nim_command_line(argc, argv);
  // Version and usage requests return before a log, socket or thread exists, so they need no
  // termination.
  if (cl.what == nim_command_line::action::version) {
    nim_fill_vendor_info();
    std::printf("%s %s %s\n", nim_vendor_info.vendor, nim_vendor_info.version, nim_vendor_info.date);
    return kNimExitOk;
  }
  if (cl.what == nim_command_line::action::usage) {
    std::fprintf(stderr, "Use: %s <parameter>\n", progname);
    return kNimExitUsage;
  }
  logging_level = cl.logging_level;
  std::strncpy(nim_parameters, cl.parameter.c_str(), kNimTextMax);

  bool started = initialize(module);
  if (!started) {
    // Start-up fails only at the socket, after the objects were made, so the adapter still has to
    // be terminated.
    terminate(module, main_thread_timer_p != nullptr);
    nim_log_p.load()->stop();
    return kNimExitStartFailed;
  }
  main_loop(module);
  terminate(module, true);
  // The log stays: other threads may still write a line until the process ends.
  nim_log_p.load()->stop();
  return kNimExitOk;
}
