#include "peergrpd/runtime/trace_block.h"

#include <ostream>

#include "peergrpd/runtime/trace_stream.h"

namespace {
TraceBlock* gCurrentFunction = nullptr;
int gFunctionTraceCounter = 0;

unsigned short depthBlanks(int depth) {
  return static_cast<unsigned short>(depth < 0 ? 0 : (depth > 79 ? 79 : depth));
}
}  // namespace

TraceBlock* TraceBlock::Current() { return gCurrentFunction; }
int TraceBlock::Depth() { return gFunctionTraceCounter; }

TraceBlock::TraceBlock(TraceLevel level, const char* name)
    : traceLevel(level), caller(gCurrentFunction), message(name) {
  enter(true);
}

TraceBlock::TraceBlock(const char* name)
    : traceLevel(_traceStream.GetCurrentTraceLevel()), caller(gCurrentFunction), message(name) {
  enter(false);
}

void TraceBlock::enter(bool noteRecursion) {
  TraceStream& ts = _traceStream;
  ts.headersDisabled = true;
  TraceLevel saved;
  ts >> saved;
  ts << traceLevel;
  ts.printNBlanks(depthBlanks(gFunctionTraceCounter));
  ts << "Entering: " << message << endl;
  ++gFunctionTraceCounter;
  ts << saved;
  gCurrentFunction = this;
  if (noteRecursion && caller && caller->message == message) {
    ts << TraceLevel(TRACE_FYI) << ".. Recursive call to " << message << endl;
    ts << saved;
  }
  ts.headersDisabled = false;
}

TraceBlock::~TraceBlock() {
  TraceStream& ts = _traceStream;
  ts.headersDisabled = true;
  gCurrentFunction = caller;
  TraceLevel saved;
  ts >> saved;
  ts << traceLevel;
  --gFunctionTraceCounter;
  ts.printNBlanks(depthBlanks(gFunctionTraceCounter));
  ts << "Exiting:  " << message << endl;
  ts << saved;
  ts.headersDisabled = false;
}

std::ostream& operator<<(std::ostream& os, const TraceBlock* block) {
  return os << (block ? block->Message() : "main");
}
