// The peer protocol: fixtures of every message kind in both byte orders read
// and written field by field, fragmentation and reassembly, response frames,
// and the bounds every reader keeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "proto/tav_peer/peer_convert.h"
#include "proto/tav_peer/peer_header.h"
#include "proto/tav_peer/peer_records.h"
#include "proto/tav_peer/reassembly.h"
#include "tests/proto/tav_peer/peer_fixtures.h"

using namespace tpeer;
using peer_fixtures::hex;

namespace {

// Most tests build fragments with the make_ functions or decode a fixture, damage a field where
// needed, then pass the bytes through the receiver's sequence: receive settles byte order and
// checks the header, assemble joins the fragments, and a read_ function or ResponseReader takes
// the body apart. build and check_read are mirror images: the values one writes are the values the
// other expects, so they must change together. Tests pick fixtures by position in kFixtures, so
// its order matters too. Expectations assume a little-endian host, where little-endian input needs
// no conversion. These ids reappear in the header checks as sequence number 7, incarnation 0x2a
// and index 3.
const SendIds kIds{7, 0x2a, 3};

// The four ids differ from one another, so a reader or converter that swapped two of them would
// fail the comparison in same.
kz_resource_handle_t handle1234() {
  kz_resource_handle_t h{};
  h.header = 0x4005;
  h.location = 2;
  h.id1 = 1;
  h.id2 = 2;
  h.id3 = 3;
  h.id4 = 4;
  return h;
}

bool same(const kz_resource_handle_t& a, const kz_resource_handle_t& b) {
  return a.header == b.header && a.location == b.location && a.id1 == b.id1 && a.id2 == b.id2 && a.id3 == b.id3 &&
         a.id4 == b.id4;
}

// What the receiving side does with one fragment before it keeps it: order,
// header conversion, check. Returns the conversion code, or -1 when refused.
int receive(Bytes* frag, Header* h) {
  std::uint8_t conv = 0;
  if (cnv_required(frag->data(), frag->size(), &conv) != kOk) return -1;
  if (conv) convert_header(frag->data());
  if (check_fragment(frag->data(), frag->size(), h) != kOk) return -1;
  return conv;
}

// One whole message from the given fragments (records of kinds 3 to 10 converted).
Message assemble(std::vector<Bytes> frags, int* conv_out = nullptr) {
  Reassembler r;
  int conv = 0;
  for (Bytes& f : frags) {
    Header h;
    conv = receive(&f, &h);
    EXPECT_GE(conv, 0);
    r.offer(std::move(f), h);
  }
  Message m = r.take();
  // An ASSERT macro can't be used in a function that returns a value, so this is an EXPECT and the
  // next condition tests for emptiness again before it calls first().
  EXPECT_FALSE(m.frags.empty());
  // Commands and responses keep the sender's order here, because read_command and ResponseReader
  // are given the conversion code and deal with it themselves. The other kinds have readers
  // without such a parameter and need the body converted beforehand.
  if (conv && !m.frags.empty() && m.first().kind != kCommand && m.first().kind != kResponse) {
    EXPECT_EQ(convert_message(&m), kOk);
  }
  if (conv_out) *conv_out = conv;
  return m;
}

// Makes the message whose bytes the fixture of that kind must equal, written in order o. Every
// value here is part of that byte comparison, so a change needs the same change in the fixture and
// in check_read.
std::vector<Bytes> build(std::uint8_t kind, ByteOrder o) {
  switch (kind) {
    case kCommand: {
      PeerCommandParts c;
      c.class_id = 5;
      c.flags = 0x0408;
      c.kind = 8;
      c.version = 0x0c;
      c.commands = 1;
      c.identity = hex("18000000 01000000 00000000 00000000 04000000 726f6f74");
      // The identity is spelled out in little-endian form, and a big-endian sender would hold it
      // in its own order. check_read expects the little-endian form back from both, which shows
      // that the reader undoes this conversion.
      if (o == ByteOrder::kBig) convert_credinfo(c.identity.data(), c.identity.size());
      c.codes = {0x0c};
      c.args.resize(24);
      // Six words of 4 bytes fill the 24 bytes of arguments, and the first word repeats that
      // length. The fourth word, 9, lies at offset 3 * 4 = 12, where check_read looks for the
      // registration id.
      std::uint32_t words[6] = {24, 0x0c, 1, 9, 0, 0};
      for (int i = 0; i < 6; ++i) store_u32(c.args.data() + 4 * i, words[i], o);
      HandleRecord hr{handle1234(), 0, 1};
      return make_command_message(make_command_record(c, o), {hr}, kIds, 0, o);
    }
    case kResponse: {
      Bytes rec(16);
      std::uint32_t words[4] = {16, 0x40000001, 2, 1};
      for (int i = 0; i < 4; ++i) store_u32(rec.data() + 4 * i, words[i], o);
      return make_response_message({{rec.data(), rec.size()}}, kIds, o);
    }
    case kSamiResponse: return make_sami_message({0, 5, 6, 1, 0x0102030405060708ull}, "", {handle1234()}, kIds, o);
    case kReject: return make_reject_message({1, 0x11, 0x22, 0x0e, 1}, kIds, o);
    case kMnPdShort:
    case kMnPdLong: {
      MnPd p;
      p.long_form = kind == kMnPdLong;
      p.in_peer_domain = true;
      // Set for both forms, though only the long one carries it: check_read expects 0x02030305
      // from the long form and 0 from the short one.
      p.active_version = 0x02030305;
      p.cluster_id = 0x1122334455667788ull;
      p.node_ids = {0xabc};
      p.name = "pd";
      return make_mn_pd_message(p, kIds, o);
    }
    case kActiveVersion: return make_active_version_message(0x02030305, kIds, o);
    case kClassList: return make_class_list_message({{5, 3, "Foo"}}, kIds, o);
    case kCdefFetch: return make_cdef_fetch_message({5, 3, "Foo"}, kIds, o);
    case kCdefReply: {
      const std::uint8_t file[] = {'a', 'b'};
      return make_cdef_reply_message(5, 3, "Foo", file, 2, kIds, o);
    }
  }
  // Reached for a kind without a case above. The empty result then fails the fixture test's check
  // for exactly one fragment, so a new fixture kind can't go unnoticed.
  return {};
}

// What a reader makes of the fixture's message, as one comparable text.
void check_read(std::uint8_t kind, const Message& m, std::uint8_t conv) {
  switch (kind) {
    case kCommand: {
      PeerCommand c;
      ASSERT_EQ(read_command(m, conv, &c), kOk);
      EXPECT_EQ(c.parts.class_id, 5);
      EXPECT_EQ(c.parts.flags, 0x0408);
      EXPECT_EQ(c.parts.kind, 8);
      EXPECT_EQ(c.parts.version, 0x0c);
      EXPECT_EQ(c.parts.codes, std::vector<std::uint16_t>{0x0c});
      ASSERT_EQ(c.parts.args.size(), 24u);
      EXPECT_EQ(load_u32(c.parts.args.data() + 12, kHostOrder), 9u);  // the registration id
      EXPECT_EQ(c.parts.identity, hex("18000000 01000000 00000000 00000000 04000000 726f6f74"));
      ASSERT_EQ(c.handles.size(), 1u);
      EXPECT_TRUE(same(c.handles[0].handle, handle1234()));
      EXPECT_EQ(c.handles[0].flags, 1);
      break;
    }
    case kResponse: {
      ResponseReader r(m, conv);
      Bytes rec;
      ASSERT_EQ(r.next(&rec), 1);
      ASSERT_EQ(rec.size(), 16u);
      // The record travels on in its sender's order.
      EXPECT_EQ(load_u32(rec.data() + 4, conv ? ByteOrder::kBig : ByteOrder::kLittle), 0x40000001u);
      EXPECT_EQ(r.next(&rec), 0);
      break;
    }
    case kSamiResponse: {
      SamiMessage s;
      ASSERT_EQ(read_sami(m, &s), kOk);
      EXPECT_EQ(s.rsp.id1, 5u);
      EXPECT_EQ(s.rsp.id2, 6u);
      EXPECT_EQ(s.rsp.type, 1u);
      EXPECT_EQ(s.rsp.value, 0x0102030405060708ull);
      ASSERT_EQ(s.handles.size(), 1u);
      ASSERT_EQ(s.handles[0].size(), 1u);
      EXPECT_TRUE(same(s.handles[0][0], handle1234()));
      break;
    }
    case kReject: {
      Reject r;
      ASSERT_EQ(read_reject(m, &r), kOk);
      EXPECT_EQ(r.reason, 1u);
      EXPECT_EQ(r.id1, 0x11u);
      EXPECT_EQ(r.id2, 0x22u);
      EXPECT_EQ(r.class_id, 0x0e);
      EXPECT_EQ(r.kind, 1);
      break;
    }
    case kMnPdShort:
    case kMnPdLong: {
      MnPd p;
      ASSERT_EQ(read_mn_pd(m, 0, &p), kOk);
      EXPECT_TRUE(p.in_peer_domain);
      EXPECT_EQ(p.cluster_id, 0x1122334455667788ull);
      EXPECT_EQ(p.active_version, kind == kMnPdLong ? 0x02030305u : 0u);
      EXPECT_EQ(p.node_ids, std::vector<std::uint64_t>{0xabc});
      EXPECT_EQ(p.name, "pd");
      break;
    }
    case kActiveVersion: {
      std::uint32_t v = 0;
      ASSERT_EQ(read_active_version(m, &v), kOk);
      EXPECT_EQ(v, 0x02030305u);
      break;
    }
    case kClassList: {
      std::vector<ClassEntry> l;
      ASSERT_EQ(read_class_list(m, &l), kOk);
      ASSERT_EQ(l.size(), 1u);
      EXPECT_EQ(l[0].class_id, 5u);
      EXPECT_EQ(l[0].version, 3u);
      EXPECT_EQ(l[0].name, "Foo");
      break;
    }
    case kCdefFetch: {
      CdefFetch f;
      ASSERT_EQ(read_cdef_fetch(m, &f), kOk);
      EXPECT_EQ(f.class_id, 5u);
      EXPECT_EQ(f.version, 3u);
      EXPECT_EQ(f.name, "Foo");
      break;
    }
    case kCdefReply: {
      CdefPiece p;
      ASSERT_EQ(read_cdef_piece(m, 0, &p), kOk);
      EXPECT_EQ(p.total, 2u);
      EXPECT_FALSE(p.not_found);
      EXPECT_EQ(p.name, "Foo");
      ASSERT_EQ(p.piece_len, 2u);
      // The piece is raw file content with no terminator, so the string is built from the pointer
      // and an explicit length of 2.
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.piece), 2), "ab");
      break;
    }
  }
}

}  // namespace

