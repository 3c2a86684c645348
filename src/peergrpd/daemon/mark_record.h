// The mark file's one record: a line of text that outlives the daemon and
// tells the next incarnation how and when the previous one ended.
//
// Format (decimal, blank separated, one line end, nothing else):
//   "<event> <state> <time> <incarnation>\n"
// event: EMarkEvent; state: EMarkState; time: seconds since the epoch when
// the line was written (unsigned); incarnation: the writer's 16-bit
// incarnation. Text, so the byte order does not arise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class TraceStream;

enum EMarkEvent {
  kMarkNoEvent = 0,
  kMarkStartEvent = 1,
  kMarkChangeEvent = 2,
  kMarkDiedEvent = 3,
};

enum EMarkState {
  kMarkNotLNN_NS = 0,
  kMarkPeon = 0,
  kMarkLowestNumberedNode = 1,
  kMarkNameServer = 2,
  kMarkLNNandNameServer = 3,
  kMarkRecoverAscending = 4,
  kMarkRecoverAscend = 5,
};

struct MarkRecord {
  int event = kMarkNoEvent;
  int state = kMarkNotLNN_NS;
  std::uint32_t time = 0;
  int incarnation = 0;
};

// The longest line a record makes, line end included.
constexpr std::size_t kMarkLineMax = 64;

// The record's line, with its line end.
std::string EncodeMarkLine(const MarkRecord& rec);

// Reads the first four blank-separated decimal numbers of text (at most
// `length` bytes). False when one is missing, is not a number, does not fit,
// or is -1; the fields read so far are left in *rec.
bool DecodeMarkLine(const char* text, std::size_t length, MarkRecord* rec);

// "EMarkEvent(3):kMarkDiedEvent", "Undefined EMarkEvent" for other values.
TraceStream& operator<<(TraceStream& ts, EMarkEvent e);
// "EMarkState(2):kMarkNameServer", "Undefined EMarkState" for other values.
TraceStream& operator<<(TraceStream& ts, EMarkState s);
