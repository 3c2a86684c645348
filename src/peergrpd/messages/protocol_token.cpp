/*
 * Holds a sequence number and a state level as one value that can be copied, advanced, traced and
 * written out. Both output forms carry the same two numbers, one to raw addresses and one to a
 * client record.
 */
#include "peergrpd/messages/protocol_token.h"

#include <ostream>

#include "peergrpd/messages/host_fields.h"
#include "peergrpd/runtime/trace_stream.h"
#include "proto/peer_grp/common_records.h"

SProtocolToken::SProtocolToken() : GSTopObject("SProtocolToken_1"), sequence(), stateLevel(-1) {}

SProtocolToken::SProtocolToken(std::uint16_t seq, std::int32_t level)
    : GSTopObject("SProtocolToken_2"), sequence(seq), stateLevel(level) {}

SProtocolToken::SProtocolToken(const SProtocolToken& o)
    : GSTopObject("SProtocolToken_3"), sequence(o.sequence), stateLevel(o.stateLevel) {}

// Copies the two token fields only; the GSTopObject part of the target is left alone.
SProtocolToken& SProtocolToken::operator=(const SProtocolToken& o) {
  sequence = o.sequence;
  stateLevel = o.stateLevel;
  return *this;
}

SProtocolToken::~SProtocolToken() { verify_magic_number("~SProtocolToken", __FILE__, __LINE__); }

// The two steps are independent, so either can be 0 to advance just the other field.
void SProtocolToken::Increment(std::uint16_t n, std::int32_t m) {
  sequence = sequence + n;
  stateLevel += m;
}

TraceStream& operator<<(TraceStream& ts, const SProtocolToken& t) {
  return ts << "ProtocolToken[" << t.sequence << "/" << static_cast<int>(t.stateLevel) << "]";
}

std::ostream& operator<<(std::ostream& os, const SProtocolToken& t) {
  return os << "ProtocolToken[" << t.sequence << "/" << t.stateLevel << "]";
}

void* SProtocolToken::Flatten(void* seqAddr, void* levelAddr) const {
  hf::wr32(static_cast<std::uint8_t*>(seqAddr), sequence.GetValue());
  hf::wri32(static_cast<std::uint8_t*>(levelAddr), stateLevel);
  // The result depends on levelAddr alone, so it is the end of the token only when the level is
  // stored last.
  return static_cast<std::uint8_t*>(levelAddr) + 4;
}

void SProtocolToken::FlattenToMsg(cohort_protocol_token* out) const {
  out->sequence_number = sequence.GetValue();
  out->group_state_level = stateLevel;
}
