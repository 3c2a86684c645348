// Orders the protocols of one group: the group's protocol sequence number and
// the state level the protocol applies to.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "peergrpd/runtime/gs_top_object.h"
#include "peergrpd/runtime/sequence_num.h"

struct cohort_protocol_token;

class TraceStream;

class SProtocolToken : public GSTopObject {
 public:
  // Sequence absent, level -1.
  SProtocolToken();
  SProtocolToken(std::uint16_t sequence, std::int32_t stateLevel);
  SProtocolToken(const SProtocolToken& other);
  SProtocolToken& operator=(const SProtocolToken& other);
  ~SProtocolToken();

  bool operator==(const SProtocolToken& o) const {
    return sequence == o.sequence && stateLevel == o.stateLevel;
  }
  bool operator!=(const SProtocolToken& o) const { return !(*this == o); }

  SequenceNum GetSequence() const { return sequence; }
  std::int32_t GetLevel() const { return stateLevel; }
  bool IsAbsent() const { return sequence.isAbsent(); }

  // sequence + n (modulo 0xFFFF, Nil stays Nil with a trace), level + m.
  void Increment(std::uint16_t n, std::int32_t m);
  SProtocolToken& operator+=(std::int32_t m) {
    stateLevel += m;
    return *this;
  }

  // The two 32-bit fields of the wire token (the sequence zero-extended, so
  // an absent one is 0x0000FFFF) in host order; the address behind the level.
  void* Flatten(void* seqAddr, void* levelAddr) const;
  // The same into a client-protocol record.
  void FlattenToMsg(cohort_protocol_token* out) const;

  SequenceNum sequence;
  std::int32_t stateLevel;
};

// "ProtocolToken[seq/level]".
TraceStream& operator<<(TraceStream& ts, const SProtocolToken& token);
std::ostream& operator<<(std::ostream& os, const SProtocolToken& token);
