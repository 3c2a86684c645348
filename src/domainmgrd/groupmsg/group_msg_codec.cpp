/*
 * Converts group messages between structures and bytes: segment headers, whole segments, the state
 * value and the stop-request text. A sender starts with first_segment_header, builds the segment,
 * and repeats with next_segment_header until is_last_segment holds. Header numbers follow the byte
 * order named in the header's flag, whereas the state value is big-endian on every host. The
 * functions keep nothing between calls.
 */
#include "domainmgrd/groupmsg/group_msg_codec.h"

#include <cstring>

namespace dmg {

namespace {

// Shifts make the result independent of host order and alignment: bytes 01 02 00 00 give 513 as
// little-endian and 0x01020000 as big-endian.
std::uint32_t load32(const unsigned char* p, bool little) {
  return little ? (std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
                   std::uint32_t{p[3]} << 24)
                : (std::uint32_t{p[3]} | std::uint32_t{p[2]} << 8 | std::uint32_t{p[1]} << 16 |
                   std::uint32_t{p[0]} << 24);
}

void store32(unsigned char* p, std::uint32_t v, bool little) {
  for (int i = 0; i < 4; ++i) p[little ? i : 3 - i] = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace

int getLocalEndian() {
  const std::uint16_t probe = 1;
  unsigned char b;
  // The low byte of the 16-bit 1 comes first in memory only on a little-endian host.
  std::memcpy(&b, &probe, 1);
  return b == 1 ? 1 : 0;
}

void prepare_group_message_flag(groupMessage_hdr_t* hdr, int waiveQuorum) {
  hdr->flag[0] = static_cast<std::uint8_t>(getLocalEndian() ? kFlagLittleEndian : 0);
  if (waiveQuorum) hdr->flag[0] |= kFlagQuorumWaived;
  hdr->flag[1] = 0;
}
void encode_segment_header(const groupMessage_hdr_t& hdr, unsigned char* raw) {
  // Clearing first keeps old buffer contents out of padding bytes 2 and 3.
  std::memset(raw, 0, kSegmentHeaderSize);
  raw[0] = hdr.flag[0];
  raw[1] = hdr.flag[1];
  // The order comes from the header's own flag, not from the host, so flag and numbers agree even
  // in a header decoded from a peer.
  bool little = (hdr.flag[0] & kFlagLittleEndian) != 0;
  store32(raw + 4, static_cast<std::uint32_t>(hdr.request), little);
  store32(raw + 8, static_cast<std::uint32_t>(hdr.totalLen), little);
  store32(raw + 12, static_cast<std::uint32_t>(hdr.startPos), little);
  store32(raw + 16, static_cast<std::uint32_t>(hdr.endPos), little);
}

bool decode_segment_header(const unsigned char* raw, std::size_t size, groupMessage_hdr_t* hdr) {
  // Only the size is checked here; totalLen, startPos and endPos come back as received, possibly
  // negative, and their ranges are the caller's to check.
  if (!raw || size < static_cast<std::size_t>(kSegmentHeaderSize)) return false;
  bool little = (raw[0] & kFlagLittleEndian) != 0;
  hdr->flag[0] = raw[0];
  hdr->flag[1] = raw[1];
  hdr->request = static_cast<std::int32_t>(load32(raw + 4, little));
  hdr->totalLen = static_cast<std::int32_t>(load32(raw + 8, little));
  hdr->startPos = static_cast<std::int32_t>(load32(raw + 12, little));
  hdr->endPos = static_cast<std::int32_t>(load32(raw + 16, little));
  return true;
}

std::vector<unsigned char> build_segment(const groupMessage_hdr_t& hdr, const unsigned char* data, std::size_t count) {
  // The cut does not touch hdr, so the caller must keep endPos in line with count.
  if (count > static_cast<std::size_t>(kSegmentDataSize)) count = kSegmentDataSize;
  std::vector<unsigned char> s(kSegmentHeaderSize + count);
  encode_segment_header(hdr, s.data());
  if (count && data) std::memcpy(s.data() + kSegmentHeaderSize, data, count);
  return s;
}

std::vector<unsigned char> build_later_segment(const groupMessage_hdr_t& hdr, const unsigned char* data,
                                               std::size_t count) {
  std::vector<unsigned char> s = build_segment(hdr, data, count);
  // After padding, the segment's size no longer shows where its data ends; endPos does.
  s.resize(kSegmentSize, 0);
  return s;
}

groupMessage_hdr_t first_segment_header(std::int32_t request, std::int32_t totalLen, int waiveQuorum) {
  groupMessage_hdr_t h;
  prepare_group_message_flag(&h, waiveQuorum);
  h.request = request;
  h.totalLen = totalLen;
  h.startPos = 0;
  // endPos is inclusive: a total of 5000 gives 1959, 100 gives 99, and 0 gives -1, which
  // is_last_segment accepts as the last.
  h.endPos = totalLen > kSegmentDataSize ? kSegmentDataSize - 1 : totalLen - 1;
  return h;
}

groupMessage_hdr_t next_segment_header(const groupMessage_hdr_t& previous) {
  groupMessage_hdr_t h = previous;
  // Only the waiver is carried over; the byte order bit is set anew for this host.
  prepare_group_message_flag(&h, previous.flag[0] & kFlagQuorumWaived);
  h.startPos = previous.endPos + 1;
  // The sum is taken in 64 bits because it could pass the 32-bit limit before being cut. With a
  // total of 5000 the segments are 0-1959, 1960-3919 and 3920-4999.
  std::int64_t end = static_cast<std::int64_t>(previous.endPos) + kSegmentDataSize;
  if (end >= previous.totalLen) end = previous.totalLen - 1;
  h.endPos = static_cast<std::int32_t>(end);
  return h;
}

std::string msg_request_name(std::int32_t code) {
  // Indexed by request code, so the order must match GroupMessageRequest.
  static const char* const kNames[] = {
      "StopDomainRequest",       "RemoveDomainRequest",        "UpdateConfigRequest_WithTopology",
      "UpdateConfigRequest_NoTopology", "StopNodeRequest",     "RemoveNodeRequest",
      "StopDomainRequest_Force", "RemoveDomainRequest_Force",  "StopNodeRequest_Force",
      "InformOpQuorumState",     "InformNodeStateChange",      "UpdateConfigRequest_WithTopology_Reconstruct",
  };
  if (code >= 0 && code < static_cast<std::int32_t>(sizeof kNames / sizeof kNames[0])) return kNames[code];
  return "Unknown message request [" + std::to_string(code) + "]";
}

void packState(unsigned long long version, void* buf, int* len) {
  auto* b = static_cast<unsigned char*>(buf);
  // High byte first: version 258 ends in 01 02.
  for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(version >> (56 - 8 * i));
  *len = 8;
}

int unpackState(const void* buf, unsigned int len, unsigned long long* version) {
  *version = 0;
  const auto* b = static_cast<const unsigned char*>(buf);
  if (!b || len < 8) return -1;
  unsigned long long v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | b[i];
  if (len == 8) {
    *version = v;
    return 1;
  }
  // A value of 9 to 11 bytes (a peer's) has no form word: read as one, it
  // would be read past its end.
  if (len < 12) return -1;
  int form = static_cast<int>(load32(b + 8, false));
  // An unknown form is returned as its number with the version left at 0, so callers must look at
  // the result before using the version.
  if (form == 1 || form == 2) *version = v;
  return form;
}

std::string encode_stop_request_message(int nodeNumber, const char* nodeName) {
  std::string s = std::to_string(nodeNumber) + "-" + (nodeName ? nodeName : "");
  // The number leads the text, so the cut can shorten only the name.
  if (s.size() > static_cast<std::size_t>(kMaxStopTextLength)) s.resize(kMaxStopTextLength);
  return s;
}

bool decode_stop_request_message(const unsigned char* text, std::size_t length, int* nodeNumber,
                                 std::string* nodeName) {
  *nodeNumber = -1;
  nodeName->clear();
  if (!text || length > static_cast<std::size_t>(kMaxStopTextLength)) return false;
  std::string s(reinterpret_cast<const char*>(text), length);
  // Anything from the first NUL on is dropped, so a text sent with its terminator or zero padding
  // reads the same.
  if (std::size_t nul = s.find('\0'); nul != std::string::npos) s.resize(nul);
  std::size_t i = 0;
  long long n = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    n = n * 10 + (s[i] - '0');
    // Tested after each digit, so n itself cannot overflow: 2147483647 passes, 2147483648 fails
    // and leaves the node number at -1. A text with no leading digit gives 0.
    if (n > 0x7fffffffLL) return false;
    ++i;
  }
  *nodeNumber = static_cast<int>(n);
  // Splitting at the first dash keeps dashes within the name: "3-node-a" gives 3 and "node-a".
  std::size_t dash = s.find('-');
  if (dash != std::string::npos) *nodeName = s.substr(dash + 1);
  return true;
}

}  // namespace dmg
