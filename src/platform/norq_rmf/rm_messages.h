// The message glue of one resource manager: its table of built-in texts (one
// set of one catalog), the trace component its main makes, and the errors it
// packages with that catalog. A manager keeps one object for the process and
// wraps it in its own short functions (the variadic ones among them).
//
// Trace lines: category `cat` at `level`, record id 1, text "%s" of `prefix`
// followed by the formatted line, cut to `lineSize` - 1 bytes in all.
// Packaged errors: recorded as category 0 level 1, record id 2, under the
// caller's function and the file and line given at construction (the
// manager's messages file). Without a component (unit tests) nothing is
// traced. Any thread.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>

#include "platform/catalog/message_table.h"
#include "platform/kz_cu/cu_error.h"
#include "platform/norq_base/c_trace_manager.h"

namespace norq_rmf {

class RMMessages {
 public:
  static constexpr std::size_t kMaxLineSize = 4096;

  // `table` lives for the process. `lineSize` is at most kMaxLineSize.
  constexpr RMMessages(const kz_msg_table_t& table, const char* file, int line, std::size_t lineSize = 2048)
      : table_(table), file_(file), line_(line), lineSize_(lineSize < kMaxLineSize ? lineSize : kMaxLineSize) {}
  RMMessages(const RMMessages&) = delete;
  RMMessages& operator=(const RMMessages&) = delete;

  const kz_msg_table_t& table() const { return table_; }
  // The built-in text of message `msg` (the table's bad-id text out of range).
  const char* text(int msg) const;

  void setTrace(norq_base::CTraceComponent* component) { trace_ = component; }
  norq_base::CTraceComponent* trace() const { return trace_.load(); }

  // One trace line (see above), when the category is on at `level`.
  void vtrace(int cat, int level, const char* prefix, const char* fmt, va_list ap) const;
  // Records `e` (when not null) as an error of `function`.
  void record(const char* function, const cu_error_t* e) const;

  // A new error (the caller releases it) of message `msg` of the table with
  // the inserts in `ap`, recorded under `function`.
  cu_error_t* vpkgError(int errorId, int msg, const char* function, va_list ap) const;
  // A framework common error, recorded the same way.
  cu_error_t* pkgCommonError(int errorId, const char* function) const;

 private:
  const kz_msg_table_t& table_;
  const char* file_;
  int line_;
  std::size_t lineSize_;
  std::atomic<norq_base::CTraceComponent*> trace_{nullptr};
};

}  // namespace norq_rmf
