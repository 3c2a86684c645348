// Indented entry and exit lines for a function scope.
//
// Open one on the stack at the top of a function; the name is kept by pointer
// (a literal), and the same pointer entered again within itself is reported
// as a recursive call. Dispatch thread only; blocks nest strictly.
#pragma once

#include <iosfwd>

#include "peergrpd/runtime/trace_level.h"
#include "peergrpd/runtime/trace_stream.h"

class TraceBlock {
 public:
  // A block whose entry line is left out only links itself in; the entry,
  // recursion and exit lines are each decided when they would be written.
  TraceBlock(TraceLevel level, const char* name) : traceLevel(level), caller(current_), message(name) {
    if (_traceStream.Writes(traceLevel) || (caller && caller->message == message)) {
      enter(true);
    } else {
      ++depth_;
      current_ = this;
    }
  }
  // Takes the level of the line being built; no recursion note.
  explicit TraceBlock(const char* name)
      : traceLevel(_traceStream.GetCurrentTraceLevel()), caller(current_), message(name) {
    if (_traceStream.Writes(traceLevel)) {
      enter(false);
    } else {
      ++depth_;
      current_ = this;
    }
  }
  ~TraceBlock() {
    if (_traceStream.Writes(traceLevel)) {
      exit();
    } else {
      current_ = caller;
      --depth_;
    }
  }
  TraceBlock(const TraceBlock&) = delete;
  TraceBlock& operator=(const TraceBlock&) = delete;

  const char* Message() const { return message; }
  // The innermost open block, or none.
  static TraceBlock* Current() { return current_; }
  // Indentation depth: number of open blocks.
  static int Depth() { return depth_; }

 private:
  void enter(bool noteRecursion);
  void exit();

  static inline TraceBlock* current_ = nullptr;
  static inline int depth_ = 0;

  TraceLevel traceLevel;
  TraceBlock* caller;
  const char* message;
};

// The block's name, or "main" for none.
std::ostream& operator<<(std::ostream& os, const TraceBlock* block);

// Opens a block at the function-entry level for the rest of the scope.
#define GS_TRACE_BLOCK(name) TraceBlock gsTraceBlock_(TraceLevel(TRACE_BLOCK), name)
