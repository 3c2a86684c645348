/*
 * Translates between name-server message structs and their payload bytes, in whichever byte order
 * the caller names. Readers compare the length with the end of the fields they need before
 * touching them, and on refusal return false with a reason. Writers of whole messages zero the
 * payload first, so gaps and name endings are zero, and then store the letter and the fields. The
 * writers do not check their room: the caller must supply a buffer that covers the fixed fields. A
 * reader that fails midway may leave `out` partly filled, so its content counts only after true.
 */
#include "peergrpd/nameserver/wire/ns_msg_codec.h"

#include <cstring>
#include <set>

#include "peergrpd/metagroup/wire/mg_wire_codec.h"

namespace {

using namespace nswire;

// Returns false so that a reader can refuse in one statement. `why` may be null when the caller
// wants no reason; the texts passed here are literals, so the stored pointer stays valid.
bool fail(const char** why, const char* text) {
  if (why) *why = text;
  return false;
}

NodeId readNodeId(const std::uint8_t* p, ByteOrder order) {
  return NodeId(get_u16(p, order), SequenceNum(get_u16(p + 2, order)));
}

void writeNodeId(std::uint8_t* p, const NodeId& id, ByteOrder order) {
  put_u16(p, id.nodeNum, order);
  put_u16(p + 2, id.nodeIncarnation.GetValue(), order);
}

GroupId readGroupId(const std::uint8_t* p, ByteOrder order) {
  return GroupId(get_u16(p, order), SequenceNum(get_u16(p + 2, order)));
}

void writeGroupId(std::uint8_t* p, const GroupId& id, ByteOrder order) {
  put_u16(p, id.groupNum, order);
  put_u16(p + 2, id.groupIncarnation.GetValue(), order);
}

// A zero-terminated name of 1..kMaxGroupName characters starting at `at`.
bool readName(const std::uint8_t* p, std::uint32_t length, std::uint32_t at, std::string* out, const char** why) {
  // Must come before the subtraction below, which would wrap around to a huge length if `at` lay
  // beyond the payload.
  if (at >= length) return fail(why, "name beyond the payload");
  // The search is limited to the rest of the payload, so a missing zero is refused instead of
  // being read past. For "abc" and its zero, n is 3. `out` is assigned only after all checks have
  // passed.
  const void* zero = std::memchr(p + at, 0, length - at);
  if (!zero) return fail(why, "name without its terminating zero");
  std::uint32_t n = static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(zero) - (p + at));
  if (n == 0) return fail(why, "empty group name");
  if (n > kMaxGroupName) return fail(why, "group name too long");
  out->assign(reinterpret_cast<const char*>(p + at), n);
  return true;
}

// Cuts a name that does not fit and always leaves a terminating zero when there is any room. With
// 5 bytes of room "abcdef" is stored as "abcd" and a zero; with 10 bytes "abc" is followed by 7
// zeros. The cut is not reported, so a caller that needs the full name must size the payload for
// it.
void writeName(std::uint8_t* p, std::uint32_t length, std::uint32_t at, const std::string& name) {
  std::uint32_t room = length > at ? length - at : 0;
  std::uint32_t n = static_cast<std::uint32_t>(name.size());
  if (n + 1 > room) n = room > 0 ? room - 1 : 0;
  if (room == 0) return;
  std::memcpy(p + at, name.data(), n);
  std::memset(p + at + n, 0, room - n);
}

// The id is a run of characters, so no byte order applies to it.
void readFfdc(const std::uint8_t* p, FFDCID* out) {
  char text[kFfdcLength];
  std::memcpy(text, p, kFfdcLength);
  out->set(text);
}

}  // namespace

// Accepts just the names that readName can give back unchanged. An embedded zero is refused
// because the wire form ends at the first one: "ab", zero, "cd" would come back as "ab".
bool nsValidGroupName(const std::string& name) {
  return !name.empty() && name.size() <= kMaxGroupName && name.find('\0') == std::string::npos;
}

// Leaves `*letter` untouched when the payload is too short, so the result must be tested before
// the letter is used.
bool nsReadLetter(const std::uint8_t* p, std::uint32_t length, ByteOrder order, std::uint32_t* letter) {
  if (length < 4) return false;
  *letter = get_u32(p + kLetter, order);
  return true;
}

