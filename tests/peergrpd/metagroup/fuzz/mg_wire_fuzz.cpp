// Fuzzes the metagroup payloads. The first input byte picks the mode. With
// bit 0x40 clear it picks the payload kind (phase-1 insertion of an ordinary
// or of the name-server group, delete, group dump) and the byte order it was
// sent in; the rest is the payload. Checks: reading in the sender's order and
// reading after the in-place conversion agree, and a payload that reads is
// written back to the same bytes. With bit 0x40 set the rest drives the
// metagroup layer's handlers (mg_handlers.h), the byte order from bit 0x80.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mg_handlers.h"
#include "peergrpd/metagroup/wire/mg_wire_codec.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

bool same_fault(const MGPayloadFault& a, const MGPayloadFault& b) {
  return a.kind == b.kind && a.expected == b.expected && a.actual == b.actual && a.first == b.first &&
         a.second == b.second;
}

bool same(const MGInsertP1& a, const MGInsertP1& b) {
  if (a.oldNodes != b.oldNodes || a.newNodes != b.newNodes || a.newIncarnations.size() != b.newIncarnations.size())
    return false;
  for (std::size_t i = 0; i < a.newIncarnations.size(); ++i)
    if (!(a.newIncarnations[i] == b.newIncarnations[i])) return false;
  return true;
}

void insert_p1(const Bytes& raw, Bytes& swapped, bool ns, ByteOrder order) {
  MGInsertP1 a, b;
  const MGPayloadFault fa = mgReadInsertP1(raw.data(), static_cast<std::uint32_t>(raw.size()), ns, order, &a);
  if (order != kHostByteOrder) mgSwapInsertP1InPlace(swapped.data(), static_cast<std::uint32_t>(swapped.size()), ns);
  const MGPayloadFault fb =
      mgReadInsertP1(swapped.data(), static_cast<std::uint32_t>(swapped.size()), ns, kHostByteOrder, &b);
  if (!same_fault(fa, fb) || (!fa && !same(a, b))) std::abort();
  if (fa) return;
  Bytes back(raw.size());
  mgWriteInsertP1(back.data(), a, ns, order);
  if (back != raw) std::abort();
}

void delete_payload(const Bytes& raw, Bytes& swapped, ByteOrder order) {
  MGDeletePayload a, b;
  const MGPayloadFault fa = mgReadDelete(raw.data(), static_cast<std::uint32_t>(raw.size()), order, &a);
  if (order != kHostByteOrder) mgSwapDeleteInPlace(swapped.data(), static_cast<std::uint32_t>(swapped.size()));
  const MGPayloadFault fb = mgReadDelete(swapped.data(), static_cast<std::uint32_t>(swapped.size()), kHostByteOrder, &b);
  if (!same_fault(fa, fb) || (!fa && (a.sender != b.sender || a.nodes != b.nodes))) std::abort();
  if (fa) return;
  Bytes back(raw.size());
  mgWriteDelete(back.data(), a, order);
  if (back != raw) std::abort();
}

void group_dump(const Bytes& raw, Bytes& swapped, ByteOrder order) {
  const auto len = static_cast<std::uint32_t>(raw.size());
  const MGPayloadFault fa = mgCheckGroupDump(raw.data(), len, order);
  if (order != kHostByteOrder) mgSwapGroupDumpInPlace(swapped.data(), len);
  const MGPayloadFault fb = mgCheckGroupDump(swapped.data(), len, kHostByteOrder);
  if (!same_fault(fa, fb)) std::abort();
  if (fa) return;
  std::uint16_t count = 0;
  if (!mgReadGroupDumpCount(raw.data(), len, order, &count)) std::abort();
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::size_t at = mgwire::kDumpRecords + std::size_t{i} * mgwire::kDumpRecordLength;
    MGGroupDump a, b;
    if (!mgReadGroupDump(raw.data() + at, order, &a) || !mgReadGroupDump(swapped.data() + at, kHostByteOrder, &b))
      std::abort();  // the check promised every name ends
    if (!(a.groupId() == b.groupId()) || std::strcmp(a.name(), b.name()) != 0 || a.amIGL() != b.amIGL() ||
        !(a.seqNum() == b.seqNum()))
      std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  const ByteOrder order = mode & 0x80 ? ByteOrder::kBig : ByteOrder::kLittle;
  if (mode & 0x40) {
    fuzzin::Input in(data + 1, size - 1);
    FuzzMetagroupHandlers(in, order);
    return 0;
  }
  // Exact-size copies: a read beyond the payload is caught.
  const Bytes raw(data + 1, data + size);
  Bytes swapped = raw;
  switch (mode & 3) {
    case 0: insert_p1(raw, swapped, false, order); break;
    case 1: insert_p1(raw, swapped, true, order); break;
    case 2: delete_payload(raw, swapped, order); break;
    case 3: group_dump(raw, swapped, order); break;
  }
  return 0;
}