// Each fixture is what the builders write in its order, and reads back the same
// from either order after the receiver's conversion.
TEST(PeerFixtures, EveryKindIsWrittenAndReadInBothOrders) {
  for (const auto& fx : peer_fixtures::kFixtures) {
    SCOPED_TRACE(fx.name);
    for (ByteOrder o : {ByteOrder::kLittle, ByteOrder::kBig}) {
      std::vector<Bytes> made = build(fx.kind, o);
      ASSERT_EQ(made.size(), 1u);
      EXPECT_EQ(made[0], hex(o == ByteOrder::kLittle ? fx.little : fx.big))
          << (o == ByteOrder::kLittle ? "little-endian" : "big-endian");
    }
    // Both start at -1, a value no successful receive returns, so the checks below can't pass on a
    // variable that was never set.
    int conv_le = -1, conv_be = -1;
    Message le = assemble({hex(fx.little)}, &conv_le);
    Message be = assemble({hex(fx.big)}, &conv_be);
    EXPECT_EQ(conv_le, 0);
    EXPECT_EQ(conv_be, kOrderBig);
    for (const Message* m : {&le, &be}) {
      SCOPED_TRACE(m == &le ? "little-endian" : "big-endian");
      const Header& h = m->first();
      EXPECT_EQ(h.kind, fx.kind);
      EXPECT_EQ(h.seqno, 7u);
      EXPECT_EQ(h.incarnation, 0x2au);
      EXPECT_EQ(h.smb_index, 3u);
      EXPECT_EQ(h.frag_count, 1);
      check_read(fx.kind, *m, m == &be ? kOrderBig : 0);
    }
  }
}

