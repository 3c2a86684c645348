/*
 * Holds one group's settings and names as plain values, and converts them to and from the flat
 * layouts used in messages. Values come in through a constructor, from arguments, another object
 * or a flat record, and go out through one of three flatten methods or as trace text.
 * CompareAttributes decides whether two sets agree, and SGroup uses it to test later offers
 * against the latched set. The source group is optional: sourceNameGiven records whether there is
 * one, and it steers comparing, matching, printing and the client form, so it has to change
 * together with sourceGroupName.
 */
#include "peergrpd/group/group_attributes.h"

#include <cstring>

#include "peergrpd/group/group_attributes_format.h"
#include "peergrpd/messages/host_fields.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/trace_stream.h"
#include "peergrpd/runtime/trace_at_level.h"

// Every constructor, copies and flat reads included, raises the first count and the destructor
// raises the second, so their difference is the number of objects alive: 5 made and 3 destroyed
// leaves 2. Assignment touches neither, since it creates no object.
std::int32_t SGroupAttributes::numberOfAttributesConstructed = 0;
std::int32_t SGroupAttributes::numberOfAttributesDestructed = 0;

namespace {
// Zeroes the whole field first, so no stale buffer bytes follow a short name into a message. A
// longer name is cut silently: 20 bytes into a 16-byte field keeps the first 16 and leaves no
// terminating zero, while a 5-byte name is followed by 11 zeros.
void WriteName(std::uint8_t* field, std::size_t width, const SGroupName& name) {
  std::memset(field, 0, width);
  std::size_t n = name.GetSize() < width ? name.GetSize() : width;
  if (n) std::memcpy(field, name.Bytes(), n);
}
}  // namespace

// Tests the level before doing anything, so the dump is not formatted when debug tracing is off.
// It prints every field, so constructors call it last.
void SGroupAttributes::traceMade(const char* what) const {
  if (!TRACEABLE(TRACE_DEBUG)) return;
  GS_TRACE(TRACE_DEBUG) << what;
  WriteDataLevel(_traceStream, TraceLevel(TRACE_DEBUG));
}

// Members are initialised in the order the class declares them, not the order listed here.
// sourceNameGiven reads sourceGroupName, so it must stay declared after it.
SGroupAttributes::SGroupAttributes(std::uint16_t batch, std::uint16_t jfPhases,
                                   std::uint16_t reflPhases, std::uint16_t dVote,
                                   std::uint16_t merge, std::uint16_t jfTime, std::uint16_t reflTime,
                                   const char* gName, const char* sName, std::int16_t ver,
                                   std::int16_t size, std::int16_t suppVer)
    : batchability(batch),
      jfNumPhases(jfPhases),
      reflectionNumPhases(reflPhases),
      defaultVote(dVote),
      mergeControl(merge),
      jfTimeLimit(jfTime),
      reflectionTimeLimit(reflTime),
      groupName(gName, SGroupName::fgMaxLength2),
      sourceGroupName(sName, SGroupName::fgMaxLength2),
      supplicantVersion(suppVer),
      version(ver),
      sizeofAttributes(size),
      sourceNameGiven(!sourceGroupName.IsNull()) {
  ++numberOfAttributesConstructed;
  if (groupName.IsNull()) {
    GS_TRACE(TRACE_ERROR) << "Constructing group attributes without a name." << endl;
    ha_assert("!groupName.IsNull()", __FILE__, __LINE__, HA_BUILD_STAMP, nullptr);
  }
  traceMade("Constructed: ");
}

