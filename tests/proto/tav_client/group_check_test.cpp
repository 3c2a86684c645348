// Guards the checks the daemon makes on every command group before it reads a
// record: a table of malformed headers and framings, each with the fault bit
// the daemon logs, and the sequence number checked at every version.
#include <gtest/gtest.h>

#include <functional>

#include "proto/tav_client/command_records.h"
#include "proto/tav_client/group_check.h"
#include "proto/tav_client/group_codec.h"
#include "proto/tav_client/group_header.h"

namespace {

using namespace tavp;

// The length word holds what the caller asked for even when the buffer is widened to 12 bytes, so
// both head words always fit. record(16) is 16 bytes long, with 16 at offset 0 and 9 at offset 4.
Bytes record(std::uint32_t length) {
  Bytes r(length < 12 ? 12 : length, 0);
  store_u32(r.data(), length, kHostOrder);
  store_u32(r.data() + 4, 9, kHostOrder);
  return r;
}

Bytes group(std::vector<Bytes> recs, std::uint8_t version = 0x13, std::uint32_t seq = 5) {
  return build_group(kKindCommand, 0, seq, version, recs, kHostOrder);
}

// Overwrites one word in place with no bounds check, so at least four bytes must follow off. No
// other field is adjusted, which lets a case spoil just the thing it names.
void put(Bytes& g, std::size_t off, std::uint32_t v) { store_u32(g.data() + off, v, kHostOrder); }

TEST(CommandGroupCheck, WellFormedGroupsPass) {
  EXPECT_EQ(check_command_group(group({record(12)}).data(), 44, 0x13, 5), 0u)
      << "the smallest group: 28-byte header, one offset, one 12-byte record";
  // Three records need a 40-byte header (28 bytes and three 4-byte offsets), so they start at 40,
  // 56 and 80 and the group ends at 92.
  auto g3 = group({record(16), record(24), record(12)});
  EXPECT_EQ(check_command_group(g3.data(), g3.size(), 0x13, 5), 0u);
  auto g0 = group({record(12)}, 0x12);
  EXPECT_EQ(check_command_group(g0.data(), g0.size(), 0, 5), 0u) << "any known version before negotiation";
}

TEST(CommandGroupCheck, EachFaultSetsItsBit) {
  struct Case {
    const char* what;
    std::function<void(Bytes&)> spoil;
    std::uint32_t mask;
    // Zero means that no version has been agreed yet; a case that leaves this out runs as a
    // session of version 0x13, the version group() writes by default.
    unsigned session_version = 0x13;
  };
  const Case cases[] = {
      {"version differs from the session's", [](Bytes& g) { g[kOffPmsgVersion] = 0x12; }, kFaultVersion},
      {"unknown version before negotiation", [](Bytes& g) { g[kOffPmsgVersion] = 0x15; }, kFaultVersion, 0},
      {"magic", [](Bytes& g) { put(g, kOffMagic, 0x50564154); }, kFaultMagic},
      {"kind of a response group", [](Bytes& g) { store_u16(g.data() + kOffKind, kKindResponse, kHostOrder); },
       kFaultKind},
      {"no records", [](Bytes& g) { put(g, kOffCount, 0); }, kFaultCount},
      {"first offset differs from gh_first_off", [](Bytes& g) { put(g, kOffFirstOff, 48); }, kFaultFirstOffset},
      {"second offset not above the first",
       [](Bytes& g) { put(g, kOffOffsets + 4, load_u32(g.data() + kOffOffsets, kHostOrder)); }, kFaultOffsetOrder},
      {"offset at the group length", [](Bytes& g) { put(g, kOffOffsets + 8, static_cast<std::uint32_t>(g.size())); },
       kFaultOffsetOrder},
      {"offset table longer than the group", [](Bytes& g) { put(g, kOffCount, 0x7FFFFFFF); }, kFaultOffsetOrder},
      {"gap between records",
       [](Bytes& g) { put(g, kOffOffsets + 8, load_u32(g.data() + kOffOffsets + 8, kHostOrder) + 4); },
       kFaultContiguity},
      {"zero length in a middle record", [](Bytes& g) { put(g, load_u32(g.data() + kOffOffsets + 4, kHostOrder), 0); },
       kFaultContiguity},
      {"zero length in the last record", [](Bytes& g) { put(g, load_u32(g.data() + kOffOffsets + 8, kHostOrder), 0); },
       kFaultLastRecord},
      {"last record runs past the group",
       [](Bytes& g) { put(g, load_u32(g.data() + kOffOffsets + 8, kHostOrder), 20); }, kFaultLastRecord},
      {"wrong sequence number", [](Bytes& g) { put(g, kOffSeq, 6); }, kFaultSequence},
      {"magic and sequence together",
       [](Bytes& g) {
         put(g, kOffMagic, 0);
         put(g, kOffSeq, 0);
       },
       kFaultMagic | kFaultSequence},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a fresh group of 96 bytes with records at 40, 56 and 80. The gap case
    // moves the third offset to 84 although 56 + 24 is 80; the overrun case claims 20 bytes from
    // 80, which would end at 100.
    auto g = group({record(16), record(24), record(16)});
    c.spoil(g);
    // The whole mask is compared, so a case also fails when its damage sets a second bit besides
    // the expected one.
    EXPECT_EQ(check_command_group(g.data(), g.size(), c.session_version, 5), c.mask);
  }
}

// Groups are numbered from version 0x13 on: an older session's wrong number
// is taken, as is any number before the version is known.
TEST(CommandGroupCheck, SequenceIsCheckedFromVersion0x13) {
  for (unsigned v = 0x10; v <= 0x14; ++v) {
    // The group carries number 2. Checked against 1 it is a fault for 0x13 and 0x14 only; checked
    // against 2 it passes at every version of the loop.
    auto g = group({record(12)}, static_cast<std::uint8_t>(v), 2);
    EXPECT_EQ(check_command_group(g.data(), g.size(), v, 1), v >= 0x13 ? kFaultSequence : 0u)
        << "version 0x" << std::hex << v;
    EXPECT_EQ(check_command_group(g.data(), g.size(), v, 2), 0u);
  }
  // The group itself says 0x14, but the session version passed is 0, so number 7 is accepted where
  // 1 was expected.
  auto first = group({record(12)}, 0x14, 7);
  EXPECT_EQ(check_command_group(first.data(), first.size(), 0, 1), 0u) << "before negotiation";
  EXPECT_EQ(next_seq(0xFFFFFFFFu), 1u) << "0xFFFFFFFF is followed by 1, never 0";
  EXPECT_EQ(next_seq(1), 2u);
}

TEST(GroupCodec, ResponseGroupOfThreeRecordsHasAPaddedFortyByteHeader) {
  Bytes r(56, 0);
  store_u32(r.data(), 56, ByteOrder::kBig);
  // The header takes 28 + 3 * 4 = 40 bytes, and records of 56 bytes then start at 40, 96 and 152
  // and end at 208. Neither decode_group_header nor split_group is told the byte order, so they
  // must find it in the group.
  auto g = build_group(kKindResponse, 0, 1, 0x12, {r, r, r}, ByteOrder::kBig);
  GroupHeader h;
  ASSERT_TRUE(decode_group_header(g.data(), g.size(), h));
  EXPECT_EQ(h.first_off, 40u);
  EXPECT_EQ(h.offsets, (std::vector<std::uint32_t>{40, 96, 152}));
  EXPECT_EQ(h.pmsg.length, 208u);
  EXPECT_EQ(h.pmsg.arch_props, kArchBig);
  std::vector<RecordRef> refs;
  ASSERT_TRUE(split_group(g.data(), g.size(), refs));
  ASSERT_EQ(refs.size(), 3u);
  EXPECT_EQ(refs[2].offset, 152u);
  // The last record now claims 152 + 64 = 216 bytes in a group of 208.
  store_u32(g.data() + 152, 64, ByteOrder::kBig);
  EXPECT_FALSE(split_group(g.data(), g.size(), refs)) << "a record running past the group is refused";
}

}  // namespace