TEST(PeerHeader, ByteOrderCodeDecidesConversion) {
  Bytes f = hex(peer_fixtures::kFixtures[3].little);
  // Starts at 9 so that the 0 expected below must have been written by cnv_required.
  std::uint8_t conv = 9;
  EXPECT_EQ(cnv_required(f.data(), f.size(), &conv), kOk);
  EXPECT_EQ(conv, 0);  // same order: nothing is converted
  for (std::uint8_t code : {0, 3}) {
    f[kOffOrder] = code;
    EXPECT_EQ(cnv_required(f.data(), f.size(), &conv), kBadOrder) << int(code);
  }
  // 47 bytes are one short of the 48-byte header. The loop left the invalid order code 3 in place,
  // so getting kMalformed instead of kBadOrder also shows that the length is judged before the
  // order byte.
  EXPECT_EQ(cnv_required(f.data(), 47, &conv), kMalformed);
}

// Each case damages one header field of a fresh copy, so a refusal can be put down to that field.
// The reject is 48 + 16 = 64 bytes long: a data length of 17 runs one byte past it, offset 50
// falls within the data, and offset 200 lies beyond the end. The two offset cases leave the handle
// count alone.
TEST(PeerHeader, FragmentsThatDoNotFitTheirBytesAreRefused) {
  struct Case {
    const char* what;
    std::size_t off;
    std::uint32_t value;
    int width;
  } cases[] = {
      {"kind 0", kOffKind, 0, 1},
      {"kind 11", kOffKind, 11, 1},
      {"version 2", kOffVersion, 2, 1},
      {"data past the fragment", kOffDataLen, 17, 4},
      {"data above 4024", kOffDataLen, 4025, 4},
      {"fragment 0", kOffFragNo, 0, 2},
      {"fragment beyond its count", kOffFragNo, 2, 2},
      {"handles on a reject", kOffRhCount, 1, 2},
      {"handle block inside the data", kOffRhOffset, 50, 2},
      {"handle block past the end", kOffRhOffset, 200, 2},
  };
  for (const Case& c : cases) {
    Bytes f = hex(peer_fixtures::kFixtures[3].little);  // a reject: 16 data bytes
    if (c.width == 1) f[c.off] = static_cast<std::uint8_t>(c.value);
    // Written in host order because check_fragment is called directly here, with no conversion
    // step before it.
    if (c.width == 2) store_u16(f.data() + c.off, static_cast<std::uint16_t>(c.value), kHostOrder);
    if (c.width == 4) store_u32(f.data() + c.off, c.value, kHostOrder);
    Header h;
    EXPECT_EQ(check_fragment(f.data(), f.size(), &h), kMalformed) << c.what;
  }
  // A select-and-monitor handle block that claims one handle more than came.
  Bytes s = hex(peer_fixtures::kFixtures[2].little);
  store_u16(s.data() + kOffRhCount, 2, kHostOrder);
  Header h;
  EXPECT_EQ(check_fragment(s.data(), s.size(), &h), kMalformed);
}

