// A command's writer of its catalogued messages to standard output or
// standard error. The flushes are part of what a command shows: flushing
// standard output first keeps its lines ahead of an error that follows
// them, and flushing after a line makes it appear before the command goes on.
#pragma once

#include <cstdarg>

#include "seccmds/common/sec_catalog.h"

namespace seccmd {

enum class MsgStream { kStdout, kStderr };

enum MsgFlush : unsigned {
  kFlushNone = 0,
  kFlushStdoutFirst = 1,  // standard output before the message
  kFlushAfter = 2,        // the message's own stream after it
};

// Called like a function: out(kMsgSomething, insert, ...). The inserts are
// typed by the message's built-in text (see Catalog::format).
class MsgPrinter {
 public:
  MsgPrinter(const Catalog &cat, MsgStream stream, unsigned flush) : cat_(cat), stream_(stream), flush_(flush) {}

  void operator()(int msgnum, ...) const;
  void vprint(int msgnum, va_list ap) const;

 private:
  const Catalog &cat_;
  MsgStream stream_;
  unsigned flush_;
};

}  // namespace seccmd
