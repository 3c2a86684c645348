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

  // Line building; each returns the stream.
  TraceStream& operator<<(const LineNumberAndFileName& pos);
  TraceStream& operator<<(TraceLevel level);
  TraceStream& operator>>(TraceLevel& level);
  TraceStream& operator<<(const TraceLabel& label);
  TraceStream& operator<<(short v);
  TraceStream& operator<<(unsigned short v);
  TraceStream& operator<<(int v);
  TraceStream& operator<<(unsigned int v);
  TraceStream& operator<<(long v);
  TraceStream& operator<<(unsigned long v);
  TraceStream& operator<<(long long v);
  TraceStream& operator<<(unsigned long long v);
  TraceStream& operator<<(char c);
  TraceStream& operator<<(const char* text);
  TraceStream& operator<<(const void* p);
  TraceStream& operator<<(const String& s);
  TraceStream& operator<<(const std::string& s);
  // Applies a manipulator (endl) only while the current line is written.
  TraceStream& operator<<(TraceStream& (*manip)(TraceStream&));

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

  void insert(const char* text, std::size_t n, std::size_t allowance);
  void endLine();
  void recomputeOutput();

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
bool TRACEABLE(unsigned long mask);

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
using ErrorLineGate = bool (*)(std::string* note);
void SetErrorLineGate(ErrorLineGate gate);

// A trace line at a level, with the position of the code that writes it.
#define GS_TRACE(lvl) (_traceStream << HA_POS << TraceLevel(lvl))
