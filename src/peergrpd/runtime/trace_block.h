// Indented entry and exit lines for a function scope.
//
// Open one on the stack at the top of a function; the name is kept by pointer
// (a literal), and the same pointer entered again within itself is reported
// as a recursive call. Dispatch thread only; blocks nest strictly.
#pragma once

#include <iosfwd>

#include "peergrpd/runtime/trace_level.h"

class TraceBlock {
 public:
  TraceBlock(TraceLevel level, const char* name);
  // Takes the level of the line being built; no recursion note.
  explicit TraceBlock(const char* name);
  ~TraceBlock();
  TraceBlock(const TraceBlock&) = delete;
  TraceBlock& operator=(const TraceBlock&) = delete;

  const char* Message() const { return message; }
  // The innermost open block, or none.
  static TraceBlock* Current();
  // Indentation depth: number of open blocks.
  static int Depth();

 private:
  void enter(bool noteRecursion);

  TraceLevel traceLevel;
  TraceBlock* caller;
  const char* message;
};

// The block's name, or "main" for none.
std::ostream& operator<<(std::ostream& os, const TraceBlock* block);

// Opens a block at the function-entry level for the rest of the scope.
#define GS_TRACE_BLOCK(name) TraceBlock gsTraceBlock_(TraceLevel(TRACE_BLOCK), name)