void nsWriteLetter(std::uint8_t* p, std::uint32_t letter, ByteOrder order) { put_u32(p + kLetter, letter, order); }

bool nsReadAbort(const std::uint8_t* p, std::uint32_t length, ByteOrder order, NsAbortMsg* out, const char** why) {
  if (length < kAbortType + 4) return fail(why, "abort shorter than 8 bytes");
  out->broadcastType = get_u32(p + kAbortType, order);
  return true;
}

void nsWriteAbort(std::uint8_t* p, const NsAbortMsg& m, ByteOrder order) {
  std::memset(p, 0, kAbortLength);
  nsWriteLetter(p, NsMsg::kAbort, order);
  put_u32(p + kAbortType, m.broadcastType, order);
}

bool nsReadTakeOverCommit(const std::uint8_t* p, std::uint32_t length, ByteOrder order, NsTakeOverCommitMsg* out,
                          const char** why) {
  // Only the end of the last field read is required; bytes after it are ignored, and the letter is
  // not compared, so the caller must have chosen this reader by the letter.
  if (length < kCommitSender + 4) return fail(why, "take-over commit shorter than 8 bytes");
  out->sender = readNodeId(p + kCommitSender, order);
  return true;
}

void nsWriteTakeOverCommit(std::uint8_t* p, const NsTakeOverCommitMsg& m, ByteOrder order) {
  std::memset(p, 0, kCommitLength);
  nsWriteLetter(p, NsMsg::kTakeOverCommit, order);
  writeNodeId(p + kCommitSender, m.sender, order);
}

bool nsReadTakeOverPhase1(const std::uint8_t* p, std::uint32_t length, ByteOrder order, NsTakeOverPhase1Msg* out,
                          const char** why) {
  if (length < kTakeOverNewDomain + 4) return fail(why, "take-over phase 1 shorter than 12 bytes");
  out->sender = readNodeId(p + kTakeOverSender, order);
  out->newDomainId = readNodeId(p + kTakeOverNewDomain, order);
  return true;
}

void nsWriteTakeOverPhase1(std::uint8_t* p, const NsTakeOverPhase1Msg& m, ByteOrder order) {
  std::memset(p, 0, kTakeOverLength);
  nsWriteLetter(p, NsMsg::kTakeOverPhase1, order);
  writeNodeId(p + kTakeOverSender, m.sender, order);
  writeNodeId(p + kTakeOverNewDomain, m.newDomainId, order);
}

// Needs only the bytes up to the incarnation's end, so a payload without the rest of kGrovelLength
// would also be accepted.
bool nsReadGrovel(const std::uint8_t* p, std::uint32_t length, ByteOrder order, NsGrovelMsg* out, const char** why) {
  if (length < kGrovelIncarnation + 2) return fail(why, "grovel shorter than 6 bytes");
  out->incarnationNumber = SequenceNum(get_u16(p + kGrovelIncarnation, order));
  return true;
}

void nsWriteGrovel(std::uint8_t* p, const NsGrovelMsg& m, ByteOrder order) {
  std::memset(p, 0, kGrovelLength);
  nsWriteLetter(p, NsMsg::kGrovel, order);
  put_u16(p + kGrovelIncarnation, m.incarnationNumber.GetValue(), order);
}

bool nsReadMyLeaderIs(const std::uint8_t* p, std::uint32_t length, ByteOrder order, NsMyLeaderIsMsg* out,
                      const char** why) {
  if (length < kMliSeqNum + 2) return fail(why, "my-leader-is shorter than 12 bytes");
  out->domainId = readNodeId(p + kMliDomain, order);
  out->myIncarnationNumber = SequenceNum(get_u16(p + kMliIncarnation, order));
  out->seqNum = SequenceNum(get_u16(p + kMliSeqNum, order));
  return true;
}

void nsWriteMyLeaderIs(std::uint8_t* p, const NsMyLeaderIsMsg& m, ByteOrder order) {
  std::memset(p, 0, kMliLength);
  nsWriteLetter(p, NsMsg::kMyLeaderIs, order);
  writeNodeId(p + kMliDomain, m.domainId, order);
  put_u16(p + kMliIncarnation, m.myIncarnationNumber.GetValue(), order);
  put_u16(p + kMliSeqNum, m.seqNum.GetValue(), order);
}

