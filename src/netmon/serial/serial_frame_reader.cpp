#include "netmon/serial/serial_frame_reader.h"

#include <algorithm>
#include <cstring>

#include "netmon/runtime/nim_log.h"

void dump_serial_bytes(const void* bytes, int length, int level) {
  if (nim_log* l = nim_log_p.load()) l->dump_mem(bytes, std::min(length, kSerialDumpLimit), level, false);
}

int serial_frame_reader::take(serial_byte_source& source, std::uint8_t* out, int n) {
  int from_pushback = std::min<int>(n, static_cast<int>(pushback_.size()));
  if (from_pushback > 0) {
    std::memcpy(out, pushback_.data(), static_cast<std::size_t>(from_pushback));
    pushback_.erase(pushback_.begin(), pushback_.begin() + from_pushback);
  }
  if (from_pushback == n) return n;
  int got = source.low_level_read(out + from_pushback, n - from_pushback);
  if (got < 0) return -1;
  return from_pushback + got;
}

serial_read_result serial_frame_reader::read_frame(serial_byte_source& source, std::uint8_t* buffer, int capacity) {
  serial_read_result result{serial_read_status::frame, 0, 0, {}};
  const int limit = std::min(capacity, kSerialMaxPacketLength);
  std::uint8_t header[kSerialHeaderSize];
  int header_got = 0;
  int data_got = 0;
  int packet_length = 0;
  bool found_start = false;
  bool escape = false;  // a start byte inside the frame waits for its twin
  bool in_body = false;
  bool complete = false;
  std::uint32_t header_sum = 0;

  // Rounds are counted from the one that found the start: noise skipped before it
  // must not cost the frame the rounds it needs (nothing of the noise is kept).
  int first_round = 1;
  for (int round = 1; round - first_round < kSerialReadRounds && !complete; ++round) {
    int want = (in_body ? packet_length - data_got : static_cast<int>(kSerialHeaderSize) - header_got) +
               (found_start ? 0 : 1);
    round_.resize(static_cast<std::size_t>(std::max(want, 1)));
    int got = take(source, round_.data(), want);
    if (got < 0) {
      result.status = serial_read_status::read_error;
      return result;
    }
    const bool short_read = got != want;
    if (short_read)
      nim_logf(4, "lowLevelRead(%d) returned %d != readLength.\n", want, got);
    else
      nim_logf(4, "lowLevelRead(%d) returned %d.(loopcount %d)\n", want, got, round);

    bool header_done_now = false;
    for (int i = 0; i < got; ++i) {
      const std::uint8_t b = round_[static_cast<std::size_t>(i)];
      if (!found_start) {
        if (b == HB_STARTCHAR) {
          found_start = true;
          first_round = round;
          nim_logf(4, "readPacket() index %d foundStart was 0. Now %d.\n", i, 1);
        } else if (i == 1) {
          nim_logf(2, "readPacket(): no START: got 0x%x readLength %d\n", b, want);
          dump_serial_bytes(round_.data(), got, 2);
        }
        continue;
      }
      bool escaped = false;
      if (escape) {
        escape = false;
        if (b != HB_STARTCHAR) {
          nim_logf(2, "readPacket(): onStartChar: got: 0x%x\n", b);
          dump_serial_bytes(round_.data(), got, 2);
          // The lone start byte begins the next frame: keep it and what followed.
          std::vector<std::uint8_t> next{HB_STARTCHAR};
          next.insert(next.end(), round_.begin() + i, round_.begin() + got);
          next.insert(next.end(), pushback_.begin(), pushback_.end());
          pushback_ = std::move(next);
          result.status = serial_read_status::broken_escape;
          return result;
        }
        escaped = true;
        // The lines of a frame's ordinary course are detail (level 4) as those around
        // them: written at the default level they would put a line in the log for every
        // heartbeat and wrap away what the log is kept for.
        nim_logf(4, "readPacket(): Adding HB_STARTCHAR to index %d.\n", in_body ? data_got : header_got);
      } else if (b == HB_STARTCHAR) {
        escape = true;
        continue;
      }
      if (!in_body) {
        header[header_got++] = b;
        if (header_got == static_cast<int>(kSerialHeaderSize)) {
          nim_logf(4, escaped ? "readPacket(): header read: switch buffers II.\n"
                              : "readPacket(): header read: switch buffers.\n");
          serial_frame_header h = decode_serial_header(header);
          packet_length = h.packetLength;
          header_sum = h.checkSum;
          result.packet_length = packet_length;
          in_body = true;
          header_done_now = true;
          if (packet_length < 0 || packet_length > limit) {
            nim_logf(1, "Packet length in header is %d: dropping packet.\n", packet_length);
            result.status = serial_read_status::too_long;
            return result;
          }
        }
      } else if (data_got < packet_length) {
        buffer[data_got++] = b;
      }
    }
    // What did arrive of a short round is still looked through: a lone start byte
    // in it begins a frame that must not be lost with this one.
    if (short_read) {
      result.status = serial_read_status::short_read;
      return result;
    }
    if (header_done_now) nim_logf(4, "readPacket(): bytesRead %d. Setting bytesToRead to %d.\n", header_got, packet_length);
    complete = in_body && data_got == packet_length && !escape;
    nim_logf(4, "readPacket(): end of loop %d: to read %d read %d\n", round,
             in_body ? packet_length : static_cast<int>(kSerialHeaderSize), in_body ? data_got : header_got);
  }
  if (!complete) {
    nim_logf(1, "readPacket(): loopcount exceeded. fndS %d bytesToRd %d bytesRd %d\n", found_start ? 1 : 0,
             in_body ? packet_length : static_cast<int>(kSerialHeaderSize), in_body ? data_got : header_got);
    result.status = serial_read_status::too_many_rounds;
    return result;
  }

  result.check = check_serial_payload(buffer, packet_length, header_sum);
  switch (result.check.status) {
    case serial_payload_status::ok:
      result.data_length = result.check.data_length;
      return result;
    case serial_payload_status::first_checksum_failed:
      nim_logf(1, "1st checksum failed: computed 0x%x expected 0x%x len %d\n", result.check.computed,
               result.check.expected, packet_length);
      break;
    case serial_payload_status::second_checksum_failed:
      nim_logf(1, "2nd checksum failed: computed 0x%x expected 0x%x len %d\n", result.check.computed,
               result.check.expected, packet_length);
      break;
    case serial_payload_status::magic_out_of_position:
      nim_logf(1, "readPacket(): Magic number present but out of position\n");
      break;
  }
  result.status = serial_read_status::bad_frame;
  return result;
}
