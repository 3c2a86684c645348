// Runs a trace writer with the stream at a given level, then puts the
// stream's own level back: the body of every WriteXxxLevel writer.
#pragma once

#include "peergrpd/runtime/trace_stream.h"

template <typename Write>
TraceStream& WriteAtLevel(TraceStream& ts, const TraceLevel& level, Write write) {
  TraceLevel saved;
  ts >> saved;
  ts << level;
  write();
  ts << saved;
  return ts;
}