// The lengths sit on both sides of the limits. 4024 bytes fill one fragment, 4025 leave 1 byte for
// a second, and 8049 = 2 * 4024 + 1 leave 1 byte for a third. The rounding up gives the same
// counts, for example (4025 + 4023) / 4024 = 2.
TEST(PeerFragments, RecordsAreCutAt4024DataBytes) {
  for (std::size_t len : {std::size_t{4024}, std::size_t{4025}, std::size_t{8049}}) {
    std::vector<Bytes> f = make_command_message(Bytes(len, 0x5a), {}, kIds, 0);
    std::size_t want = (len + kMaxData - 1) / kMaxData;
    ASSERT_EQ(f.size(), want) << len;
    Header last = get_header(f.back().data());
    EXPECT_EQ(last.frag_no, want);
    EXPECT_EQ(last.frag_count, want);
    EXPECT_EQ(last.data_len, len - (want - 1) * kMaxData);
  }
}

TEST(PeerFragments, HandleRecordsFillTheLastFragmentThenFragmentsOfTheirOwn) {
  std::vector<HandleRecord> hs(200);
  // Numbering the slots lets the loop at the end prove that records come back in order, with none
  // lost or repeated across fragments.
  for (std::size_t i = 0; i < hs.size(); ++i) hs[i].slot = static_cast<std::uint16_t>(i);
  // 4000 data bytes leave 24 of the 4024 free, room for one 24-byte handle record. The next
  // fragment takes 167, since 167 * 24 = 4008 fits and 168 * 24 = 4032 does not, and the last
  // takes the remaining 32. The final argument is the registration flag, expected on every
  // fragment.
  std::vector<Bytes> f = make_command_message(Bytes(4000, 0), hs, kIds, 1);
  ASSERT_EQ(f.size(), 3u);
  int counts[3], offsets[3];
  for (int i = 0; i < 3; ++i) {
    Header h;
    ASSERT_EQ(check_fragment(f[i].data(), f[i].size(), &h), kOk);
    counts[i] = h.rh_count;
    offsets[i] = h.rh_offset;
    EXPECT_EQ(h.reg_flag, 1);
    EXPECT_LE(f[i].size(), kMaxFragment);
  }
  EXPECT_EQ(counts[0], 1);
  EXPECT_EQ(counts[1], 167);
  EXPECT_EQ(counts[2], 32);
  // The handles start right behind the data, at 48 + 4000 = 4048. A fragment without data has them
  // directly behind its 48-byte header.
  EXPECT_EQ(offsets[0], 4048);
  EXPECT_EQ(offsets[1], 48);
  Message m = assemble(f);
  std::size_t seen = 0;
  for (std::size_t i = 0; i < m.frags.size(); ++i)
    for (std::size_t k = 0; k < m.headers[i].rh_count; ++k, ++seen)
      EXPECT_EQ(get_handle_record(m.handles(i) + k * kPmrSize).slot, seen);
  EXPECT_EQ(seen, 200u);
}