bool nsReadProclaim(const std::uint8_t* p, std::uint32_t length, ByteOrder order, NsProclaimMsg* out,
                    const char** why) {
  if (length < kProclaimDomainSize + 4) return fail(why, "proclaim shorter than 16 bytes");
  out->domainId = readNodeId(p + kProclaimDomain, order);
  out->seqNum = SequenceNum(get_u16(p + kProclaimSeqNum, order));
  // The size travels as unsigned bits and is cast back to signed here, so a -1 is written as
  // 0xffffffff and read as -1 again.
  out->domainSize = static_cast<std::int32_t>(get_u32(p + kProclaimDomainSize, order));
  // The id is optional: a proclaim of at least 16 bytes that ends before the id is complete is
  // still accepted. Clearing then keeps an id from an earlier use of `out` from passing as this
  // message's.
  if (length >= kProclaimFfdc + kFfdcLength)
    readFfdc(p + kProclaimFfdc, &out->ffdc);
  else
    out->ffdc.clear();
  return true;
}

void nsWriteProclaim(std::uint8_t* p, const NsProclaimMsg& m, ByteOrder order) {
  std::memset(p, 0, kProclaimLength);
  nsWriteLetter(p, NsMsg::kProclaim, order);
  writeNodeId(p + kProclaimDomain, m.domainId, order);
  put_u16(p + kProclaimSeqNum, m.seqNum.GetValue(), order);
  put_u32(p + kProclaimDomainSize, static_cast<std::uint32_t>(m.domainSize), order);
  nsWriteProclaimFfdc(p, m.ffdc);
}

// Replaces only the id, so it can also be applied to a proclaim already written, leaving the other
// fields as they are. It copies kFfdcLength raw bytes, whatever the byte order.
void nsWriteProclaimFfdc(std::uint8_t* p, const FFDCID& id) { std::memcpy(p + kProclaimFfdc, id.id, kFfdcLength); }

// Takes no byte order, because the id's characters are all that it reads.
bool nsReadDie(const std::uint8_t* p, std::uint32_t length, NsDieDomainDieMsg* out, const char** why) {
  if (length < kDieFfdc + kFfdcLength) return fail(why, "die message shorter than 47 bytes");
  readFfdc(p + kDieFfdc, &out->ffdc);
  return true;
}

void nsWriteDie(std::uint8_t* p, const NsDieDomainDieMsg& m, ByteOrder order) {
  std::memset(p, 0, kDieLength);
  nsWriteLetter(p, NsMsg::kDieDomainDie, order);
  std::memcpy(p + kDieFfdc, m.ffdc.id, kFfdcLength);
}

bool nsReadLookup(const std::uint8_t* p, std::uint32_t length, ByteOrder order, NsLookupMsg* out, const char** why) {
  // The 2 stands for the shortest name, one character and its zero: with the name at offset 20
  // that makes 22 bytes.
  if (length < kLookupName + 2) return fail(why, "lookup shorter than 22 bytes");
  // The letter is kept because a lookup and its response share this layout, and the struct must
  // tell which one it holds.
  out->nsMsgType = get_u32(p + kLetter, order);
  out->lookupType = get_u32(p + kLookupType, order);
  out->GL = get_u16(p + kLookupGL, order);
  out->gid = readGroupId(p + kLookupGid, order);
  out->rc = get_u32(p + kLookupRc, order);
  return readName(p, length, kLookupName, &out->name, why);
}

// `length` is the whole payload and decides how much of the name survives: with the name at offset
// 20, "abc" needs 24 bytes. It must at least cover the fields before the name, which are written
// without a check.
void nsWriteLookup(std::uint8_t* p, std::uint32_t length, const NsLookupMsg& m, ByteOrder order) {
  std::memset(p, 0, length);
  put_u32(p + kLetter, m.nsMsgType, order);
  put_u32(p + kLookupType, m.lookupType, order);
  put_u16(p + kLookupGL, m.GL, order);
  writeGroupId(p + kLookupGid, m.gid, order);
  put_u32(p + kLookupRc, m.rc, order);
  writeName(p, length, kLookupName, m.name);
}

// Turns a lookup payload into its answer in place. Only the letter, GL, gid and rc are
// overwritten, so the lookup type and the name remain from the request; zeroing first, as the
// other writers do, would lose them.
void nsWriteLookupAnswer(std::uint8_t* p, std::uint16_t GL, GroupId gid, std::uint32_t rc, ByteOrder order) {
  put_u32(p + kLetter, NsMsg::kLookupResponse, order);
  put_u16(p + kLookupGL, GL, order);
  writeGroupId(p + kLookupGid, gid, order);
  put_u32(p + kLookupRc, rc, order);
}

