/*
 * Translates the phase 1, delete and group-dump payloads between raw bytes and structs, in
 * whichever byte order the caller names. The readers compare the length with the counts in the
 * payload before they touch any entry, and report the first fault found. The in-place swappers
 * instead check nothing but the bounds, leaving a malformed payload for the readers to reject. The
 * writers trust the caller to supply a buffer of the size the matching size function gives.
 */
#include "peergrpd/metagroup/wire/mg_wire_codec.h"

#include <cstring>
#include <set>

namespace {

// Works byte by byte, so the address needs no alignment.
void swapAt(std::uint8_t* p) {
  std::uint8_t t = p[0];
  p[0] = p[1];
  p[1] = t;
}

// Swaps `count` 16-bit entries from `offset`, as far as `length` holds them.
void swapEntries(std::uint8_t* payload, std::uint32_t length, std::uint32_t offset, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t at = offset + i * mgwire::kEntryLength;
    // Stops at the first entry that would cross the end. With two-byte entries, offset 4, length 9
    // and count 5, the entries at 4 and 6 are swapped and the one at 8 ends the loop, since 8 + 2
    // exceeds 9.
    if (at + mgwire::kEntryLength > length) return;
    swapAt(payload + at);
  }
}

MGPayloadFault fault(MGPayloadFault::Kind k) {
  MGPayloadFault f;
  f.kind = k;
  return f;
}

MGPayloadFault lengthFault(std::uint32_t expected, std::uint32_t actual) {
  MGPayloadFault f = fault(MGPayloadFault::kWrongLength);
  f.expected = expected;
  f.actual = actual;
  return f;
}

MGPayloadFault nodeFault(MGPayloadFault::Kind k, std::uint16_t a, std::uint16_t b = 0) {
  MGPayloadFault f = fault(k);
  f.first = a;
  f.second = b;
  return f;
}

}  // namespace

std::uint16_t MGInsertBcastP1MessageSize(GroupId group, std::uint16_t n, std::uint16_t m) {
  // The result has 16 bits, so callers must pick counts whose total length fits. Only the
  // name-server group adds room for incarnations.
  return static_cast<std::uint16_t>(mgwire::InsertP1Length(group.groupNum == GroupId::kNsGroupNum, n, m));
}

std::uint16_t MGDeleteMessageSize(std::uint16_t k) { return static_cast<std::uint16_t>(mgwire::DeleteLength(k)); }

std::uint16_t MGGroupDumpMessageSize(std::uint16_t g) {
  return static_cast<std::uint16_t>(mgwire::GroupDumpLength(g));
}

bool mgReadInsertP1Counts(const std::uint8_t* payload, std::uint32_t length, ByteOrder order,
                          std::uint16_t* n, std::uint16_t* m) {
  // The offset of the first node is also the size of the fixed part, so both counts can be read
  // once this passes. On false the outputs are left unset.
  if (length < mgwire::kP1Nodes) return false;
  *n = get_u16(payload + mgwire::kP1NumOldNodes, order);
  *m = get_u16(payload + mgwire::kP1NumNewNodes, order);
  return true;
}

MGPayloadFault mgReadInsertP1(const std::uint8_t* payload, std::uint32_t length, bool nsGroup,
                              ByteOrder order, MGInsertP1* out) {
  std::uint16_t n = 0, m = 0;
  if (!mgReadInsertP1Counts(payload, length, order, &n, &m)) return fault(MGPayloadFault::kTooShort);
  std::uint32_t expected = mgwire::InsertP1Length(nsGroup, n, m);
  // This exact match is what bounds the loops below: they run on n and m without looking at the
  // length again.
  if (expected != length) return lengthFault(expected, length);
  // Filled locally and moved out at the end, so a payload that fails leaves the caller's struct
  // unchanged.
  MGInsertP1 p1;
  // Shared by both lists, so a node named as old and new at once is refused too.
  std::set<std::uint16_t> seen;
  std::uint32_t at = mgwire::kP1Nodes;
  // The offset runs on through all the loops. With n = 2 and m = 1 the old nodes are entries 0 and
  // 1, the new node is entry 2 and, for the name-server group, its incarnation is entry 3.
  for (std::uint16_t i = 0; i < n; ++i, at += mgwire::kEntryLength) {
    std::uint16_t node = get_u16(payload + at, order);
    if (node > mgwire::kMaxNodeNumber) return nodeFault(MGPayloadFault::kNodeOutOfRange, node);
    if (!seen.insert(node).second) return nodeFault(MGPayloadFault::kRepeated, node);
    p1.oldNodes.push_back(node);
  }
  for (std::uint16_t i = 0; i < m; ++i, at += mgwire::kEntryLength) {
    std::uint16_t node = get_u16(payload + at, order);
    if (node > mgwire::kMaxNodeNumber) return nodeFault(MGPayloadFault::kNodeOutOfRange, node);
    // Strictly ascending: new nodes 5, 9, 7 fail with 9 and 7 reported. An equal neighbour also
    // fails here as kNotSorted, so the repeat check below catches just nodes already in the old
    // list. Old nodes may come in any order.
    if (!p1.newNodes.empty() && !(p1.newNodes.back() < node))
      return nodeFault(MGPayloadFault::kNotSorted, p1.newNodes.back(), node);
    if (!seen.insert(node).second) return nodeFault(MGPayloadFault::kRepeated, node);
    p1.newNodes.push_back(node);
  }
  // Incarnations follow in the order of the new nodes, so the same index pairs them.
  if (nsGroup)
    for (std::uint16_t i = 0; i < m; ++i, at += mgwire::kEntryLength)
      p1.newIncarnations.push_back(SequenceNum(get_u16(payload + at, order)));
  *out = std::move(p1);
  return {};
}

