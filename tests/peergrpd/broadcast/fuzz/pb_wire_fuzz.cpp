// Fuzzes what the broadcast layer does with a datagram from another group
// daemon before any protocol reads it: the length check, the container, the
// byte-order conversion of the header and of every payload kind (the
// metagroup converters registered as the daemon registers them), then the
// readers of the header, the NACK payload and sequence lists. Checks: the
// converted container reads the same values as the raw bytes read in the
// sender's order, and a header written back in that order is the bytes that came.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "peergrpd/broadcast/wire/pb_container.h"
#include "peergrpd/broadcast/wire/pb_wire_codec.h"
#include "peergrpd/metagroup/protocol/mg_upcalls.h"

namespace {

bool same(const PBMessageHeader& a, const PBMessageHeader& b) {
  return a.domain == b.domain && a.group == b.group && a.sequenceNumber == b.sequenceNumber &&
         a.lowWaterMark == b.lowWaterMark && a.ackFlag.ackFlag() == b.ackFlag.ackFlag() &&
         a.messageType == b.messageType;
}

bool is_sequence_list(EPBMessageType t) {
  return t == kGimeMessage || t == kPing || t == kPingResponse || t == kRecover || t == kSelectiveARQ;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  MGLayerStart();  // the metagroup payload converters
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // As the receive path: whatever is not a broadcast-layer message is dropped first.
  if (size < kPBHeaderLength || size > kPBHeaderLength + kPBPayloadLength) return 0;
  const std::vector<std::uint8_t> raw(data, data + size);
  const ByteOrder sender = pbByteOrderOfEndianBits(raw[pbwire::kAckFlag]);
  const PBMessageHeader sent = pbReadHeader(raw.data(), sender);

  auto* c = new PBContainer(kPBPayloadLength);
  std::memcpy(c->MessageBytes(), raw.data(), raw.size());
  c->payloadLength = static_cast<std::uint32_t>(raw.size() - kPBHeaderLength);
  c->DecodeEndianness();
  const PBMessageHeader h = c->Header();
  if (!same(h, sent) || c->AckFlag().endian() != kPBHostEndian) std::abort();
  std::uint8_t back[kPBMessageHeaderLength];
  pbWriteHeader(back, h, sender);
  back[pbwire::kAckFlag] = raw[pbwire::kAckFlag];
  if (std::memcmp(back, raw.data(), sizeof back) != 0) std::abort();

  const std::uint8_t* payload = raw.data() + kPBHeaderLength;
  const std::uint32_t length = c->payloadLength;
  if (h.group.groupNum != GroupId::kNsGroupNum) {
    if (h.messageType == kNack) {
      EPBNackReasonCodes r1{}, r2{};
      PBMessageHeader f1, f2;
      const bool ok1 = pbReadNackPayload(payload, length, sender, &r1, &f1);
      const bool ok2 = pbReadNackPayload(c->PayloadAddr(), length, kHostByteOrder, &r2, &f2);
      if (ok1 != ok2 || (ok1 && (r1 != r2 || !same(f1, f2)))) std::abort();
    } else if (is_sequence_list(h.messageType)) {
      for (std::uint32_t i = 0; i < pbSequenceListCount(length); ++i)
        if (!(pbReadSequenceEntry(payload, i, sender) == pbReadSequenceEntry(c->PayloadAddr(), i, kHostByteOrder)))
          std::abort();
    }
  }
  c->DecrementReferenceCount();
  return 0;
}
