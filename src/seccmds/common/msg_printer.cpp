/*
 * Formats each message through the catalog, then writes the result as plain bytes, so a percent
 * sign in the finished text is not read as a conversion.
 */
#include "seccmds/common/msg_printer.h"

#include <cstdio>
#include <string>

namespace seccmd {

void MsgPrinter::vprint(int msgnum, va_list ap) const {
  std::string s = cat_.vformat(msgnum, ap);
  FILE *to = stream_ == MsgStream::kStdout ? stdout : stderr;
  if (flush_ & kFlushStdoutFirst)
    std::fflush(stdout);
  std::fwrite(s.data(), 1, s.size(), to);
  if (flush_ & kFlushAfter)
    std::fflush(to);
}

void MsgPrinter::operator()(int msgnum, ...) const {
  va_list ap;
  va_start(ap, msgnum);
  vprint(msgnum, ap);
  va_end(ap);
}

}  // namespace seccmd
