/*
 * Builds, shares and frees the message buffers of the daemon, and reads and writes their header
 * fields in host byte order. A container starts with one reference and deletes itself when the
 * last is released; its buffer then goes back to the library, to a small stock of spares, or to
 * the heap, depending on where it came from and its size. A received message passes through
 * DecodeEndianness before the host-order accessors give correct values. The same text describes a
 * container in traces and on standard streams.
 */
#include "peergrpd/broadcast/wire/pb_container.h"

#include <cstdlib>
#include <new>
#include <ostream>

#include "peergrpd/broadcast/context/pb_domain_context.h"
#include "peergrpd/broadcast/prm/pb_prm.h"
#include "peergrpd/broadcast/wire/pb_payload_converters.h"
#include "peergrpd/broadcast/wire/pb_trace_names.h"
#include "peergrpd/broadcast/wire/pb_wire_codec.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/trace_stream.h"

// The difference between the two counters is the number of containers alive now, which makes a
// leaked reference visible.
std::int32_t PBContainer::numberOfPBContainersConstructed = 0;
std::int32_t PBContainer::numberOfPBContainersDestructed = 0;

namespace {
// Buffers of released full-size containers, kept for the next one: the
// receive path takes a full-size container for every message it keeps, and
// blocks of that size miss the allocator's fast caches. A static array, so
// kept buffers stay reachable until exit.
constexpr std::size_t kSpareBuffers = 128;
// Used as a stack together with gSpareBufferSize: the entries below gSpareCount are owned spares,
// and each buffer's size sits at the same index.
std::uint8_t* gSpareBuffer[kSpareBuffers];
std::size_t gSpareBufferSize[kSpareBuffers];
std::size_t gSpareCount = 0;

// Looks at the top spare only; if its size differs, the stock is left alone and the heap serves
// the request. The bytes are not cleared, and a null from malloc is left to the caller to check.
std::uint8_t* takeBuffer(std::size_t size) {
  if (gSpareCount > 0 && gSpareBufferSize[gSpareCount - 1] == size) return gSpareBuffer[--gSpareCount];
  return static_cast<std::uint8_t*>(std::malloc(size));
}

// Takes ownership of the buffer. With 128 spares already kept, the next one is freed, which bounds
// the memory held back.
void giveBuffer(std::uint8_t* buffer, std::size_t size, bool fullSize) {
  if (fullSize && gSpareCount < kSpareBuffers) {
    gSpareBuffer[gSpareCount] = buffer;
    gSpareBufferSize[gSpareCount] = size;
    ++gSpareCount;
    return;
  }
  std::free(buffer);
}

// Room for the library's trailer follows the payload, though WireLength does not count it. With
// 100 payload bytes and a trailer of 8 the buffer is 16 + 100 + 8 = 124 bytes; a negative trailer
// size counts as 0.
std::size_t bufferSize(unsigned int payloadLength) {
  int trailer = PBPrmMaxTrailerSize();
  if (trailer < 0) trailer = 0;
  return kPBHeaderLength + payloadLength + static_cast<std::size_t>(trailer);
}
}  // namespace

PBContainer::PBContainer(unsigned int length)
    : payloadLength(length),
      codeLevel(PBDomain::CodeLevel()),
      endianType(kPBHostEndian),
      msgAllocatedByLib(false),
      refcount(1),
      message(nullptr),
      payloadCapacity(length) {
  // Our own callers ask for at most one message's worth; anything more is a
  // fault of the daemon.
  HA_ASSERT(length <= kPBPayloadLength);
  std::size_t size = bufferSize(length);
  // Only full-size requests try the spares, matching the destructor, which keeps only full-size
  // buffers.
  message = length == kPBPayloadLength ? takeBuffer(size) : static_cast<std::uint8_t*>(std::malloc(size));
  if (!message) HA_FATAL_STOP_COND(message != 0);
  // Bytes no sender fills must not leak old memory onto the wire.
  for (unsigned int i = 0; i < kPBHeaderLength; ++i) message[i] = 0;
  // Must follow the zeroing loop, which would otherwise wipe the byte-order mark and the code
  // level.
  PBEndianAckFlag f(0);
  f.setEndian(kPBHostEndian);
  message[pbwire::kAckFlag] = f.value;
  message[pbwire::kDaemonReleaseLevel] = static_cast<std::uint8_t>(codeLevel);
  ++numberOfPBContainersConstructed;
  if (TRACEABLE(TRACE_DEBUG))
    GS_TRACE(TRACE_DEBUG) << "Container at " << static_cast<const void*>(this)
                          << " allocated, refcount = 1" << endl;
}

PBContainer::~PBContainer() {
  HA_ASSERT(refcount == 0);
  ++numberOfPBContainersDestructed;
  // A buffer from the library has to be freed by the library. For our own, the size comes from
  // payloadCapacity, fixed at construction, because payloadLength is public and may since have
  // been set to a shorter message.
  if (msgAllocatedByLib)
    PBkz2PrmMsgFree(reinterpret_cast<char*>(message));
  else
    giveBuffer(message, bufferSize(payloadCapacity), payloadCapacity == kPBPayloadLength);
  message = nullptr;
  if (TRACEABLE(TRACE_DEBUG))
    GS_TRACE(TRACE_DEBUG) << "Container at " << static_cast<const void*>(this) << " deleted"
                          << endl;
}

void PBContainer::IncrementReferenceCount() {
  ++refcount;
  if (TRACEABLE(TRACE_DEBUG))
    GS_TRACE(TRACE_DEBUG) << "Container at " << static_cast<const void*>(this)
                          << ", ++refcount = " << refcount << endl;
}

