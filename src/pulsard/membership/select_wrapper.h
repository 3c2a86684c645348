// Hb_Select: the select() wrapper of the daemon's socket threads.
//
// Three descriptor sets, each passed to select() only while it holds a descriptor,
// and a wait time (a poll at construction; unlimited after blocking_timeout()). One
// object belongs to one thread.
#pragma once

#include <sys/select.h>
#include <sys/time.h>

#include "hb_common/types/hb_basic_types.h"

class Hb_Select_Base {
 public:
  virtual ~Hb_Select_Base() = default;

  virtual void rd_zero();
  virtual void rd_clr(int fd);
  virtual void rd_set(int fd);
  virtual int rd_isset(int fd);
  virtual void wr_zero();
  virtual void wr_clr(int fd);
  virtual void wr_set(int fd);
  virtual int wr_isset(int fd);
  virtual void ex_zero();
  virtual void ex_clr(int fd);
  virtual void ex_set(int fd);
  virtual int ex_isset(int fd);
  virtual Hb_Rc wait() = 0;
  virtual long Error() = 0;

  void non_blocking_timeout();
  void timeout(const timeval& t);
  void blocking_timeout();

 protected:
  Hb_Select_Base();

  long myError = 0;
  fd_set rd_fds, wr_fds, ex_fds;
  fd_set* rd_fds_ptr = nullptr;
  fd_set* wr_fds_ptr = nullptr;
  fd_set* ex_fds_ptr = nullptr;
  int rd_count = 0, wr_count = 0, ex_count = 0;
  timeval wait_time{10, 0};
  timeval* wait_time_ptr = &wait_time;
};

// Error codes kept in myError.
enum Hb_Select_Error : long {
  kSelectBadDescriptor = 1,
  kSelectInternalData = 2,
  kSelectCaughtSignal = 3,
  kSelectBadValue = 4,
  kSelectBadPointer = 5,
  kSelectUnexpected = 6,
};

class Hb_Select final : public Hb_Select_Base {
 public:
  // Empty sets and a zero wait (a poll).
  Hb_Select();
  // select() over the sets; interrupted or busy calls are repeated after 0.2 s.
  // Hb_Success when select() returned a count (0 on time-out), Hb_Failure otherwise.
  Hb_Rc wait() override;
  Hb_Rc wait(Hb_Boolean& ready);
  // The last error code, after writing its message (46 to 51) through the reporter.
  long Error() override;
  // The text of an error code.
  static const char* error_text(long code);
  // Where Error() writes its message (catalog number and text); process-wide, set
  // once at start-up before any thread uses a select object. None: nothing written.
  using Reporter = void (*)(int catalog, const char* text);
  static void set_reporter(Reporter r);
  // Where wait() writes a select() that failed for good (message 739: the file,
  // line, call, result and errno); set with the reporter. None: nothing written.
  using CallReporter = void (*)(const char* file, long line, const char* call, long result, long error);
  static void set_call_reporter(CallReporter r);

 private:
  int last_count_ = 0;
};