// Checks the fixed part first and leaves the name's own limits to readName, whose reason is passed
// on through `why`. The gid and seqNum are already stored in `out` if the name is then refused.
bool nsReadUpdate(const std::uint8_t* p, std::uint32_t length, ByteOrder order, NsUpdateMsg* out, const char** why) {
  if (length < kUpdateName + 2) return fail(why, "update shorter than 12 bytes");
  out->gid = readGroupId(p + kUpdateGid, order);
  out->seqNum = SequenceNum(get_u16(p + kUpdateSeqNum, order));
  return readName(p, length, kUpdateName, &out->name, why);
}

void nsWriteUpdate(std::uint8_t* p, std::uint32_t length, const NsUpdateMsg& m, ByteOrder order) {
  std::memset(p, 0, length);
  nsWriteLetter(p, NsMsg::kUpdate, order);
  writeGroupId(p + kUpdateGid, m.gid, order);
  put_u16(p + kUpdateSeqNum, m.seqNum.GetValue(), order);
  writeName(p, length, kUpdateName, m.name);
}

bool nsReadDelete(const std::uint8_t* p, std::uint32_t length, ByteOrder order, NsDeleteMsg* out, const char** why) {
  if (length < kDeleteName + 2) return fail(why, "delete shorter than 10 bytes");
  out->gid = readGroupId(p + kDeleteGid, order);
  return readName(p, length, kDeleteName, &out->name, why);
}

void nsWriteDelete(std::uint8_t* p, std::uint32_t length, const NsDeleteMsg& m, ByteOrder order) {
  // The zeroing covers the full `length`, so no bytes left in the buffer from earlier use go out
  // with the message.
  std::memset(p, 0, length);
  nsWriteLetter(p, NsMsg::kDelete, order);
  writeGroupId(p + kDeleteGid, m.gid, order);
  writeName(p, length, kDeleteName, m.name);
}

bool nsReadDumpStateV1(const std::uint8_t* p, std::uint32_t length, ByteOrder order, NsDumpStateV1Msg* out,
                       const char** why) {
  if (length < kDumpV1Records) return fail(why, "first-form dump shorter than 14 bytes");
  out->sender = readNodeId(p + kDumpV1Sender, order);
  std::uint16_t count = get_u16(p + kDumpV1Count, order);
  // Checks the whole record array at once, so the loop needs no bounds test of its own. A count of
  // 0 passes and gives an empty list.
  if (kDumpV1Records + static_cast<std::uint32_t>(count) * mgwire::kDumpRecordLength > length)
    return fail(why, "first-form dump count beyond the payload");
  out->groups.clear();
  for (std::uint32_t i = 0; i < count; ++i) {
    MGGroupDump rec;
    if (!mgReadGroupDump(p + kDumpV1Records + i * mgwire::kDumpRecordLength, order, &rec))
      return fail(why, "first-form dump record name without its terminating zero");
    NsDumpedGroup g;
    g.gid = rec.groupId();
    g.seqNum = rec.seqNum();
    g.iAmGL = rec.amIGL();
    g.name = rec.name();
    // One bad record refuses the whole dump, though the groups read before it are still in `out`.
    if (g.name.empty()) return fail(why, "first-form dump record with an empty name");
    out->groups.push_back(g);
  }
  return true;
}

