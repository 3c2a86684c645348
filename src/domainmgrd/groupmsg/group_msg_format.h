// The daemon group's message format: what one domain manager proposes to the
// others of its peer domain, as the provider message of a group protocol.
//
// A payload of any length travels in segments; each segment is a 20-byte
// header followed by at most 1960 payload bytes:
//
//   offset size field
//   0      1    flag byte 0: bit 0 the sender's byte order (1 little-endian,
//                0 big-endian), bit 1 quorum check waived, bits 2-7 zero
//   1      1    flag byte 1: zero
//   2      2    padding (not written, not read)
//   4      4    request   (GroupMessageRequest, signed)
//   8      4    totalLen  length of the whole payload
//   12     4    startPos  offset of this segment's first payload byte
//   16     4    endPos    offset of its last payload byte (inclusive)
//
// The four numbers are in the byte order bit 0 names. The first byte of a
// segment is below 16; a reject vote's error message starts with 16 or more.
//
// Group state value: the committed configuration version, 8 bytes
// big-endian (form 1, the only one written); a 12-byte form 2 adds a
// big-endian u32 holding 2.
#pragma once

#include <cstdint>

namespace dmg {

inline constexpr int kSegmentHeaderSize = 20;
inline constexpr int kSegmentDataSize = 1960;
inline constexpr int kSegmentSize = kSegmentHeaderSize + kSegmentDataSize;  // 1980
// The largest payload a receiver takes (configuration updates of a large domain
// stay far below it).
inline constexpr int kMaxPayloadSize = 64 * 1024 * 1024;
// A stop request's text "<node number>-<node name>" without its NUL.
inline constexpr int kMaxStopTextLength = 255;

inline constexpr std::uint8_t kFlagLittleEndian = 0x01;
inline constexpr std::uint8_t kFlagQuorumWaived = 0x02;

enum GroupMessageRequest : std::int32_t {
  StopDomainRequest = 0,
  RemoveDomainRequest = 1,
  UpdateConfigRequest_WithTopology = 2,
  UpdateConfigRequest_NoTopology = 3,
  StopNodeRequest = 4,
  RemoveNodeRequest = 5,
  StopDomainRequest_Force = 6,
  RemoveDomainRequest_Force = 7,
  StopNodeRequest_Force = 8,
  InformOpQuorumState = 9,
  InformNodeStateChange = 10,
  UpdateConfigRequest_WithTopology_Reconstruct = 11,
};

// A segment header in local order.
struct groupMessage_hdr_t {
  std::uint8_t flag[2] = {0, 0};
  std::int32_t request = 0;
  std::int32_t totalLen = 0;
  std::int32_t startPos = 0;
  std::int32_t endPos = 0;
};

// Protocol phases requested for a code: 1 for the two informs, else n.
inline bool is_one_phase_request(std::int32_t request) {
  return request == InformOpQuorumState || request == InformNodeStateChange;
}
inline bool is_config_update_request(std::int32_t request) {
  return request == UpdateConfigRequest_WithTopology || request == UpdateConfigRequest_NoTopology ||
         request == UpdateConfigRequest_WithTopology_Reconstruct;
}

}  // namespace dmg