TEST(PeerFragments, SelectAndMonitorAnswersTake200HandlesAFragmentAndTextsFitTheFirst) {
  struct Case {
    std::size_t handles;
    std::vector<int> per_fragment;
  };
  // The counts cover no handles, exactly one full fragment, one handle too many, and two full
  // fragments with a rest. With no handles there is still one fragment, because it carries the
  // answer record.
  for (const Case& c : {Case{0, {0}}, Case{200, {200}}, Case{201, {200, 1}}, Case{450, {200, 200, 50}}}) {
    std::vector<Bytes> f = make_sami_message({0, 5, 6, 1, 9}, "", std::vector<kz_resource_handle_t>(c.handles), kIds);
    ASSERT_EQ(f.size(), c.per_fragment.size()) << c.handles;
    for (std::size_t i = 0; i < f.size(); ++i) {
      Header h;
      ASSERT_EQ(check_fragment(f[i].data(), f[i].size(), &h), kOk) << c.handles;
      EXPECT_LE(f[i].size(), kMaxFragment);
      EXPECT_EQ(h.data_len, i == 0 ? kPsrSize : 0u);
      EXPECT_EQ(h.rh_count, c.per_fragment[i]) << c.handles << " fragment " << i;
      if (h.rh_count) {
        // 72 is the 48-byte header plus the 24-byte answer record, which only the first fragment
        // holds.
        EXPECT_EQ(h.rh_offset, i == 0 ? 72 : 48);
      }
    }
  }
  // An error answer: its text (NUL included) at most 4000 bytes behind the
  // record, so one fragment within the maximum; handles given with it stay behind.
  for (std::size_t len : {std::size_t{0}, std::size_t{3999}, std::size_t{4000}, std::size_t{5000}}) {
    std::string text(len, 'x');
    for (ByteOrder o : {ByteOrder::kLittle, ByteOrder::kBig}) {
      std::vector<Bytes> f = make_sami_message({2, 5, 6, 1, 9}, text, {handle1234()}, kIds, o);
      ASSERT_EQ(f.size(), 1u) << len;
      EXPECT_EQ(f[0].size(), 72 + std::min(len, kMaxSamiText - 1) + 1) << len;
      EXPECT_LE(f[0].size(), kMaxFragment);
      SamiMessage s;
      ASSERT_EQ(read_sami(assemble(f), &s), kOk) << len;
      EXPECT_EQ(s.rsp.result, 2u);
      EXPECT_EQ(s.text, text.substr(0, kMaxSamiText - 1)) << len;
      ASSERT_EQ(s.handles.size(), 0u);
    }
  }
  // A trailing block that does not fit its fragment is not placed.
  FragmentBuilder b(kSamiResponse, kIds);
  // This leaves 8 bytes free: the block of 9 is refused and the same buffer with length 8 is
  // accepted, so a refusal must leave the builder usable. The temporary buffer ends with this
  // statement, so the test depends on add_data copying the bytes.
  b.add_data(Bytes(kMaxData - 8).data(), kMaxData - 8);
  Bytes nine(9, 1);
  EXPECT_FALSE(b.set_trailing_block(nine.data(), 9, 0));
  EXPECT_TRUE(b.set_trailing_block(nine.data(), 8, 0));
  std::vector<Bytes> f = b.finish();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].size(), kMaxFragment);
}

