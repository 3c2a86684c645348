/*
 * Converts received payloads in place from the other byte order to the local one.
 * decodeEndian_NSmessages picks the conversion by message type: control messages and metagroup
 * bodies go to their own layers' routines, while supplicant messages have their leading letter
 * swapped first, because nsSwapBodyInPlace needs it to choose the fields. The swaps made here go
 * through bounds-checked helpers, so a short payload is converted only as far as its fields fit. A
 * swap is its own inverse, so each field must be converted exactly once.
 */
#include "peergrpd/nameserver/wire/ns_decode_endian.h"

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "peergrpd/broadcast/wire/pb_container.h"
#include "peergrpd/broadcast/wire/pb_payload_converters.h"
#include "peergrpd/metagroup/wire/mg_wire_codec.h"
#include "peergrpd/metagroup/wire/mg_wire_format.h"
#include "peergrpd/nameserver/wire/ns_msg_format.h"
#include "peergrpd/runtime/byte_order.h"
#include "peergrpd/runtime/trace_stream.h"

namespace {

using namespace nswire;

// Each field is traced (at the detailed level) before and after its swap.
void traceSwap(const char* field, std::uint32_t at, std::uint32_t before, std::uint32_t after) {
  GS_TRACE(TRACE_DEBUG) << gsform("%s at %u: 0x%x -> 0x%x", field, at, before, after) << endl;
}

// The metagroup layer swaps these bodies whole. When traced, the payload is
// kept as it came, and afterwards every 16-bit field the swap converted is
// traced as it came and as it is; which fields those are is read from the
// converted counts, as the swap read them.
struct SwappedFields {
  using Fields = std::vector<std::pair<std::string, std::uint32_t>>;
  // Works by scope: construct it just before the metagroup swap, and its destructor reports once
  // the enclosing braces close. The copy must be taken here because the swap overwrites the
  // payload. `list` runs only later, in the destructor.
  SwappedFields(const std::uint8_t* p, std::uint32_t length, Fields (*list)(const std::uint8_t*, std::uint32_t))
      : payload(p), size(length), fields(list) {
    if (TRACEABLE(TRACE_DEBUG)) before.assign(p, p + length);
  }
  ~SwappedFields() {
    // An empty copy means that tracing was off at construction or the payload was empty, so there
    // is nothing to compare with. The field list is built now, not earlier, because its counts are
    // readable only after the swap.
    if (before.empty() || !TRACEABLE(TRACE_DEBUG)) return;
    for (auto& [name, at] : fields(payload, size))
      if (at + 2 <= size)
        traceSwap(name.c_str(), at, get_u16(before.data() + at, kHostByteOrder), get_u16(payload + at, kHostByteOrder));
  }
  const std::uint8_t* payload;
  std::uint32_t size;
  Fields (*fields)(const std::uint8_t*, std::uint32_t);
  std::vector<std::uint8_t> before;
};

// The entries the swap reached: it stops at the payload's end.
void addEntries(SwappedFields::Fields& f, std::uint32_t size, const char* name, std::uint32_t first,
                std::uint32_t count) {
  // Lists an entry only if it fits whole. With a count of 5 and room for 3 entries after `first`,
  // it adds name[0] to name[2].
  for (std::uint32_t i = 0; i < count && first + (i + 1) * mgwire::kEntryLength <= size; ++i)
    f.emplace_back(std::string(name) + "[" + std::to_string(i) + "]", first + i * mgwire::kEntryLength);
}

// A count that lies beyond the payload reads as 0, so the lists built from it simply get no
// entries.
std::uint16_t hostU16(const std::uint8_t* p, std::uint32_t size, std::uint32_t at) {
  return at + 2 <= size ? get_u16(p + at, kHostByteOrder) : 0;
}

// Three arrays follow each other: n current nodes, m new nodes, then m incarnations for those new
// nodes. With n = 3 and m = 2, the new nodes start at entry 3 and the incarnations at entry 5, so
// a wrong n would shift both later arrays.
SwappedFields::Fields insertP1Fields(const std::uint8_t* p, std::uint32_t size) {
  SwappedFields::Fields f{{"current nodes", mgwire::kP1NumOldNodes}, {"new nodes", mgwire::kP1NumNewNodes}};
  std::uint32_t n = hostU16(p, size, mgwire::kP1NumOldNodes), m = hostU16(p, size, mgwire::kP1NumNewNodes);
  addEntries(f, size, "current node", mgwire::kP1Nodes, n);
  addEntries(f, size, "new node", mgwire::kP1Nodes + n * mgwire::kEntryLength, m);
  addEntries(f, size, "new incarnation", mgwire::kP1Nodes + (n + m) * mgwire::kEntryLength, m);
  return f;
}

SwappedFields::Fields deleteFields(const std::uint8_t* p, std::uint32_t size) {
  SwappedFields::Fields f{{"sender", mgwire::kDeleteSender}, {"count", mgwire::kDeleteNumNodes}};
  addEntries(f, size, "node", mgwire::kDeleteNodes, hostU16(p, size, mgwire::kDeleteNumNodes));
  return f;
}

SwappedFields::Fields groupDumpFields(const std::uint8_t* p, std::uint32_t size) {
  SwappedFields::Fields f{{"sender", mgwire::kDumpSenderNode},
                          {"sender incarnation", mgwire::kDumpSenderIncarnation},
                          {"number of groups", mgwire::kDumpNumGroups}};
  std::uint32_t g = hostU16(p, size, mgwire::kDumpNumGroups);
  for (std::uint32_t i = 0; i < g; ++i) {
    std::uint32_t at = mgwire::kDumpRecords + i * mgwire::kDumpRecordLength;
    // Stops at the first record that does not fit whole, however large the count claims to be.
    if (at + mgwire::kDumpRecordLength > size) break;
    std::string n = "[" + std::to_string(i) + "]";
    f.emplace_back("group number" + n, at + mgwire::kDumpGroupNum);
    f.emplace_back("group incarnation" + n, at + mgwire::kDumpGroupIncarnation);
    f.emplace_back("group seqNum" + n, at + mgwire::kDumpSeqNum);
  }
  return f;
}

// Reading and writing both use the host order, so the only change is the exchange of the two
// bytes: 0x0102 becomes 0x0201. A field that would end past `length` is left alone and not traced.
void swap16At(std::uint8_t* p, std::uint32_t length, std::uint32_t at, const char* field) {
  if (at + 2 > length) return;
  std::uint16_t v = get_u16(p + at, kHostByteOrder);
  put_u16(p + at, swap16(v), kHostByteOrder);
  if (TRACEABLE(TRACE_DEBUG)) traceSwap(field, at, v, swap16(v));
}

void swap32At(std::uint8_t* p, std::uint32_t length, std::uint32_t at, const char* field) {
  if (at + 4 > length) return;
  std::uint32_t v = get_u32(p + at, kHostByteOrder);
  put_u32(p + at, swap32(v), kHostByteOrder);
  if (TRACEABLE(TRACE_DEBUG)) traceSwap(field, at, v, swap32(v));
}

// An id is two separate 16-bit numbers, so each half is swapped by itself. Bytes 01 02 03 04
// become 02 01 04 03; one 32-bit swap would give 04 03 02 01 and exchange the number with the
// incarnation.
void swapIdAt(std::uint8_t* p, std::uint32_t length, std::uint32_t at, const char* field) {
  swap16At(p, length, at, field);
  swap16At(p, length, at + 2, field);
}

// Passes both values to every format. Callers with a single value end the text with `%.0u` and
// pass 0, which under printf rules prints nothing.
void traceDetail(const char* text, std::uint32_t a, std::uint32_t b) {
  if (TRACEABLE(TRACE_DEBUG)) GS_TRACE(TRACE_DEBUG) << gsform(text, a, b) << endl;
}

}  // namespace