void PBContainer::DecrementReferenceCount() {
  HA_ASSERT(refcount > 0);
  --refcount;
  if (TRACEABLE(TRACE_DEBUG))
    GS_TRACE(TRACE_DEBUG) << "Container at " << static_cast<const void*>(this)
                          << ", --refcount = " << refcount << endl;
  // Comes last, since nothing of the object may be touched afterwards. A caller that gave up its
  // own reference must treat its pointer as dead too.
  if (refcount == 0) delete this;
}

PBMessageHeader PBContainer::Header() const { return pbReadHeader(message, kHostByteOrder); }

void PBContainer::SetHeader(const PBMessageHeader& h) { pbWriteHeader(message, h, kHostByteOrder); }

void PBContainer::SetAckFlag(EPBAckFlag f) {
  PBEndianAckFlag v(message[pbwire::kAckFlag]);
  v.setAckFlag(f);
  message[pbwire::kAckFlag] = v.value;
}

void PBContainer::SetEndian(EPBEndianType e) {
  PBEndianAckFlag v(message[pbwire::kAckFlag]);
  v.setEndian(e);
  message[pbwire::kAckFlag] = v.value;
}

SequenceNum PBContainer::SequenceNumber() const {
  return SequenceNum(get_u16(message + pbwire::kSequenceNumber, kHostByteOrder));
}

void PBContainer::SetSequenceNumber(SequenceNum s) {
  put_u16(message + pbwire::kSequenceNumber, s.GetValue(), kHostByteOrder);
}

GroupId PBContainer::Group() const {
  return GroupId(get_u16(message + pbwire::kGroupNum, kHostByteOrder),
                 SequenceNum(get_u16(message + pbwire::kGroupIncarnation, kHostByteOrder)));
}

NodeId PBContainer::Domain() const {
  return NodeId(get_u16(message + pbwire::kDomainNodeNum, kHostByteOrder),
                SequenceNum(get_u16(message + pbwire::kDomainIncarnation, kHostByteOrder)));
}

SequenceNum PBContainer::LowWaterMark() const {
  return SequenceNum(get_u16(message + pbwire::kLowWaterMark, kHostByteOrder));
}

bool PBContainer::DecodeEndianness() {
  PBEndianAckFlag f(message[pbwire::kAckFlag]);
  // Records the sender's marking before the header is rewritten, so it stays known after
  // conversion.
  endianType = f.endian();
  const ByteOrder sender = pbByteOrderOfEndianBits(f.value);
  if (sender == kHostByteOrder) {
    // Bits 0x40 and 0xC0 count as big endian: on a big-endian host they need
    // no swap, only the mark.
    if (f.endian() != kPBHostEndian) SetEndian(kPBHostEndian);
    return false;
  }
  if (TRACEABLE(TRACE_DEBUG)) {
    GS_TRACE(TRACE_DEBUG) << "The endian is different and start to decode." << endl;
    // Read with the sender's order, because Header() assumes host order and would show swapped
    // numbers at this point.
    GS_TRACE(TRACE_DEBUG) << "Before: " << pbReadHeader(message, sender)
                          << endl;
  }
  // The header goes first: the payload converter is chosen by the group number, read in host
  // order. Unswapped, group 1 would read as 256 and could pick the wrong converter.
  pbSwapHeaderInPlace(message);
  if (TRACEABLE(TRACE_DEBUG)) GS_TRACE(TRACE_DEBUG) << "After: " << Header() << endl;
  decodeEndian_PBContainer(this);
  return true;
}

namespace {

// One description for the trace and the standard streams.
template <class Stream>
Stream& writeContainer(Stream& out, PBContainer& c) {
  // Decoded once as a copy. The release level and the metagroup byte are read from the container
  // itself further down.
  PBMessageHeader h = c.Header();
  out << "Container at " << static_cast<const void*>(&c) << " (D=" << h.domain << " G=" << h.group
      << " HWM=" << h.sequenceNumber << " LWM=" << h.lowWaterMark;
  if (h.ackFlag.ackFlag() != kUnusedAckType) out << " Type-" << h.ackFlag.ackFlag();
  if (h.ackFlag.endian() == PB_BIG_ENDIAN)
    out << " BigEndian";
  else if (h.ackFlag.endian() != PB_LITTLE_ENDIAN)
    out << " Endian-" << static_cast<unsigned int>(h.ackFlag.endian());
  out << " " << h.messageType << " DRL=" << static_cast<unsigned int>(c.DaemonReleaseLevel());
  if (h.messageType == kMetagroupBroadcast || h.messageType == kMetagroupMessage)
    out << " MGMsgType=" << static_cast<unsigned int>(c.MgMessageHeader());
  if (h.messageType == kNack) {
    // The reason is printed only if the payload can be read as a NACK; otherwise the container is
    // still described, without it.
    EPBNackReasonCodes reason;
    PBMessageHeader refused;
    if (pbReadNackPayload(c.PayloadAddr(), c.payloadLength, kHostByteOrder, &reason, &refused))
      out << "(" << reason << ")";
  }
  if (c.payloadLength != 0) out << " plLen=" << c.payloadLength;
  out << ")";
  return out;
}

}  // namespace

TraceStream& operator<<(TraceStream& ts, PBContainer& c) { return writeContainer(ts, c); }

// Null is printed as text, so a trace or log line may pass a pointer without checking it first.
std::ostream& operator<<(std::ostream& os, PBContainer* c) {
  if (!c) return os << "Container at 0";
  return writeContainer(os, *c);
}

TraceStream& operator<<(TraceStream& ts, PBContainer* c) {
  if (!c) return ts << "Container at 0";
  return ts << *c;
}