// Walks one Reassembler through a series of offers, where each result depends on the state left by
// the one before, so the steps can't be reordered. The expected results tell two losses apart:
// kDiscarded when a partial message is given up, and kDropped when a later fragment arrives with
// nothing started.
TEST(PeerReassembly, FragmentsMustFollowOneAnother) {
  std::vector<Bytes> three = make_command_message(Bytes(3 * kMaxData, 1), {}, kIds, 0);
  std::vector<Bytes> other = make_command_message(Bytes(10, 2), {}, SendIds{8, 0x2a, 4}, 0);
  // Checks the fragment as a receiver would but converts nothing, since these fragments were built
  // in host order. It passes a copy on, so the same fragment can be offered again later.
  auto offer = [](Reassembler& r, const Bytes& f) {
    Header h;
    EXPECT_EQ(check_fragment(f.data(), f.size(), &h), kOk);
    return r.offer(f, h);
  };
  Reassembler r;
  // 1 and 3 without 2: the partial message goes, 3 is dropped, and so is 2 after it.
  EXPECT_EQ(offer(r, three[0]), Offer::kStarted);
  EXPECT_EQ(offer(r, three[2]), Offer::kDiscarded);
  EXPECT_FALSE(r.partial());
  EXPECT_EQ(offer(r, three[1]), Offer::kDropped);
  // A new first fragment starts again and completes.
  EXPECT_EQ(offer(r, three[0]), Offer::kStarted);
  EXPECT_EQ(offer(r, three[1]), Offer::kContinued);
  EXPECT_EQ(offer(r, three[2]), Offer::kComplete);
  EXPECT_EQ(r.take().total_data(), 3 * kMaxData);
  // A one-fragment message of another send block in the middle replaces the partial one.
  EXPECT_EQ(offer(r, three[0]), Offer::kStarted);
  EXPECT_EQ(offer(r, other[0]), Offer::kComplete);
  EXPECT_EQ(r.take().first().seqno, 8u);
  // The same numbers from another incarnation of the sender do not continue.
  EXPECT_EQ(offer(r, three[0]), Offer::kStarted);
  // Works on a copy so that three stays intact. Sequence number and fragment number still match
  // what the reassembler waits for, and only the incarnation differs, 0x2b against 0x2a.
  Bytes later = three[1];
  store_u64(later.data() + kOffIncarnation, 0x2b, kHostOrder);
  EXPECT_EQ(offer(r, later), Offer::kDiscarded);
}

// Every record is preceded by an 8-byte prefix that must lie whole in one fragment, while the
// record itself may be split. The reader returns 1 for a record, 0 at the end and -1 for a
// malformed frame.
TEST(PeerResponses, FramesCrossFragmentsButNotTheirPrefix) {
  // Sized so that the first fragment ends with fewer than 8 bytes free.
  Bytes a(4010, 'a'), b(3000, 'b'), c(100, 'c');
  std::vector<Bytes> f =
      make_response_message({{a.data(), a.size()}, {b.data(), b.size()}, {c.data(), c.size()}}, kIds);
  // The second fragment holds both remaining frames: 3008 + 108 = 3116 bytes.
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(get_header(f[0].data()).data_len, 8u + 4010u);  // 6 bytes left: the next frame opens a fragment
  Message m = assemble(f);
  ResponseReader r(m, 0);
  Bytes got;
  ASSERT_EQ(r.next(&got), 1);
  EXPECT_EQ(got, a);
  ASSERT_EQ(r.next(&got), 1);
  EXPECT_EQ(got, b);
  ASSERT_EQ(r.next(&got), 1);
  EXPECT_EQ(got, c);
  EXPECT_EQ(r.next(&got), 0);

  // A record that crosses into the next fragment is joined exactly.
  Bytes big(5000);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
  Message m2 = assemble(make_response_message({{big.data(), big.size()}}, kIds));
  ASSERT_EQ(m2.frags.size(), 2u);
  ResponseReader r2(m2, 0);
  ASSERT_EQ(r2.next(&got), 1);
  EXPECT_EQ(got, big);

  // A frame that claims more than the message holds is malformed.
  Bytes bad = hex(peer_fixtures::kFixtures[1].little);
  // Overwrites the length in the first frame's prefix, directly behind the header. The record has
  // 16 bytes, so 17 asks for one more than is there.
  store_u32(bad.data() + kHeaderSize, 17, kHostOrder);
  Message m3 = assemble({bad});
  ResponseReader r3(m3, 0);
  EXPECT_EQ(r3.next(&got), -1);
}