// Both names start out default-constructed and no null check is made here. They have to be set
// before ReplaceGroupAttributes takes the object for a group that already has attributes, because
// it asserts that group and source names match.
SGroupAttributes::SGroupAttributes(std::uint16_t batch, std::uint16_t jfPhases,
                                   std::uint16_t reflPhases, std::uint16_t dVote,
                                   std::uint16_t merge, std::uint16_t jfTime, std::uint16_t reflTime,
                                   std::int16_t ver, std::int16_t size, std::int16_t suppVer)
    : batchability(batch),
      jfNumPhases(jfPhases),
      reflectionNumPhases(reflPhases),
      defaultVote(dVote),
      mergeControl(merge),
      jfTimeLimit(jfTime),
      reflectionTimeLimit(reflTime),
      supplicantVersion(suppVer),
      version(ver),
      sizeofAttributes(size),
      sourceNameGiven(gkFALSE) {
  ++numberOfAttributesConstructed;
  traceMade("Constructed: ");
}

SGroupAttributes::SGroupAttributes(const SGroupAttributes& o)
    : batchability(o.batchability),
      jfNumPhases(o.jfNumPhases),
      reflectionNumPhases(o.reflectionNumPhases),
      defaultVote(o.defaultVote),
      mergeControl(o.mergeControl),
      jfTimeLimit(o.jfTimeLimit),
      reflectionTimeLimit(o.reflectionTimeLimit),
      groupName(o.groupName),
      sourceGroupName(o.sourceGroupName),
      supplicantVersion(o.supplicantVersion),
      version(o.version),
      sizeofAttributes(o.sizeofAttributes),
      sourceNameGiven(o.sourceNameGiven) {
  ++numberOfAttributesConstructed;
  traceMade("Constructed: ");
}

// The numeric members have no value until the body assigns them. The length of the flat record is
// not known here, so it must be checked beforehand, as SGroup does with flatFits.
SGroupAttributes::SGroupAttributes(const void* flat, std::uint16_t level) {
  ++numberOfAttributesConstructed;
  const auto* p = static_cast<const std::uint8_t*>(flat);
  // The record carries signed values as raw 16-bit patterns, and the cast brings the sign back:
  // 0xFFFF reads as -1.
  version = static_cast<std::int16_t>(hf::rd16(p + attrwire::kCohortVersion));
  sizeofAttributes = static_cast<std::int16_t>(hf::rd16(p + attrwire::kLength));
  supplicantVersion = static_cast<std::int16_t>(hf::rd16(p + attrwire::kSuppVersion));
  batchability = hf::rd16(p + attrwire::kBatchControl);
  jfNumPhases = hf::rd16(p + attrwire::kNumPhases);
  reflectionNumPhases = hf::rd16(p + attrwire::kReflNumPhases);
  defaultVote = hf::rd16(p + attrwire::kDefaultVote);
  mergeControl = hf::rd16(p + attrwire::kMergeCtrl);
  jfTimeLimit = hf::rd16(p + attrwire::kTimeLimit);
  reflectionTimeLimit = hf::rd16(p + attrwire::kReflTimeLimit);
  // The header fields sit at the same offsets in both forms; only the name width and the source
  // offset depend on the level. Level 1 has names at 20 and 36, 16 bytes each, ending at 52; any
  // other level has them at 20 and 84, 64 bytes each, ending at 148.
  std::size_t width = level == 1 ? attrwire::kName1Width : attrwire::kName2Width;
  std::size_t source = level == 1 ? attrwire::kSourceName1 : attrwire::kSourceName2;
  groupName = SGroupName(reinterpret_cast<const char*>(p + attrwire::kGroupName),
                         static_cast<unsigned>(width));
  sourceGroupName = SGroupName(reinterpret_cast<const char*>(p + source), static_cast<unsigned>(width));
  // The record has no flag for a source group, so it is derived from the name that was read.
  sourceNameGiven = !sourceGroupName.IsNull();
  traceMade("Constructed: ");
}

// The dump runs in the destructor body, while the name members still exist.
SGroupAttributes::~SGroupAttributes() {
  ++numberOfAttributesDestructed;
  if (TRACEABLE(TRACE_DEBUG)) {
    GS_TRACE(TRACE_DEBUG) << "Destructed: ";
    WriteDataLevel(_traceStream, TraceLevel(TRACE_DEBUG));
  }
}

