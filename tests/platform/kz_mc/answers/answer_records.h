// Answer records laid out as the daemon writes them (proto/tav_client/
// answer_records.h), for the readers' tests and fuzz seeds.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "proto/tav_client/answer_records.h"
#include "proto/tav_client/command_records.h"
#include "proto/tav_client/response_records.h"

namespace answers {

using Bytes = std::vector<std::uint8_t>;

// Builds a record in a growing byte buffer: the fixed part is reserved and zeroed up front, words
// are stored at given offsets, and texts are appended behind, each referred to by its offset from
// the record's start. The two functions below reserve room for their entries in the constructor,
// before the first text, so that no text lands where an entry belongs. The call to done comes
// last, because it pads the record and stores its final length.
struct Rec {
  Bytes b;
  explicit Rec(std::size_t fixed) : b(fixed, 0) {
    u32(tavp::kOffRspRmdataOff, tavp::kAbsent);
    for (std::size_t o : {tavp::kOffRspFfdcOff, tavp::kOffRspMsgOff, tavp::kOffRspArgsOff, tavp::kOffRspRouteOff})
      u32(o, tavp::kAbsent);
  }
  // A word past the end grows the record with zeros, which also moves the place where the next
  // text lands.
  void u32(std::size_t off, std::uint32_t v) {
    if (b.size() < off + 4) b.resize(off + 4, 0);
    std::memcpy(b.data() + off, &v, 4);
  }
  std::uint32_t text(const std::string& s) {
    std::uint32_t at = static_cast<std::uint32_t>(b.size());
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
    return at;
  }
  Bytes done() {
    // Padding comes before the length is stored, so the length counts it: 61 bytes become 64.
    b.resize((b.size() + 7) & ~std::size_t{7}, 0);
    u32(0, static_cast<std::uint32_t>(b.size()));
    u32(tavp::kOffRspFlags, tavp::kRspLast);
    return b;
  }
};

// A query answer of the resource with id4 `id`: Port 80 and Name "hello";
// with `pd` the peer domain's entry naming "pd1".
inline Bytes query_answer(std::uint32_t id = 9, bool pd = false) {
  const std::size_t pd_entry = tavp::kAnsQueryEntries + 2 * tavp::kAnsQueryEntry;
  Rec q(pd_entry + (pd ? tavp::kAnsQueryPdEntry : 0));
  q.u32(tavp::kAnsHandle, 210);
  q.u32(tavp::kAnsHandle + 16, id);
  q.u32(tavp::kAnsQueryCount, 2);
  std::uint32_t area = q.text("hello");
  q.u32(tavp::kOffRspRmdataOff, area);
  // The data area is only "hello" and its zero byte; texts appended later lie outside it.
  q.u32(tavp::kOffRspRmdataLen, 6);
  q.u32(tavp::kAnsClassName, q.text("ZEQ.TestScript"));
  if (pd) {
    q.u32(pd_entry, tavp::kAbsent);
    q.u32(pd_entry + tavp::kAnsQueryPdName, q.text("pd1"));
    q.u32(tavp::kOffRspPdEntry, static_cast<std::uint32_t>(pd_entry));
  }
  std::size_t e0 = tavp::kAnsQueryEntries, e1 = e0 + tavp::kAnsQueryEntry;
  q.u32(e0, q.text("Port"));
  q.u32(e0 + 8, 2);
  q.u32(e0 + 16, 80);
  q.u32(e1, q.text("Name"));
  q.u32(e1 + 4, 1);
  q.u32(e1 + 8, 8);
  // A text value's offset counts from the data area, not from the record, so 0 is the start of
  // "hello".
  q.u32(e1 + 16, 0);
  q.u32(e1 + 20, 6);
  Bytes b = q.done();
  if (pd) {
    // The flags are patched in here because done stores kRspLast alone over whatever the word
    // held.
    std::uint32_t flags = tavp::kRspLast | tavp::kRspPeerDomainEntry;
    std::memcpy(b.data() + tavp::kOffRspFlags, &flags, 4);
  }
  return b;
}

// An event of registration 1 on Load with the value 95.5.
inline Bytes event_record() {
  Rec ev(tavp::kEvEntries + 24);
  ev.u32(tavp::kOffRspCode, 0x20000006);
  ev.u32(tavp::kOffRspReserved, 1);
  ev.u32(tavp::kEvFlags, 0x1);
  ev.u32(tavp::kEvCount, 1);
  ev.u32(tavp::kEvClassName, ev.text("ZEQ.TestScript"));
  ev.u32(tavp::kEvEntries, ev.text("Load"));
  ev.u32(tavp::kEvEntries + 4, 1);
  ev.u32(tavp::kEvEntries + 8, 7);
  double v = 95.5;
  std::uint64_t bits;
  std::memcpy(&bits, &v, 8);
  // Low word first, as a little-endian machine keeps a double: 95.5 is 0x4057E00000000000, giving
  // 0 and then 0x4057E000.
  ev.u32(tavp::kEvEntries + 16, static_cast<std::uint32_t>(bits));
  ev.u32(tavp::kEvEntries + 20, static_cast<std::uint32_t>(bits >> 32));
  return ev.done();
}

}  // namespace answers