// Checks nothing: the caller must pass new nodes already ascending and without repeats, or
// mgReadInsertP1 will refuse the result.
void mgWriteInsertP1(std::uint8_t* payload, const MGInsertP1& p1, bool nsGroup, ByteOrder order) {
  put_u16(payload + mgwire::kP1NumOldNodes, static_cast<std::uint16_t>(p1.oldNodes.size()), order);
  put_u16(payload + mgwire::kP1NumNewNodes, static_cast<std::uint16_t>(p1.newNodes.size()), order);
  std::uint32_t at = mgwire::kP1Nodes;
  for (std::uint16_t node : p1.oldNodes) {
    put_u16(payload + at, node, order);
    at += mgwire::kEntryLength;
  }
  for (std::uint16_t node : p1.newNodes) {
    put_u16(payload + at, node, order);
    at += mgwire::kEntryLength;
  }
  if (!nsGroup) return;
  for (std::size_t i = 0; i < p1.newNodes.size(); ++i) {
    // A missing incarnation is written as a default one and surplus ones are ignored, so the
    // number of entries always matches the new-node count.
    SequenceNum inc = i < p1.newIncarnations.size() ? p1.newIncarnations[i] : SequenceNum();
    put_u16(payload + at, inc.GetValue(), order);
    at += mgwire::kEntryLength;
  }
}

void mgSwapInsertP1InPlace(std::uint8_t* payload, std::uint32_t length, bool nsGroup) {
  if (length < mgwire::kP1Nodes) return;
  swapAt(payload + mgwire::kP1NumOldNodes);
  swapAt(payload + mgwire::kP1NumNewNodes);
  // The counts make sense in host order only after the two swaps above; reading them earlier would
  // give a wrong number of entries.
  std::uint32_t n = get_u16(payload + mgwire::kP1NumOldNodes, kHostByteOrder);
  std::uint32_t m = get_u16(payload + mgwire::kP1NumNewNodes, kHostByteOrder);
  // Added in 32 bits, so even the largest counts, 3 times 65535, do not wrap. Entries missing from
  // a short payload are skipped by swapEntries.
  swapEntries(payload, length, mgwire::kP1Nodes, n + m + (nsGroup ? m : 0));
}

MGPayloadFault mgReadDelete(const std::uint8_t* payload, std::uint32_t length, ByteOrder order,
                            MGDeletePayload* out) {
  if (length < mgwire::kDeleteNodes) return fault(MGPayloadFault::kTooShort);
  std::uint16_t k = get_u16(payload + mgwire::kDeleteNumNodes, order);
  std::uint32_t expected = mgwire::DeleteLength(k);
  // As in phase 1, an exact length lets the loop below read k entries without further bounds
  // checks.
  if (expected != length) return lengthFault(expected, length);
  MGDeletePayload d;
  d.sender = get_u16(payload + mgwire::kDeleteSender, order);
  std::set<std::uint16_t> seen;
  for (std::uint16_t i = 0; i < k; ++i) {
    std::uint16_t node = get_u16(payload + mgwire::kDeleteNodes + i * mgwire::kEntryLength, order);
    if (node > mgwire::kMaxNodeNumber) return nodeFault(MGPayloadFault::kNodeOutOfRange, node);
    if (!seen.insert(node).second) return nodeFault(MGPayloadFault::kRepeated, node);
    // The order in the message is kept; unlike the new nodes of phase 1, deleted nodes need not
    // ascend.
    d.nodes.push_back(node);
  }
  *out = std::move(d);
  return {};
}

void mgWriteDelete(std::uint8_t* payload, const MGDeletePayload& d, ByteOrder order) {
  put_u16(payload + mgwire::kDeleteSender, d.sender, order);
  put_u16(payload + mgwire::kDeleteNumNodes, static_cast<std::uint16_t>(d.nodes.size()), order);
  std::uint32_t at = mgwire::kDeleteNodes;
  for (std::uint16_t node : d.nodes) {
    put_u16(payload + at, node, order);
    at += mgwire::kEntryLength;
  }
}