SGroupAttributes& SGroupAttributes::operator=(const SGroupAttributes& o) {
  if (this == &o) return *this;
  batchability = o.batchability;
  jfNumPhases = o.jfNumPhases;
  reflectionNumPhases = o.reflectionNumPhases;
  defaultVote = o.defaultVote;
  mergeControl = o.mergeControl;
  jfTimeLimit = o.jfTimeLimit;
  reflectionTimeLimit = o.reflectionTimeLimit;
  groupName = o.groupName;
  sourceGroupName = o.sourceGroupName;
  supplicantVersion = o.supplicantVersion;
  version = o.version;
  sizeofAttributes = o.sizeofAttributes;
  sourceNameGiven = o.sourceNameGiven;
  traceMade("Assigned: ");
  return *this;
}

// Reports only the first difference, in table order: if batchability and groupName both differ,
// reason is "batchability". Version and size are not compared, so sets differing only there count
// as the same.
Boolean SGroupAttributes::CompareAttributes(const SGroupAttributes& o, String& reason) const {
  if (this == &o) {
    reason = "same";
    return gkTRUE;
  }
  struct Step {
    bool differs;
    const char* text;
  };
  const Step first[] = {
      {supplicantVersion != o.supplicantVersion, "suppVersion"},
      {batchability != o.batchability, "batchability"},
      {jfNumPhases != o.jfNumPhases, "joinNumPhases"},
      {defaultVote != o.defaultVote, "defaultVote"},
      {mergeControl != o.mergeControl, "mergeControl"},
      {jfTimeLimit != o.jfTimeLimit, "joinTimeLimit"},
      {groupName != o.groupName, "groupName"},
      {sourceNameGiven != o.sourceNameGiven, "sourceNameGiven"},
  };
  for (const auto& s : first)
    if (s.differs) {
      reason = s.text;
      return gkFALSE;
    }
  // The flags are known to be equal here, so testing one covers both sides. Without a source the
  // reflection settings are ignored: reflection time limits of 10 and 20 still compare as the
  // same.
  if (sourceNameGiven) {
    const Step rest[] = {
        {sourceGroupName != o.sourceGroupName, "sourceGroupName"},
        {reflectionNumPhases != o.reflectionNumPhases, "reflectionNumPhases"},
        {reflectionTimeLimit != o.reflectionTimeLimit, "reflectionTimeLimit"},
    };
    for (const auto& s : rest)
      if (s.differs) {
        reason = s.text;
        return gkFALSE;
      }
  }
  reason = "same";
  return gkTRUE;
}

// The flag is tested first because sourceGroupName holds a no-name value when there is no source,
// and that must not count as a match.
Boolean SGroupAttributes::MatchSourceGroupName(const SGroupName& n) const {
  return sourceNameGiven && sourceGroupName == n;
}

Boolean SGroupAttributes::MatchSourceGroupName(const char* n) const {
  return sourceNameGiven && sourceGroupName == n;
}

// Two sets without a source match each other; one with and one without do not.
Boolean SGroupAttributes::MatchSourceGroupName(const SGroupAttributes& o) const {
  if (sourceNameGiven && o.sourceNameGiven) return sourceGroupName == o.sourceGroupName;
  return sourceNameGiven == o.sourceNameGiven;
}

Boolean SGroupAttributes::NameLengthsAllowed() const {
  return groupName.IsNameLengthLegal() && sourceGroupName.IsNameLengthLegal();
}

