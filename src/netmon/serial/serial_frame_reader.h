// Takes serial heartbeat frames off a byte stream: finds the start byte, un-stuffs
// the doubled start bytes, collects header and data and checks them.
//
// The reader asks its source for exactly the bytes the frame still lacks (one more
// while no start was seen), so it never reads past the frame; a frame that needs
// more than 21 such rounds from the one that found its start is dropped, and a read
// that finds no start in 21 rounds ends. A lone start byte inside a frame ends that
// frame as broken and, since only a frame start is ever sent single, begins the next
// one: the bytes read from it are kept for the next call, so the stream
// resynchronises at once (also when it came in a round the source could not fill).
// One reader per line, used by one thread.
#pragma once

#include <cstdint>
#include <vector>

#include "netmon/serial/serial_frame_codec.h"

inline constexpr int kSerialReadRounds = 21;

// Where the reader's bytes come from.
class serial_byte_source {
 public:
  virtual ~serial_byte_source() = default;
  // Reads until n bytes arrived and returns n; fewer when the line stayed quiet too
  // long or is closing; -1 on a read error. Blocks.
  virtual int low_level_read(std::uint8_t* buffer, int n) = 0;
};

enum class serial_read_status {
  frame,            // a whole, correct frame: data_length bytes in the buffer
  read_error,       // the source failed
  short_read,       // the source gave fewer bytes than the frame needed (dropped)
  broken_escape,    // a lone start byte inside the frame (not counted as dropped)
  too_long,         // packetLength negative or beyond the limit (dropped)
  too_many_rounds,  // more than 21 rounds (dropped)
  bad_frame,        // checksum or trailer wrong (dropped, a checksum error)
};

struct serial_read_result {
  serial_read_status status;
  int data_length;            // frame: the daemon packet's length
  int packet_length;          // from the header, once read
  serial_payload_check check; // bad_frame: what failed
};

// Logs at most the first kSerialDumpLimit bytes of a frame as a hex dump. The
// bytes come from the line, whoever is at its other end: dumped whole, each bad
// frame of up to 20 KiB would write hundreds of lines, and a noisy line would
// rotate away everything else the log holds.
inline constexpr int kSerialDumpLimit = 256;
void dump_serial_bytes(const void* bytes, int length, int level);

class serial_frame_reader {
 public:
  // Reads one frame into buffer (capacity bytes, at least kSerialTrailerSize);
  // packetLength above min(capacity, kSerialMaxPacketLength) is too long. Blocks in
  // the source.
  serial_read_result read_frame(serial_byte_source& source, std::uint8_t* buffer, int capacity);

  // Bytes already read that belong to the next frame.
  bool has_pending() const { return !pushback_.empty(); }

 private:
  int take(serial_byte_source& source, std::uint8_t* out, int n);

  std::vector<std::uint8_t> pushback_;
  std::vector<std::uint8_t> round_;
};
