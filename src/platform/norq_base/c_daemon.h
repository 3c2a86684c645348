// The daemon object of a resource manager: the process's face to the
// subsystem controller. One per process, constructed in main before any other
// thread starts. handleOPCTL runs on the main thread and serves the
// controller's requests (over the dae_* library when the controller started the
// process; from a shell SIGTERM and SIGINT are a normal stop and SIGHUP a
// refresh) until a stop, then returns the exit code for main.
//
// The virtual slots run on the main thread, inside handleOPCTL. The framework's
// own stop operations: stopNormal asks the loop to end with exit code 0;
// stopForce ends the process at once with exit code 0 (in-flight work is
// abandoned); stopCancel(sig) ends it at once with 128 + sig. A derived class
// that overrides them calls these or ends the process itself.
//
// Trace: the two sizes bound the trace file under the default and the full
// level setting ("<KZ_TAV_VAR_DIR or /var/kz>/IW/log/mc/<name>/trace"; a
// KZ_TR_FILENAME setting wins); traceOn applies the full one, traceOff the
// default one again.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

namespace norq_base {

class CDaemon {
 public:
  CDaemon(const char* name, long size1, long size2, const char* defaultTraceSpec, const char* fullTraceSpec, int);
  virtual ~CDaemon();
  CDaemon(const CDaemon&) = delete;
  CDaemon& operator=(const CDaemon&) = delete;

  // [main] The controller loop; the slots below run inside it, on this thread.
  virtual int handleOPCTL(int);
  virtual void stopNormal();
  virtual void stopForce();
  virtual void stopCancel(int signo);
  virtual void traceOn(int longTrace);
  virtual void traceOff();
  virtual void refresh();
  virtual void getStatus();
  // A numbered request; 0 answers success, anything else the controller's error.
  virtual int otherRequest(short action, short p1, short p2, const void* data, int length);
  virtual void traceDetail(const char* levels);
  virtual void debugControl(int level);

  const char* getName() const { return name_.c_str(); }
  bool startedByController() const { return controller_; }
  // Makes handleOPCTL return `code` after the request in hand (any thread).
  void requestExit(int code);
  bool exitRequested() const { return exit_requested_.load(); }
  static CDaemon* instance();
  // Whether SIGTERM or SIGINT reached the process (the loop serves it when it
  // runs): start-up work done before the loop may end early on it. Any thread.
  static bool stopSignalled();

  // Long-status output (only inside getStatus); on a shell-started daemon the
  // lines go to standard output.
  static void statusPrintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

 protected:
  const std::string& defaultSpec() const { return default_spec_; }
  const std::string& fullSpec() const { return full_spec_; }

 private:
  void wake();
  std::string name_, default_spec_, full_spec_;
  long size1_, size2_;
  bool controller_ = false;
  int ctl_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::atomic<bool> exit_requested_{false};
  std::atomic<int> exit_code_{0};
  friend struct CDaemonHooks;
};

}  // namespace norq_base