// The damage is done to the record behind the header, which assemble does not interpret for a
// command, so the message comes together and the refusal has to come from read_command.
TEST(PeerRecords, CommandLengthsMustFitTheMessage) {
  struct Case {
    const char* what;
    std::size_t off;
    std::uint32_t value;
    int width;
  } cases[] = {
      {"no commands", 8, 0, 4},
      {"too many commands", 8, kMaxPeerCommands + 1, 4},
      {"fewer codes than commands", 8, 5, 4},
      {"identity past the data", 20, 0x1000, 4},
      {"arguments past the data", 28, 0xFFFFFFF0u, 4},
      {"three sections", 12, 3, 4},
      {"header length below 32", 6, 16, 2},
      {"section lengths past the data", 12, 0x40000000u, 4},
  };
  for (const Case& c : cases) {
    Bytes f = hex(peer_fixtures::kFixtures[0].little);
    std::uint8_t* rec = f.data() + kHeaderSize;
    if (c.width == 2) store_u16(rec + c.off, static_cast<std::uint16_t>(c.value), kHostOrder);
    else store_u32(rec + c.off, c.value, kHostOrder);
    Message m = assemble({f});
    PeerCommand pc;
    EXPECT_EQ(read_command(m, 0, &pc), kMalformed) << c.what;
  }
}

// The locale, identity and arguments alone come to 4020 + 64 + 40 = 4124 bytes, more than the 4024
// one fragment holds, so the record must be split. Different fill bytes for locale and identity
// show up any section read from a shifted position.
TEST(PeerRecords, SectionsStraddlingFragmentsAreReassembledExactly) {
  PeerCommandParts c;
  c.class_id = 9;
  c.kind = 2;
  c.commands = 1;
  c.locale.assign(4020, 'L');  // the identity starts 28 bytes before the first fragment ends
  c.identity.assign(64, 'I');
  c.codes = {0x0f};
  c.args.assign(40, 0);
  std::vector<Bytes> f = make_command_message(make_command_record(c), {}, kIds, 0);
  ASSERT_EQ(f.size(), 2u);
  Message m = assemble(f);
  PeerCommand got;
  ASSERT_EQ(read_command(m, 0, &got), kOk);
  EXPECT_EQ(got.parts.locale, c.locale);
  EXPECT_EQ(got.parts.identity, c.identity);
  EXPECT_EQ(got.parts.args, c.args);
  EXPECT_EQ(got.parts.codes, c.codes);
}

TEST(PeerRecords, PeerDomainIdsPerFragmentFollowTheNameLength) {
  // The argument counts the terminator, so 10 characters give 11. 498 ids take 498 * 8 = 3984
  // bytes, which with the name makes 3995 and leaves 29 for the fixed fields; one id more would
  // leave only 21.
  EXPECT_EQ(mn_pd_ids_per_fragment(11), 498u);  // a cluster name of 10 characters
  for (std::size_t n : {std::size_t{498}, std::size_t{499}}) {
    MnPd p;
    p.in_peer_domain = true;
    p.name = "cluster_10";
    for (std::size_t i = 0; i < n; ++i) p.node_ids.push_back(i + 1);
    std::vector<Bytes> f = make_mn_pd_message(p, kIds);
    EXPECT_EQ(f.size(), n == 498 ? 1u : 2u);
    Message m = assemble(f);
    std::vector<std::uint64_t> all;
    // Each fragment is read on its own and repeats the name, so a longer name leaves less room for
    // ids in every fragment. The ids are joined in fragment order and must equal the full list.
    for (std::size_t i = 0; i < m.frags.size(); ++i) {
      MnPd got;
      ASSERT_EQ(read_mn_pd(m, i, &got), kOk);
      EXPECT_EQ(got.name, "cluster_10");
      all.insert(all.end(), got.node_ids.begin(), got.node_ids.end());
      EXPECT_LE(m.frags[i].size(), kMaxFragment);
    }
    EXPECT_EQ(all, p.node_ids);
  }
  // Without ids: a zero count and 8 zero bytes before the name.
  MnPd none;
  none.long_form = false;
  none.name = "x";
  std::vector<Bytes> f = make_mn_pd_message(none, kIds);
  ASSERT_EQ(f.size(), 1u);
  // The last 2 bytes are the name "x" and its terminator.
  EXPECT_EQ(get_header(f[0].data()).data_len, kPpdrShortFixed + 8 + 2);
}

