#include "peergrpd/runtime/trace_block.h"

#include <ostream>

#include "peergrpd/runtime/trace_stream.h"

namespace {
unsigned short depthBlanks(int depth) {
  return static_cast<unsigned short>(depth < 0 ? 0 : (depth > 79 ? 79 : depth));
}
}  // namespace

void TraceBlock::enter(bool noteRecursion) {
  TraceStream& ts = _traceStream;
  ts.headersDisabled = true;
  TraceLevel saved;
  ts >> saved;
  ts << traceLevel;
  ts.printNBlanks(depthBlanks(depth_));
  ts << "Entering: " << message << endl;
  ++depth_;
  ts << saved;
  current_ = this;
  if (noteRecursion && caller && caller->message == message) {
    ts << TraceLevel(TRACE_FYI) << ".. Recursive call to " << message << endl;
    ts << saved;
  }
  ts.headersDisabled = false;
}

void TraceBlock::exit() {
  TraceStream& ts = _traceStream;
  ts.headersDisabled = true;
  current_ = caller;
  TraceLevel saved;
  ts >> saved;
  ts << traceLevel;
  --depth_;
  ts.printNBlanks(depthBlanks(depth_));
  ts << "Exiting:  " << message << endl;
  ts << saved;
  ts.headersDisabled = false;
}

std::ostream& operator<<(std::ostream& os, const TraceBlock* block) {
  return os << (block ? block->Message() : "main");
}