// Follows the chain of entries while converting it, so the order matters: the header is swapped
// before its count and first offset are read, and each entry before its link is. Offsets count
// from the body, not from the payload's start. Names are plain bytes and need no conversion. When
// an offset is out of range, the entries already converted stay converted.
void nsSwapDumpStateInPlace(std::uint8_t* p, std::uint32_t length) {
  if (length < kBody + kDumpHeaderLength) return;
  std::uint8_t* body = p + kBody;
  const std::uint32_t bodyLength = length - kBody;
  for (std::uint32_t at = 0; at < kDumpHeaderLength; at += 2) swap16At(body, bodyLength, at, "dump header");
  std::uint16_t count = get_u16(body + kDumpNumberOfGroups, kHostByteOrder);
  std::uint16_t offset = get_u16(body + kDumpFirstGroupOffset, kHostByteOrder);
  std::set<std::uint16_t> visited;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (offset < kDumpHeaderLength || static_cast<std::uint32_t>(offset) + kDumpEntryLength > bodyLength) return;
    // An entry reached twice would be swapped back: stop at a loop.
    if (!visited.insert(offset).second) return;
    for (std::uint32_t at = 0; at < kDumpEntryLength; at += 2) swap16At(body, bodyLength, offset + at, "dump entry");
    // Readable only because the entry was swapped just above. After the last counted entry the
    // value is not used, so a closing 0 does no harm.
    offset = get_u16(body + offset + kEntryNextOffset, kHostByteOrder);
  }
}