// Writes exactly 148 bytes, but the returned position can lie up to 3 bytes further, and those
// padding bytes are left as they were.
void* SGroupAttributes::Flatten(void* at) const {
  auto* p = static_cast<std::uint8_t*>(at);
  hf::wr16(p + attrwire::kCohortVersion, static_cast<std::uint16_t>(version));
  hf::wr16(p + attrwire::kLength, static_cast<std::uint16_t>(sizeofAttributes));
  hf::wr16(p + attrwire::kSuppVersion, static_cast<std::uint16_t>(supplicantVersion));
  hf::wr16(p + attrwire::kBatchControl, batchability);
  hf::wr16(p + attrwire::kNumPhases, jfNumPhases);
  hf::wr16(p + attrwire::kReflNumPhases, reflectionNumPhases);
  hf::wr16(p + attrwire::kDefaultVote, defaultVote);
  hf::wr16(p + attrwire::kMergeCtrl, mergeControl);
  hf::wr16(p + attrwire::kTimeLimit, jfTimeLimit);
  hf::wr16(p + attrwire::kReflTimeLimit, reflectionTimeLimit);
  WriteName(p + attrwire::kGroupName, attrwire::kName2Width, groupName);
  // With no source the field holds the no-name text itself.
  WriteName(p + attrwire::kSourceName2, attrwire::kName2Width, sourceGroupName);
  // Rounds the address itself, not the offset: a record at address 1002 ends at 1150 and the
  // result is 1152, while one at 1000 gives 1148.
  auto addr = reinterpret_cast<std::uintptr_t>(p) + attrwire::kInternal2Size;
  return reinterpret_cast<void*>((addr + 3u) & ~static_cast<std::uintptr_t>(3u));
}

void* SGroupAttributes::Flatten1(void* at) const {
  auto* p = static_cast<std::uint8_t*>(at);
  // The full form goes to a local buffer because writing it straight to the target would run 96
  // bytes past a 52-byte record. Only the first 20 bytes, identical in both forms, are copied from
  // it. Unlike Flatten, the result is not rounded.
  std::uint8_t full[attrwire::kInternal2Size];
  Flatten(full);
  std::memcpy(p, full, attrwire::kGroupName);
  WriteName(p + attrwire::kGroupName, attrwire::kName1Width, groupName);
  WriteName(p + attrwire::kSourceName1, attrwire::kName1Width, sourceGroupName);
  return p + attrwire::kInternal1Size;
}

void* SGroupAttributes::FlattenExternal(void* at) const {
  auto* p = static_cast<std::uint8_t*>(at);
  hf::wr16(p + attrwire::kClientCohortVersion, static_cast<std::uint16_t>(version));
  hf::wr16(p + attrwire::kClientSuppVersion, static_cast<std::uint16_t>(supplicantVersion));
  hf::wri32(p + attrwire::kClientLength, sizeofAttributes);
  // The order of this array is the wire order. Entry i lands at 8 + 2 * i, so the last one,
  // reflectionTimeLimit, fills bytes 20 and 21.
  const std::uint16_t seven[] = {batchability, jfNumPhases,  reflectionNumPhases, defaultVote,
                                 mergeControl, jfTimeLimit, reflectionTimeLimit};
  for (int i = 0; i < 7; ++i) hf::wr16(p + attrwire::kClientBatchControl + 2 * i, seven[i]);
  WriteName(p + attrwire::kClientGroupName, attrwire::kClientNameWidth, groupName);
  // Clients see a missing source as all zeros, so the no-name text used in the daemon form must
  // not be written here.
  std::memset(p + attrwire::kClientSourceName, 0, attrwire::kClientNameWidth);
  if (sourceNameGiven)
    WriteName(p + attrwire::kClientSourceName, attrwire::kClientNameWidth, sourceGroupName);
  return p + attrwire::kClientSize;
}

// On success the caller owns the new copy and must delete it; otherwise *out is null and there is
// nothing to free.
Boolean SGroupAttributes::GetSourceGroupName(SGroupName** out) const {
  if (!sourceNameGiven) {
    *out = nullptr;
    return gkFALSE;
  }
  *out = new SGroupName(sourceGroupName);
  return gkTRUE;
}