TEST(PeerRecords, ClassDefinitionReplyPieces) {
  Bytes file(10000);
  // The pattern repeats every 256 bytes, and 3988 is not a multiple of 256, so pieces joined in
  // the wrong order would not equal the file.
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>(i);
  std::string name = "ZEQ.Example";  // 11 characters: a name field of 12 bytes
  std::vector<Bytes> f = make_cdef_reply_message(7, 4, name, file.data(), file.size(), kIds);
  ASSERT_EQ(f.size(), 3u);
  Message m = assemble(f);
  std::size_t pieces[3];
  Bytes joined;
  for (std::size_t i = 0; i < 3; ++i) {
    CdefPiece p;
    ASSERT_EQ(read_cdef_piece(m, i, &p), kOk);
    EXPECT_EQ(m.headers[i].frag_no, i + 1);
    EXPECT_EQ(m.headers[i].frag_count, 3);
    // Every piece states the size of the whole file, not its own, so a receiver knows from any
    // fragment how much to expect.
    EXPECT_EQ(p.total, 10000u);
    pieces[i] = p.piece_len;
    joined.insert(joined.end(), p.piece, p.piece + p.piece_len);
  }
  // 3988 is 4024 less 36 bytes for the record and the 12-byte name field, which each fragment
  // carries again. Two full pieces make 7976, and 10000 - 7976 = 2024 remain for the third.
  EXPECT_EQ(pieces[0], 3988u);
  EXPECT_EQ(pieces[1], 3988u);
  EXPECT_EQ(pieces[2], 2024u);
  EXPECT_EQ(joined, file);

  // Not found: one fragment, flag 1, size 0, no piece.
  std::vector<Bytes> nf = make_cdef_reply_message(7, 4, name, nullptr, 0, kIds);
  ASSERT_EQ(nf.size(), 1u);
  Message mn = assemble(nf);
  CdefPiece p;
  ASSERT_EQ(read_cdef_piece(mn, 0, &p), kOk);
  EXPECT_TRUE(p.not_found);
  EXPECT_EQ(p.total, 0u);
  EXPECT_EQ(p.piece_len, 0u);
}

TEST(PeerRecords, NamesMustEndWithTheirTerminator) {
  // A class list whose name has no NUL at its length.
  Bytes f = hex(peer_fixtures::kFixtures[7].little);
  // The name "Foo" starts 16 bytes into the data, so index 3 is its terminator. Its stated length
  // is unchanged, which leaves the missing NUL as the only fault.
  f[kHeaderSize + 16 + 3] = 'x';
  Message m = assemble({f});
  std::vector<ClassEntry> l;
  EXPECT_EQ(read_class_list(m, &l), kMalformed);
  // A fetch whose name length runs past the data.
  Bytes g = hex(peer_fixtures::kFixtures[8].little);
  store_u16(g.data() + kHeaderSize + 8, 40, kHostOrder);
  Message m2 = assemble({g});
  CdefFetch cf;
  EXPECT_EQ(read_cdef_fetch(m2, &cf), kMalformed);
}

// Letters, digits, dot, dash and underscore pass, but a leading dot does not, which also rules out
// "..". Path separators of either kind and spaces are refused, as is the empty name. The length
// limit is inclusive: 255 characters pass and 256 fail.
TEST(PeerRecords, ClassNamesThatMayNameAFile) {
  struct Case {
    const char* name;
    bool ok;
  } cases[] = {{"ZEQ.Host", true}, {"a_b-c.9", true}, {"", false},     {".hidden", false}, {"..", false},
               {"a/b", false},     {"../x", false},   {"a b", false},  {"a\\b", false}};
  for (const Case& c : cases) EXPECT_EQ(class_name_is_safe(c.name), c.ok) << c.name;
  EXPECT_FALSE(class_name_is_safe(std::string(256, 'a')));
  EXPECT_TRUE(class_name_is_safe(std::string(255, 'a')));
}
