// A group's attributes, fixed by its first provider: batching of joins and
// failures, voting phases, default vote, merge control, voting time limits,
// and the name of an optional source group whose state the group reflects.
// Plain values; dispatch thread only.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "peergrpd/group/group_name.h"
#include "peergrpd/runtime/gs_string.h"
#include "peergrpd/runtime/trace_level.h"
#include "peergrpd/values/boolean.h"

class TraceStream;

class SGroupAttributes {
 public:
  // From a client request or the daemon's own definitions: both names from
  // fields of 32 bytes. A null group name is a fatal inconsistency.
  SGroupAttributes(std::uint16_t batch, std::uint16_t jfPhases, std::uint16_t reflPhases,
                   std::uint16_t defaultVote, std::uint16_t mergeControl, std::uint16_t jfTimeLimit,
                   std::uint16_t reflTimeLimit, const char* groupName, const char* sourceName,
                   std::int16_t version, std::int16_t size, std::int16_t suppVersion);
  // Without names (a change-attributes request gets them from the group later).
  SGroupAttributes(std::uint16_t batch, std::uint16_t jfPhases, std::uint16_t reflPhases,
                   std::uint16_t defaultVote, std::uint16_t mergeControl, std::uint16_t jfTimeLimit,
                   std::uint16_t reflTimeLimit, std::int16_t version, std::int16_t size,
                   std::int16_t suppVersion);
  SGroupAttributes(const SGroupAttributes& other);
  // Reads the daemon form of a message of that level (1: InternalAttributes1,
  // else InternalAttributes2); the caller has checked that many bytes are there.
  SGroupAttributes(const void* flat, std::uint16_t level);
  ~SGroupAttributes();
  SGroupAttributes& operator=(const SGroupAttributes& other);

  // True when equal ("same" in reason); otherwise the first differing field.
  Boolean CompareAttributes(const SGroupAttributes& other, String& reason) const;
  Boolean MatchGroupName(const SGroupName& n) const { return groupName == n; }
  Boolean MatchGroupName(const char* n) const { return groupName == n; }
  Boolean MatchGroupName(const SGroupAttributes& o) const { return groupName == o.groupName; }
  Boolean operator==(const SGroupName& n) const { return MatchGroupName(n); }
  Boolean MatchSourceGroupName(const SGroupName& n) const;
  Boolean MatchSourceGroupName(const char* n) const;
  Boolean MatchSourceGroupName(const SGroupAttributes& o) const;
  Boolean NameLengthsAllowed() const;

  int FlattenSize() const { return 148; }
  // The 148-byte daemon form; answers at + 148 rounded up to 4.
  void* Flatten(void* at) const;
  // The 52-byte level-1 daemon form (names cut to 16 bytes), written only in
  // messages stamped level 1.
  void* Flatten1(void* at) const;
  // The 88-byte client form; answers at + 88. Bytes 22..23 are not touched.
  void* FlattenExternal(void* at) const;

  SGroupName* GetGroupName() const { return new SGroupName(groupName); }
  Boolean GetSourceGroupName(SGroupName** out) const;
  Boolean IsSourceGroupGiven() const { return sourceNameGiven; }
  void SetGroupName(const SGroupName* n) { groupName = *n; }
  void SetSourceGroupName(const SGroupName* n);
  const SGroupName& GroupName() const { return groupName; }
  const SGroupName& SourceGroupName() const { return sourceGroupName; }

  std::uint16_t BatchJoinsAllowed() const { return batchability & 1u; }
  std::uint16_t BatchLeavesAllowed() const { return batchability & 2u; }
  std::uint16_t DeactOnFailureAllowed() const { return batchability & 4u; }
  std::uint16_t GetBatchControl() const { return batchability; }
  std::uint16_t GetDefaultVote() const { return defaultVote; }
  std::uint16_t GetJoinPhases() const { return jfNumPhases; }
  std::uint16_t GetFailurePhases() const { return jfNumPhases; }
  std::uint16_t GetReflectionPhases() const { return reflectionNumPhases; }
  std::uint16_t GetJoinTimeLimit() const { return jfTimeLimit; }
  std::uint16_t GetFailureTimeLimit() const { return jfTimeLimit; }
  std::uint16_t GetReflectionTimeLimit() const { return reflectionTimeLimit; }
  std::uint16_t GetMergeControl() const { return mergeControl; }
  std::int16_t GetVersion() const { return version; }
  std::int16_t GetSize() const { return sizeofAttributes; }
  std::int16_t GetSuppVersion() const { return supplicantVersion; }

  TraceStream& WriteData(TraceStream& ts) const;
  TraceStream& WriteDataLevel(TraceStream& ts, const TraceLevel& level) const;
  TraceStream& WriteGroupName(TraceStream& ts) const;
  TraceStream& WriteSourceGroupName(TraceStream& ts) const;
  static TraceStream& WritePhases(TraceStream& ts, std::uint16_t phases);
  static TraceStream& WriteBatching(TraceStream& ts, std::uint16_t batch);
  static TraceStream& WriteVoting(TraceStream& ts, std::uint16_t vote);
  static TraceStream& WriteMerge(TraceStream& ts, std::uint16_t merge);

  static std::int32_t numberOfAttributesConstructed;
  static std::int32_t numberOfAttributesDestructed;

 private:
  void traceMade(const char* what) const;

  std::uint16_t batchability;
  std::uint16_t jfNumPhases;
  std::uint16_t reflectionNumPhases;
  std::uint16_t defaultVote;
  std::uint16_t mergeControl;
  std::uint16_t jfTimeLimit;
  std::uint16_t reflectionTimeLimit;
  SGroupName groupName;
  SGroupName sourceGroupName;
  std::int16_t supplicantVersion;
  std::int16_t version;
  std::int16_t sizeofAttributes;
  Boolean sourceNameGiven;
};

TraceStream& operator<<(TraceStream& ts, const SGroupAttributes& a);
