// The daemon's one trace stream, _traceStream, through which every layer
// reports.
//
// A line is built piece by piece and finished by `endl`:
//   _traceStream << HA_POS << TraceLevel(TRACE_FYI) << "text " << n << endl;
// At the line end the stream decides whether the line is written (its level
// against the global mask), stamps and heads it, turns error and warning lines
// into error-log entries, and writes it to the short log, the long log (level
// bit 0x800), the controller's reply, or standard error before the logs exist.
//
// Only the dispatch thread may use the stream. Writing a line may run code
// that traces in turn (the log wrap, the state summary); such nested lines are
// absorbed, never recursed into.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>

#include "peergrpd/runtime/ffdc_id.h"
#include "peergrpd/runtime/gs_string.h"
#include "peergrpd/runtime/source_position.h"
#include "peergrpd/runtime/trace_label.h"
#include "peergrpd/runtime/trace_level.h"

class TraceBlock;

class TraceStream {
 public:
  // Longest line the buffer holds; longer text continues on further lines.
  static constexpr std::size_t kLineCapacity = 4096;
  // A line is ended before an insertion would bring it to this length.
  static constexpr std::size_t kSplitLength = 4000;

  constexpr TraceStream() = default;
  TraceStream(const TraceStream&) = delete;
  TraceStream& operator=(const TraceStream&) = delete;

  // Line building; each returns the stream. A line that is left out costs a
  // test here and no call or formatting.
  TraceStream& operator<<(const LineNumberAndFileName& pos) {
    info = pos;
    return *this;
  }
  TraceStream& operator<<(TraceLevel level) {
    currentTraceLevel = level;
    recomputeOutput();
    return *this;
  }
  TraceStream& operator>>(TraceLevel& level) {
    level = currentTraceLevel;
    return *this;
  }
  TraceStream& operator<<(const TraceLabel& l) {
    label = l;
    return *this;
  }
  TraceStream& operator<<(short v) { return outputOn ? put(v) : *this; }
  TraceStream& operator<<(unsigned short v) { return outputOn ? put(v) : *this; }
  TraceStream& operator<<(int v) { return outputOn ? put(v) : *this; }
  TraceStream& operator<<(unsigned int v) { return outputOn ? put(v) : *this; }
  TraceStream& operator<<(long v) { return outputOn ? put(v) : *this; }
  TraceStream& operator<<(unsigned long v) { return outputOn ? put(v) : *this; }
  TraceStream& operator<<(long long v) { return outputOn ? put(v) : *this; }
  TraceStream& operator<<(unsigned long long v) { return outputOn ? put(v) : *this; }
  TraceStream& operator<<(char c) { return outputOn ? put(c) : *this; }
  TraceStream& operator<<(const char* text) { return outputOn ? put(text) : *this; }
  TraceStream& operator<<(const void* p) { return outputOn ? put(p) : *this; }
  TraceStream& operator<<(const String& s) { return outputOn ? put(s) : *this; }
  TraceStream& operator<<(const std::string& s) { return outputOn ? put(s) : *this; }
  // Applies a manipulator (endl) only while the current line is written.
  TraceStream& operator<<(TraceStream& (*manip)(TraceStream&)) {
    if (outputOn) manip(*this);
    return *this;
  }

  // Starts a line at a position and level, as `<< pos << level` does, and
  // tells whether the line is written: GS_TRACE skips the rest of a line that
  // is left out, operands and all.
  bool BeginLine(const LineNumberAndFileName& pos, TraceLevel level) {
    info = pos;
    currentTraceLevel = level;
    recomputeOutput();
    return outputOn != 0;
  }
  // The stream, for the rest of a line GS_TRACE started.
  TraceStream& Line() { return *this; }
  // Whether a line at this level would be written now.
  bool Writes(TraceLevel level) const { return !executionOver && globalTraceLevel.shares(level); }

  // Global mask; bit 0x800 is never stored.
  TraceLevel GetGlobalTraceLevel() const { return globalTraceLevel; }
  void SetGlobalTraceLevel(TraceLevel level);
  TraceLevel GetCurrentTraceLevel() const { return currentTraceLevel; }
  bool OutputOn() const { return outputOn != 0; }