// Reads a linked layout: the header gives the count and the first entry's offset, and each entry
// gives the offsets of its name and of the next entry. All of them count from the body, after the
// letter, which is why bodyLength and not `length` is the limit. Entries are taken in link order
// and need not lie next to each other.
bool nsReadDumpState(const std::uint8_t* p, std::uint32_t length, ByteOrder order, NsDumpStateMsg* out,
                     const char** why) {
  if (length < kBody + kDumpHeaderLength) return fail(why, "dump shorter than 12 bytes");
  const std::uint8_t* body = p + kBody;
  const std::uint32_t bodyLength = length - kBody;
  std::uint16_t count = get_u16(body + kDumpNumberOfGroups, order);
  std::uint16_t offset = get_u16(body + kDumpFirstGroupOffset, order);
  out->groups.clear();
  if (count == 0) return true;
  // Each entry takes 12 bytes and its name at least 2: a count above what
  // the body can hold is refused before any walk.
  if (static_cast<std::uint32_t>(count) * (kDumpEntryLength + 2) > bodyLength - kDumpHeaderLength)
    return fail(why, "dump entry count beyond the payload");
  std::set<std::uint16_t> visited;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (offset < kDumpHeaderLength || static_cast<std::uint32_t>(offset) + kDumpEntryLength > bodyLength)
      return fail(why, "dump entry offset beyond the payload");
    // Each offset may occur once; a link back to an earlier entry would otherwise list the same
    // group again until the count ran out.
    if (!visited.insert(offset).second) return fail(why, "dump entry offsets loop");
    const std::uint8_t* e = body + offset;
    NsDumpedGroup g;
    g.gid = readGroupId(e + kEntryGid, order);
    g.seqNum = SequenceNum(get_u16(e + kEntrySeqNum, order));
    // Any value other than zero counts as true, although nsWriteDumpState stores only 0 or 1.
    g.iAmGL = get_u16(e + kEntryIamGL, order) != 0;
    std::uint16_t nameOffset = get_u16(e + kEntryNameOffset, order);
    if (nameOffset < kDumpHeaderLength) return fail(why, "dump name offset inside the header");
    if (!readName(body, bodyLength, nameOffset, &g.name, why)) return false;
    out->groups.push_back(g);
    // Checked only at the top of the next round, so the 0 that ends the chain is never tested when
    // the count is right.
    offset = get_u16(e + kEntryNextOffset, order);
  }
  return true;
}

// Gives the length to pass to nsWriteDumpState. Each name counts one more for its zero, so "ab"
// and "c" add 3 + 2 = 5 bytes; this must match how namePos advances there.
std::uint32_t nsDumpStateLength(const std::vector<NsDumpedGroup>& groups) {
  std::uint32_t names = 0;
  for (const NsDumpedGroup& g : groups) names += static_cast<std::uint32_t>(g.name.size()) + 1;
  return DumpStateLength(static_cast<std::uint32_t>(groups.size()), names);
}

// Lays out the header, then all entries in a row, then all names. `length` must be at least
// nsDumpStateLength of the same groups, as the names are copied without a check. The count and the
// offsets are stored in 16 bits, so the body has to stay within what those can address.
void nsWriteDumpState(std::uint8_t* p, std::uint32_t length, const std::vector<NsDumpedGroup>& groups,
                      ByteOrder order) {
  std::memset(p, 0, length);
  nsWriteLetter(p, NsMsg::kDumpState, order);
  std::uint8_t* body = p + kBody;
  const std::uint32_t n = static_cast<std::uint32_t>(groups.size());
  put_u16(body + kDumpNumberOfGroups, static_cast<std::uint16_t>(n), order);
  put_u16(body + kDumpFirstGroupOffset, static_cast<std::uint16_t>(n ? kDumpHeaderLength : 0), order);
  put_u16(body + kDumpVersion, 0, order);
  // Names start right after the last entry. For "ab" and "c" the entries take 24 bytes, so the
  // first name lies 24 bytes after the header and the second at 27.
  std::uint32_t namePos = kDumpHeaderLength + kDumpEntryLength * n;
  for (std::uint32_t i = 0; i < n; ++i) {
    std::uint8_t* e = body + kDumpHeaderLength + kDumpEntryLength * i;
    writeGroupId(e + kEntryGid, groups[i].gid, order);
    put_u16(e + kEntrySeqNum, groups[i].seqNum.GetValue(), order);
    put_u16(e + kEntryIamGL, groups[i].iAmGL ? 1 : 0, order);
    put_u16(e + kEntryNameOffset, static_cast<std::uint16_t>(namePos), order);
    // The last entry links to 0, which can be no real entry because the header lies there.
    std::uint32_t next = i + 1 < n ? kDumpHeaderLength + kDumpEntryLength * (i + 1) : 0;
    put_u16(e + kEntryNextOffset, static_cast<std::uint16_t>(next), order);
    std::memcpy(body + namePos, groups[i].name.data(), groups[i].name.size());
    // Skips one byte past the name; that byte is already zero from the memset and serves as the
    // terminator.
    namePos += static_cast<std::uint32_t>(groups[i].name.size()) + 1;
  }
}