// Expects the letter already in local order and `p` at the payload's start, since the field
// offsets include the letter. Calling it twice on one payload would undo the conversion of the
// plain fields.
void nsSwapBodyInPlace(std::uint32_t letter, std::uint8_t* p, std::uint32_t length) {
  switch (letter) {
    case NsMsg::kAbort:
      swap32At(p, length, kAbortType, "abort type");
      break;
    case NsMsg::kTakeOverCommit:
      swapIdAt(p, length, kCommitSender, "sender");
      break;
    case NsMsg::kDelete:
      swapIdAt(p, length, kDeleteGid, "gid");
      break;
    case NsMsg::kGrovel:
      swap16At(p, length, kGrovelIncarnation, "incarnation");
      break;
    case NsMsg::kInsertPhase1:
      if (TRACEABLE(TRACE_DEBUG)) GS_TRACE(TRACE_DEBUG) << "should be taken care of by NsMsg::kAbort." << endl;
      break;
    case NsMsg::kLookup:
    case NsMsg::kLookupResponse:
      swap32At(p, length, kLookupType, "type");
      swap16At(p, length, kLookupGL, "GL");
      swapIdAt(p, length, kLookupGid, "gid");
      swap32At(p, length, kLookupRc, "rc");
      break;
    case NsMsg::kMyLeaderIs:
      swapIdAt(p, length, kMliDomain, "domain");
      swap16At(p, length, kMliIncarnation, "incarnation");
      swap16At(p, length, kMliSeqNum, "seqNum");
      break;
    case NsMsg::kTakeOverPhase2:
      break;
    case NsMsg::kProclaim:
      swapIdAt(p, length, kProclaimDomain, "domain");
      swap16At(p, length, kProclaimSeqNum, "seqNum");
      swap32At(p, length, kProclaimDomainSize, "domainSize");
      break;
    case NsMsg::kDumpStateV1:
      // The metagroup layer's group dump: sender at 4, count at 12, records.
      {
        SwappedFields traced(p, length, groupDumpFields);
        mgSwapGroupDumpInPlace(p, length);
      }
      break;
    case NsMsg::kTakeOverPhase1:
      swapIdAt(p, length, kTakeOverSender, "sender");
      swapIdAt(p, length, kTakeOverNewDomain, "newDomain");
      break;
    case NsMsg::kUpdate:
      swapIdAt(p, length, kUpdateGid, "gid");
      swap16At(p, length, kUpdateSeqNum, "seqNum");
      break;
    // The body read by nsReadDie is characters only, so there is nothing to swap.
    case NsMsg::kDieDomainDie:
      traceDetail("decode_kDomainDie().payloadLength=%u%.0u", length, 0);
      break;
    case NsMsg::kDumpState:
      nsSwapDumpStateInPlace(p, length);
      break;
    default:
      traceDetail("Fall in to default case: nsMsg->nsMsgType= %u, payloadLength = %u ", letter, length);
      break;
  }
}

void decodeEndian_NSmessages(PBContainer* c) {
  std::uint8_t* p = c->PayloadAddr();
  const std::uint32_t length = c->payloadLength;
  switch (c->MessageType()) {
    case kAck:
    case kGimeMessage:
    case kNack:
    case kPing:
    case kPingResponse:
    case kRecover:
    case kSelectiveARQ:
    case kSolicitRecover:
      decodeEndian_PBControlPayload(c);
      return;
    case kMetagroupBroadcast:
      switch (c->MgMessageHeader()) {
        case kInsertBcastP1:
          if (length == 0) {
            traceDetail("payloadLength = %u%.0u", length, 0);
            return;
          }
          {
            SwappedFields traced(p, length, insertP1Fields);
            mgSwapInsertP1InPlace(p, length, true);
          }
          return;
        // No conversion is done for these headers; a payload that comes with them is only traced.
        case kInsertCommit:
        case kInsertAbortMG:
        case kGroupDumpMessage:
          if (length != 0) traceDetail(" weird payload is not zero.", length, 0);
          return;
        case kDeleteBcast:
        case kTakeOverBcastP2:
          if (length == 0) {
            traceDetail("payloadLength = %u%.0u", length, 0);
            return;
          }
          {
            SwappedFields traced(p, length, deleteFields);
            mgSwapDeleteInPlace(p, length);
          }
          return;
        default:
          traceDetail("Fall in to default case: mgMessageHeader= %u, payloadLength = %u ", c->MgMessageHeader(),
                      length);
          return;
      }
    case kSupplicantBroadcast:
    case kSupplicantMessage: {
      if (length == 0) {
        traceDetail("payloadLength is zero, so only need to decode header. messageType= %u, payloadLength = %u ",
                    c->MessageType(), length);
        return;
      }
      // Lengths 1 to 3 cannot hold the letter, so nothing is converted.
      if (length < 4) return;
      // The letter comes in the sender's order: a 5 sent from the other byte order reads here as
      // 0x05000000 and is swapped back to 5. It is stored before the body is handled, so that
      // later readers of the payload find it in local order too.
      std::uint32_t sent = get_u32(p, kHostByteOrder);
      std::uint32_t letter = swap32(sent);
      put_u32(p, letter, kHostByteOrder);
      if (TRACEABLE(TRACE_DEBUG)) traceSwap("letter", 0, sent, letter);
      nsSwapBodyInPlace(letter, p, length);
      return;
    }
    default:
      traceDetail("falling in default, messageType= %u, payloadLength = %u ", c->MessageType(), length);
      return;
  }
}