void mgSwapDeleteInPlace(std::uint8_t* payload, std::uint32_t length) {
  if (length < mgwire::kDeleteNodes) return;
  swapAt(payload + mgwire::kDeleteSender);
  swapAt(payload + mgwire::kDeleteNumNodes);
  // Reads the count after its swap, since only then is it in host order.
  swapEntries(payload, length, mgwire::kDeleteNodes, get_u16(payload + mgwire::kDeleteNumNodes, kHostByteOrder));
}

MGGroupDump::MGGroupDump(GroupId id, const char* name, bool amIGL, SequenceNum seqNum)
    : _groupId(id), _amIGL(amIGL ? 1 : 0), _seqNum(seqNum) {
  if (name) std::strncpy(_name, name, mgwire::kDumpNameChars);
  // strncpy writes no terminator when the name fills all its characters, so the last byte is set
  // by hand.
  _name[mgwire::kDumpNameChars] = '\0';
}

void mgWriteGroupDump(std::uint8_t* record, const MGGroupDump& d, ByteOrder order) {
  put_u16(record + mgwire::kDumpGroupNum, d._groupId.groupNum, order);
  put_u16(record + mgwire::kDumpGroupIncarnation, d._groupId.groupIncarnation.GetValue(), order);
  // Clears the whole field first, so the bytes after a short name are zero and the field always
  // ends in one.
  std::memset(record + mgwire::kDumpName, 0, mgwire::kDumpNameLength);
  std::size_t len = strnlen(d._name, mgwire::kDumpNameChars);
  std::memcpy(record + mgwire::kDumpName, d._name, len);
  record[mgwire::kDumpAmIGL] = d._amIGL ? 1 : 0;
  put_u16(record + mgwire::kDumpSeqNum, d._seqNum.GetValue(), order);
}

bool mgReadGroupDump(const std::uint8_t* record, ByteOrder order, MGGroupDump* out) {
  out->_groupId = GroupId(get_u16(record + mgwire::kDumpGroupNum, order),
                          SequenceNum(get_u16(record + mgwire::kDumpGroupIncarnation, order)));
  std::memcpy(out->_name, record + mgwire::kDumpName, mgwire::kDumpNameLength);
  // Must be tested before the next line forces a terminator, or it could never be false. The
  // record is filled in either way; on false the name is cut to fit.
  bool ended = std::memchr(out->_name, '\0', mgwire::kDumpNameLength) != nullptr;
  out->_name[mgwire::kDumpNameChars] = '\0';
  out->_amIGL = record[mgwire::kDumpAmIGL];
  out->_seqNum = SequenceNum(get_u16(record + mgwire::kDumpSeqNum, order));
  return ended;
}

bool mgReadGroupDumpCount(const std::uint8_t* payload, std::uint32_t length, ByteOrder order,
                          std::uint16_t* count) {
  if (length < mgwire::kDumpRecords) return false;
  *count = get_u16(payload + mgwire::kDumpNumGroups, order);
  return true;
}

MGPayloadFault mgCheckGroupDump(const std::uint8_t* payload, std::uint32_t length, ByteOrder order) {
  std::uint16_t g = 0;
  if (!mgReadGroupDumpCount(payload, length, order, &g)) return fault(MGPayloadFault::kTooShort);
  std::uint32_t expected = mgwire::GroupDumpLength(g);
  if (expected != length) return lengthFault(expected, length);
  for (std::uint16_t i = 0; i < g; ++i) {
    const std::uint8_t* name = payload + mgwire::kDumpRecords + i * mgwire::kDumpRecordLength + mgwire::kDumpName;
    // The fault carries the index of the bad record in its first field, not a node number.
    if (!std::memchr(name, '\0', mgwire::kDumpNameLength)) return nodeFault(MGPayloadFault::kNameNotEnded, i);
  }
  return {};
}

void mgWriteGroupDumpCount(std::uint8_t* payload, std::uint16_t count, ByteOrder order) {
  put_u16(payload + mgwire::kDumpNumGroups, count, order);
}

// Swaps the three 16-bit fields. The name and the leader flag are single bytes and have no order
// to convert.
void decodeEndian_MGGroupDump(std::uint8_t* record) {
  swapAt(record + mgwire::kDumpGroupNum);
  swapAt(record + mgwire::kDumpGroupIncarnation);
  swapAt(record + mgwire::kDumpSeqNum);
}

void mgSwapGroupDumpInPlace(std::uint8_t* payload, std::uint32_t length) {
  if (length < mgwire::kDumpRecords) return;
  swapAt(payload + mgwire::kDumpSenderNode);
  swapAt(payload + mgwire::kDumpSenderIncarnation);
  swapAt(payload + mgwire::kDumpNumGroups);
  std::uint32_t g = get_u16(payload + mgwire::kDumpNumGroups, kHostByteOrder);
  for (std::uint32_t i = 0; i < g; ++i) {
    std::uint32_t at = mgwire::kDumpRecords + i * mgwire::kDumpRecordLength;
    // Whole records only: one that is cut off at the end stays unswapped, including any of its
    // fields that would still fit.
    if (at + mgwire::kDumpRecordLength > length) return;
    decodeEndian_MGGroupDump(payload + at);
  }
}
