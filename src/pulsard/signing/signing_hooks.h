// What packet signing reports to, and asks of, the rest of the topology daemon.
//
// Every operation has a default, so signing runs on its own in tests: messages
// go nowhere, the clock is the time of day, no refresh is quiescent, and
// exit_daemon returns (the caller then sees the failure). Messages are passed
// with their catalog number and the built-in default text filled in, without
// the "program[offset]: " prefix the log adds; no text ever holds key material.
// Calls come on the daemon's main thread, except is_in_quiescent_state, which
// is also asked by the heartbeating thread (through is_encrypting) and must
// then be safe to call from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class SigningHooks {
 public:
  virtual ~SigningHooks() = default;
  // Informational catalog message (written by its verbosity level).
  virtual void info(int /*catalog*/, const std::string& /*text*/) {}
  // Error catalog message (its text carries the "2523-" number); function names
  // the reporting routine.
  virtual void error(const char* /*function*/, int /*catalog*/, const std::string& /*text*/) {}
  // An error-log entry from a template; returns its first-failure id.
  virtual std::string error_log(const char* /*template_name*/, const std::vector<std::string>& /*details*/) {
    return "---";
  }
  // The daemon's orderly exit; the real daemon does not return from it.
  virtual void exit_daemon(int /*code*/) {}
  // The configuration refresh is quiescent: this node still signs with the
  // status in force before the refresh.
  virtual bool is_in_quiescent_state() { return false; }
  // Seconds of the time of day (the replay window compares packets with it).
  virtual std::int64_t now_seconds();
  // Pins the published segment in memory.
  virtual void pin_shm_segment(int /*shmid*/) {}
};