// The pointer must not be null. Passing a null name removes the source, because the flag is worked
// out again from the copy.
void SGroupAttributes::SetSourceGroupName(const SGroupName* n) {
  sourceGroupName = *n;
  sourceNameGiven = !sourceGroupName.IsNull();
}

TraceStream& SGroupAttributes::WriteGroupName(TraceStream& ts) const {
  return ts << "group name: " << groupName.GetStrValue();
}

TraceStream& SGroupAttributes::WriteSourceGroupName(TraceStream& ts) const {
  if (sourceNameGiven) ts << " source group name: " << sourceGroupName.GetStrValue();
  return ts;
}

// The value is a code, not a count: 2 stands for N phases.
TraceStream& SGroupAttributes::WritePhases(TraceStream& ts, std::uint16_t phases) {
  if (phases == 1) return ts << "[1 phase]";
  if (phases == 2) return ts << "[N phases]";
  return ts << "[?? unknown number of phases ??]";
}

// The two low bits are tested together first, since a value with both set would also pass the
// joins test alone. The higher bits are independent and add up: 7 prints "[Batch both|
// DeactivateOnFailure]".
TraceStream& SGroupAttributes::WriteBatching(TraceStream& ts, std::uint16_t batch) {
  if ((batch & 3u) == 3u)
    ts << "[Batch both";
  else if (batch & 1u)
    ts << "[Batch joins";
  else if (batch & 2u)
    ts << "[Batch leaves";
  if (batch & 4u) ts << "| DeactivateOnFailure";
  if (batch & 8u) ts << "| Collect vote result";
  if (batch & 16u) ts << "| Collect message result";
  if (batch & 32u) ts << "| Collect state value result";
  return ts << "]";
}

TraceStream& SGroupAttributes::WriteVoting(TraceStream& ts, std::uint16_t vote) {
  switch (vote) {
    case 0: return ts << "[Null vote]";
    case 1: return ts << "[Approve]";
    case 2: return ts << "[Continue]";
    case 3: return ts << "[Reject]";
    default: return ts << "[?? Unknown vote ??]";
  }
}

TraceStream& SGroupAttributes::WriteMerge(TraceStream& ts, std::uint16_t merge) {
  switch (merge) {
    case 0: return ts << "[Dissolve]";
    case 1: return ts << "[Larger]";
    case 2: return ts << "[Smaller]";
    case 3: return ts << "[Don't care]";
    default: return ts << "[?? Unknown merge control ??]";
  }
}

TraceStream& SGroupAttributes::WriteData(TraceStream& ts) const {
  ts << "Group attributes[{";
  WriteGroupName(ts);
  WriteSourceGroupName(ts);
  ts << "}\n batching";
  WriteBatching(ts, batchability);
  ts << " membership phases";
  WritePhases(ts, jfNumPhases);
  ts << " reflection phases";
  WritePhases(ts, reflectionNumPhases);
  ts << "\ndefault vote";
  WriteVoting(ts, defaultVote);
  ts << " merge control";
  WriteMerge(ts, mergeControl);
  ts << "\nmembership time limit[" << jfTimeLimit << "] reflection time limit[" << reflectionTimeLimit
     << "]" << endl;
  // For these two group names the client version is printed as 0; the stored supplicantVersion is
  // unchanged and still goes into the flat forms.
  bool kdw = groupName == "kdwMembership" || groupName == "kdw1Membership";
  ts << "client version[" << (kdw ? 0 : supplicantVersion) << "] version[" << version << "] size["
     << sizeofAttributes << "]" << endl;
  return ts;
}

TraceStream& SGroupAttributes::WriteDataLevel(TraceStream& ts, const TraceLevel& level) const {
  return WriteAtLevel(ts, level, [&] { WriteData(ts); });
}

TraceStream& operator<<(TraceStream& ts, const SGroupAttributes& a) { return a.WriteData(ts); }
