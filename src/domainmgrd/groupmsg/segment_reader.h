// The receiving side of the daemon group's segmented messages: one
// accumulation record per provider, fed the provider message of each phase.
//
// Nothing of a segment is trusted: a header shorter than 20 bytes, a total
// length below 0 or above kMaxPayloadSize, a first segment whose start is
// not 0, a later one that does not continue the message in hand (same request
// and total, starting right after the last byte stored), an end before the
// start (except the empty payload's -1), a span of more than 1960 bytes, past
// the total, or longer than the bytes the message carries: each is refused
// as malformed and leaves the record as it was. Payload bytes are copied, never
// pointed at, into a buffer that grows with the bytes received.
//
// Not thread-safe: the provider feeds it from its protocol callbacks, which
// the group-services library runs one at a time per membership.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "domainmgrd/groupmsg/group_msg_format.h"

namespace dmg {

class SegmentReader {
 public:
  enum Result {
    kStored,     // a segment of an incomplete message
    kComplete,   // the message's last segment: payload() holds all of it
    kMalformed,  // refused (why() says why)
  };

  // Takes one provider message (header and data as received).
  Result accept(const unsigned char* message, std::size_t size);
  // Forgets the message in hand (after approval or rejection).
  void reset();

  bool active() const { return active_; }
  bool complete() const { return active_ && stored_end_ >= total_ - 1; }
  std::int32_t request() const { return request_; }
  std::int32_t totalLen() const { return total_; }
  std::int32_t endPos() const { return stored_end_; }
  // The header of the last segment accepted (local order, bit 0 as received).
  const groupMessage_hdr_t& lastHeader() const { return last_; }
  // Flag byte 0 of the last segment as it arrived (before conversion).
  std::uint8_t receivedFlag() const { return received_flag_; }
  bool quorumWaived() const { return (last_.flag[0] & kFlagQuorumWaived) != 0; }
  const std::vector<unsigned char>& payload() const { return data_; }
  const std::string& why() const { return why_; }

 private:
  Result refuse(const char* why);
  bool active_ = false;
  std::int32_t request_ = 0, total_ = 0, stored_end_ = -1;
  groupMessage_hdr_t last_{};
  std::uint8_t received_flag_ = 0;
  std::vector<unsigned char> data_;
  std::string why_;
};

}  // namespace dmg