  // Bracket the answer of a controller request: lines go to the controller's
  // reply (without entry/exit lines) instead of the logs.
  void StartOPCTLOutput();
  void StopOPCTLOutput();
  bool OutputToOPCTL() const { return outputToOPCTL != 0; }

  // The id of the last error-log entry made through the stream.
  bool get_ffdc_id(FFDCID* out) const;
  void set_ffdc_id(const FFDCID* id);

  // Writes min(n, 79) blanks into the line.
  void printNBlanks(unsigned short n);

  // Stops all output for good; used by the exit hook.
  void ShutDown();

  // Characters in the line being built (for tests and the size report).
  std::size_t PendingLength() const { return len_; }

 private:
  friend TraceStream& endl(TraceStream&);
  friend class TraceBlock;
  friend std::ostream& operator<<(std::ostream&, const TraceStream&);
  friend std::istream& operator>>(std::istream&, TraceStream&);

  TraceStream& put(short v);
  TraceStream& put(unsigned short v);
  TraceStream& put(int v);
  TraceStream& put(unsigned int v);
  TraceStream& put(long v);
  TraceStream& put(unsigned long v);
  TraceStream& put(long long v);
  TraceStream& put(unsigned long long v);
  TraceStream& put(char c);
  TraceStream& put(const char* text);
  TraceStream& put(const void* p);
  TraceStream& put(const String& s);
  TraceStream& put(const std::string& s);

  void insert(const char* text, std::size_t n, std::size_t allowance);
  void endLine();
  void recomputeOutput() { outputOn = Writes(currentTraceLevel) ? 1 : 0; }

  TraceLevel globalTraceLevel{};
  TraceLevel currentTraceLevel{};
  std::uint16_t outputOn = 0;
  std::uint16_t outputToOPCTL = 0;
  LineNumberAndFileName info{};
  TraceLabel label{};
  FFDCID last_ffdc_id{};

  TraceLevel saveOPCTLTraceLevel{};
  bool executionOver = false;
  bool headersDisabled = false;
  int nrecursive = 0;
  std::size_t len_ = 0;
  char line_[kLineCapacity + 1] = {};
};

extern TraceStream _traceStream;

// Ends the line being built (see the file comment).
TraceStream& endl(TraceStream& ts);

// True when the mask shares a bit with the global mask; guards costly lines.
inline bool TRACEABLE(unsigned long mask) {
  return (_traceStream.GetGlobalTraceLevel().level & mask) != 0;
}

// Formats into one shared buffer of 4106 characters and returns it; valid
// until the next call. Longer results are cut and end in "...".
const char* gsform(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The debug level (0x1000 at start) and a formatted line at that level.
bool debugOn();
void SetDebugLevel(unsigned long level);
void debugf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Longest line ended so far.
std::size_t TraceMaxBufferSize();

// "{globalTraceLevel<names>,currentTraceLevel<names>}".
std::ostream& operator<<(std::ostream& os, const TraceStream& ts);
// Reads the global and the current mask.
std::istream& operator>>(std::istream& is, TraceStream& ts);

// Asked for every line that would make an error-log entry: false leaves the
// line out (no entry, no log line); a note it sets heads the line.
// Upper layers use it to bound the entries that outside input can cause.
// The daemon's own stops clear it first, so their report is always written.
using ErrorLineGate = bool (*)(std::string* note);
void SetErrorLineGate(ErrorLineGate gate);

// A trace line at a level, with the position of the code that writes it, as
// a statement: `GS_TRACE(lvl) << ... << endl;`. The operands of a line that is
// left out are not evaluated.
#define GS_TRACE(lvl)                                                                    \
  for (bool gsTraceLineOn_ = _traceStream.BeginLine(HA_POS, TraceLevel(lvl)); gsTraceLineOn_; \
       gsTraceLineOn_ = false)                                                           \
  _traceStream.Line()
// The same line start as an expression, for code that keeps the stream
// (`TraceStream& ts = GS_TRACE_STREAM(lvl) << ...;`).
#define GS_TRACE_STREAM(lvl) (_traceStream << HA_POS << TraceLevel(lvl))
