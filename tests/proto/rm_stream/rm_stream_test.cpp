// The resource-manager stream as both ends write and read it: framing and its
// refusals, records of both directions in either byte order, attribute values
// moved between areas with every anchor checked, the segment's header page and
// its value slots.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "proto/rm_stream/client_identity.h"
#include "proto/rm_stream/command_group.h"
#include "proto/rm_stream/frame.h"
#include "proto/rm_stream/notifications.h"
#include "proto/rm_stream/responses.h"
#include "proto/rm_stream/rm_paths.h"
#include "proto/rm_stream/shm_layout.h"
#include "proto/rm_stream/values.h"

namespace {

using namespace rmp;

// Whatever the machine, one of the two is foreign to it, so a loop over both covers the swapped
// path as well as the direct one.
const ByteOrder kOrders[] = {ByteOrder::kLittle, ByteOrder::kBig};

// The id lands in the field the tests read back as id3; the other parts stay zero.
kz_resource_handle_t handle(std::uint16_t cls, std::uint32_t id) { return {cls, 0, 0, 0, id, 0}; }

// Reads every message of a stream: the codes stream_message gives, and the views.
struct Read {
  int header = -1;
  std::vector<int> codes;
  std::vector<View> msgs;
};
// Stops at the first message refused. Its code is the last one in codes and it gets no view, so
// codes can be one longer than msgs: a bad second message gives two codes and one view.
Read read_all(const Bytes& s) {
  Read r;
  StreamInfo info;
  r.header = read_stream_header(s.data(), s.size(), &info);
  // Without an accepted header the count in info means nothing, so no message is looked up.
  if (r.header) return r;
  for (std::uint32_t i = 0; i < info.count; ++i) {
    View m;
    std::uint8_t kind;
    int rc = stream_message(s.data(), info, i, &m, &kind);
    r.codes.push_back(rc);
    if (rc) break;
    r.msgs.push_back(m);
  }
  return r;
}

TEST(RmStreamFrame, MessagesFollowTheTableInTheMachinesOrder) {
  // Only the machine's own order is run here, since a stream is read in that order whatever its
  // order byte says; records are tested in both orders further down.
  for (ByteOrder o : {kHostOrder}) {
    Bytes one = build_stream({make_shmseg_ready(7, o)}, o);
    StreamInfo info;
    ASSERT_EQ(read_stream_header(one.data(), one.size(), &info), kStreamOk);
    EXPECT_EQ(info.order, o);
    // The table starts at 16 with 8 bytes for each message, so one message begins at 16 + 8 = 24
    // and the first of two at 32.
    EXPECT_EQ(load_u32(one.data() + 16, o), 24u) << "a stream of one message has it at offset 24";
    EXPECT_EQ(stream_length_word(one.data()), one.size());
    Bytes three = build_stream({make_shmseg_ready(1, o), make_shmseg_exhausted(o), make_identification("R", o)}, o);
    Read r = read_all(three);
    ASSERT_EQ(r.msgs.size(), 3u);
    EXPECT_EQ(read_notify_header(r.msgs[1]).code, kNotShmSegExhausted);
    std::string name;
    ASSERT_TRUE(read_identification(r.msgs[2], &name));
    EXPECT_EQ(name, "R");
  }
}

TEST(RmStreamFrame, BrokenStreamsAreRefusedWithTheirCode) {
  // Offsets the cases rely on: table entries at 16 and 24, the first message at 32. Each case
  // changes a copy, so good stays intact for the next one.
  Bytes good = build_stream({make_shmseg_ready(1), make_shmseg_ready(2)});
  // Overwrites one 32-bit word of a copy, in the machine's order as the reader expects it.
  auto with = [&](std::size_t off, std::uint32_t v) {
    Bytes b = good;
    store_u32(b.data() + off, v, kHostOrder);
    return b;
  };
  auto byte = [&](std::size_t off, std::uint8_t v) {
    Bytes b = good;
    b[off] = v;
    return b;
  };
  // In codes, 0 stands for a message accepted. An empty list goes with a refused header, as no
  // message is read then.
  struct Case {
    const char* what;
    Bytes stream;
    int header;
    std::vector<int> codes;
  } cases[] = {
      // Version, byte order and type are not read: both ends run on one node.
      {"version 2", byte(4, 2), kStreamOk, {0, 0}},
      {"byte order 3", byte(5, 3), kStreamOk, {0, 0}},
      {"protocol type 1", byte(6, 1), kStreamOk, {0, 0}},
      {"length beyond the bytes", with(0, static_cast<std::uint32_t>(good.size() + 8)), kStreamShort, {}},
      {"length beyond the limit", with(0, kMaxStreamLength + 1), kStreamBadLength, {}},
      {"more messages than the table holds", with(8, 1000), kStreamBadCount, {}},
      {"second message starts beyond the stream", with(24, static_cast<std::uint32_t>(good.size())), kStreamOk,
       {0, kRejOffsetOutside}},
      {"second message longer than the stream",
       [&] {
         // The second table entry, at 24, gives the place of the second message. Only its length
         // word changes, so the offset still passes and the length is what gets refused.
         Bytes b = good;
         std::uint32_t at = load_u32(b.data() + 24, kHostOrder);
         store_u32(b.data() + at, message_word(kNotification, 200), kHostOrder);
         return b;
       }(),
       kStreamOk,
       {0, kRejMessageLonger}},
      {"notification shorter than its common part",
       [&] {
         // The first message starts at 32. A length of 8 lies within the stream but is too short
         // for a notification, and read_all stops there, so no code for the second message is
         // expected.
         Bytes b = good;
         store_u32(b.data() + 32, message_word(kNotification, 8), kHostOrder);
         return b;
       }(),
       kStreamOk,
       {kRejMessageShort}},
  };
  for (const Case& c : cases) {
    Read r = read_all(c.stream);
    EXPECT_EQ(r.header, c.header) << c.what;
    EXPECT_EQ(r.codes, c.codes) << c.what;
  }
  EXPECT_EQ(stream_length_word(byte(5, 9).data()), good.size()) << "the machine's order whatever byte 5 says";
}

TEST(RmStreamRecords, NotificationsRoundTripInEitherOrder) {
  for (ByteOrder o : kOrders) {
    std::vector<kz_resource_handle_t> hs = {handle(200, 1), handle(200, 2)};
    std::vector<kz_resource_handle_t> back;
    Bytes u = make_rsrcs_undefined(200, hs, o);
    View uv(u.data(), u.size(), o);
    EXPECT_EQ(read_notify_header(uv).class_id(), 200);
    ASSERT_TRUE(read_rsrcs_undefined(uv, &back));
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1].id3, 2u);

    // The union does not say which member is set; the type beside each value in the entry list
    // below tells the writer what to encode.
    kz_value_t text{}, num{};
    text.ptr_char = const_cast<char*>("busy");
    num.val_int64 = -5;
    Bytes a = make_attrs_modified(kNotDattrModified, kTargetResource, make_tag(200, 3),
                                  {{1, KZ_CHAR_PTR, text}, {2, KZ_INT64, num}}, o);
    View av(a.data(), a.size(), o);
    EXPECT_EQ(tag_index(read_notify_header(av).target), 3u);
    std::vector<AttrEntry> entries;
    View area;
    ASSERT_TRUE(read_attrs_modified(av, &entries, &area));
    ASSERT_EQ(entries.size(), 2u);
    // value_buffer has two outputs: a text arrives as bytes with its NUL in buf, a scalar as 64
    // raw bits in bits. The type decides which one holds the value.
    Bytes buf;
    std::uint64_t bits = 0;
    ASSERT_TRUE(value_buffer(area, entries[0].type, entries[0].slot(), &buf, &bits));
    EXPECT_STREQ(reinterpret_cast<const char*>(buf.data()), "busy");
    ASSERT_TRUE(value_buffer(area, entries[1].type, entries[1].slot(), &buf, &bits));
    // The raw bits are unsigned, so the cast brings the sign back: -5 is stored as
    // 0xFFFFFFFFFFFFFFFB.
    EXPECT_EQ(static_cast<std::int64_t>(bits), -5);

    // The entries differ only in their last number, the change, so the second one reads as 3 only
    // if the reader steps by the right entry size.
    Bytes ms = make_match_set_change(200, handle(200, 9), {{4, 77, 1}, {4, 77, 3}}, o);
    kz_resource_handle_t h;
    std::vector<MatchSetEntry> me;
    ASSERT_TRUE(read_match_set_change(View(ms.data(), ms.size(), o), &h, &me));
    EXPECT_EQ(h.id3, 9u);
    ASSERT_EQ(me.size(), 2u);
    EXPECT_EQ(me[1].change, 3u);

    // Eight different bytes, so that a swapped half or a missed byte swap cannot go unnoticed.
    Bytes mv = make_rsrc_moved(200, handle(200, 4), 0x1122334455667788ull, o);
    std::uint64_t node = 0;
    ASSERT_TRUE(read_rsrc_moved(View(mv.data(), mv.size(), o), &h, &node));
    EXPECT_EQ(node, 0x1122334455667788ull);

    Bytes e = make_error(kErrKindRejected, 107, o);
    std::uint32_t kind, code;
    ASSERT_TRUE(read_error_notification(View(e.data(), e.size(), o), &kind, &code));
    EXPECT_EQ(kind, kErrKindRejected);
    EXPECT_EQ(code, 107u);
  }
}

TEST(RmStreamRecords, IpStatusHasTheTextsBehindItsEntries) {
  // Layout: 16 fixed bytes, then 8 for each entry with the text offset in its second word, hence
  // offsets at 20 and 28. The first text takes 8 characters and a NUL, so the second begins at 32
  // + 9 = 41.
  Bytes d = make_ip_status(0x42, {{true, "10.0.0.1"}, {false, "10.0.0.22"}});
  EXPECT_EQ(load_u32(d.data() + 20, kHostOrder), 32u) << "the first text right after 16 + 16 bytes";
  EXPECT_EQ(load_u32(d.data() + 28, kHostOrder), 32u + 9) << "the second just past the first text's NUL";
  Bytes m = make_tav_message(kNotMessageToRm, kMsgIpStatus, 0, d);
  TavMessage t;
  ASSERT_TRUE(read_tav_message(View(m.data(), m.size(), kHostOrder), &t));
  std::uint64_t node;
  std::vector<IpAddressStatus> as;
  ASSERT_TRUE(read_ip_status(t.data, &node, &as));
  ASSERT_EQ(as.size(), 2u);
  EXPECT_TRUE(as[0].reachable);
  EXPECT_EQ(as[1].address, "10.0.0.22");
  // An entry whose text offset leaves the data is refused.
  store_u32(d.data() + 28, static_cast<std::uint32_t>(d.size()), kHostOrder);
  // The offset now equals the size, one past the last byte, where not even a terminator can be
  // found.
  EXPECT_FALSE(read_ip_status(View(d.data(), d.size(), kHostOrder), &node, &as));
}

TEST(RmStreamRecords, CommandGroupsCarryTargetsAndCommandsInEitherOrder) {
  Bytes bind = make_bind_rccp({1, 2, 3});
  // The length word counts the padding too, so the number of ids must come from the count in the
  // body and not from the length.
  EXPECT_EQ(load_u32(bind.data(), kHostOrder), 24u) << "14 + 6 rounded up to 24";
  for (ByteOrder o : kOrders) {
    Bytes shared = {'l', 'o', 'c', 0};
    // The order goes to each command and to the group: the group copies finished command bytes and
    // writes only its own words. The shared data is plain bytes and has no order.
    Bytes g = make_command_group(17, 99, shared, {{kTargetClass, 0, 200}, {kTargetResource, 1, make_tag(200, 5, 1)}},
                                 {make_enumerate("Port > 1", o), make_start_monitor({{3, 31}, {4, 31}}, o)}, o);
    View gv(g.data(), g.size(), o);
    CommandGroup cg;
    ASSERT_TRUE(read_command_group(gv, &cg));
    EXPECT_EQ(cg.block_index, 17u);
    EXPECT_EQ(cg.block_seq, 99u);
    // Two commands take 8 bytes each in the table behind the 56-byte header, so the shared data
    // starts at 72.
    EXPECT_EQ(gv.u32(kGhSharedOff), 56u + 16u) << "the shared data follows the offset table";
    ASSERT_EQ(cg.targets.size(), 2u);
    EXPECT_EQ(tag_position(cg.targets[1].value), 1u);
    ASSERT_EQ(cg.commands.size(), 2u);
    std::string sel;
    ASSERT_TRUE(read_enumerate(cg.commands[0], &sel));
    EXPECT_EQ(sel, "Port > 1");
    std::vector<MonitorItem> items;
    ASSERT_TRUE(read_start_monitor(cg.commands[1], &items));
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].interval, 31u);
  }
}

// A select-and-monitor start is (24 + the select string's length) rounded up
// to 8 long, whatever the string's length modulo 8, and reads back in either
// order; a record cut to the string's terminator (as earlier senders made it)
// still reads, one whose string runs past its end does not.
TEST(RmStreamRecords, MonitorMatchStartLengthCoversTheSelectString) {
  // Worked lengths: "a" gives 25, rounded to 32; "abcdefgh" gives exactly 32 and stays;
  // "abcdefghi" gives 33 and moves up to 40.
  struct Case {
    std::string select;
    std::uint32_t length;
  } cases[] = {{"", 24}, {"a", 32}, {"abc", 32}, {"abcd", 32}, {"abcdefgh", 32}, {"abcdefghi", 40}, {"Port > 100", 40}};
  for (ByteOrder o : kOrders) {
    for (const Case& c : cases) {
      Bytes b = make_start_monitor_match({7, 9, 3, c.select}, o);
      EXPECT_EQ(load_u32(b.data(), o), c.length) << '"' << c.select << '"';
      EXPECT_EQ(b.size(), c.length);
      View v(b.data(), b.size(), o);
      MatchCmd m;
      ASSERT_TRUE(read_monitor_match(v, &m));
      EXPECT_EQ(m.id, 7u);
      EXPECT_EQ(m.seq, 9u);
      EXPECT_EQ(m.mode, 3u);
      EXPECT_EQ(m.select, c.select);
    }
  }
  Bytes b = make_start_monitor_match({1, 2, 2, "abc"});
  // The record's own length word still says 32 while the view ends at 24, so the reader must go by
  // the view. The text starts at 20, and "abc" with its NUL ends exactly at 24.
  View shorter(b.data(), 24, kHostOrder);
  MatchCmd m;
  ASSERT_TRUE(read_monitor_match(shorter, &m));
  EXPECT_EQ(m.select, "abc");
  // With 22 bytes only "ab" is left of the text, without a terminator, so the reader has to refuse
  // it.
  View cut(b.data(), 22, kHostOrder);
  EXPECT_FALSE(read_monitor_match(cut, &m));
}

// The daemon's bind of class control points: the locale record behind the
// 64-byte header, the manager as its target, then the command, each where the
// header's fixed words say, with nothing between them; the manager's reader
// finds the same command.
TEST(RmStreamRecords, TheBindGroupLaysLocaleTargetAndCommandEndToEnd) {
  for (ByteOrder o : kOrders) {
    // 36 is a multiple of 4 and 41 is odd. With 41 the target starts at 105 and the command at
    // 121, which shows that no padding is put in.
    for (std::size_t locale_len : {std::size_t{36}, std::size_t{41}}) {
      Bytes locale(locale_len, 'x');
      Bytes g = make_bind_rccp_group(locale, {7, 8, 9}, o);
      const std::uint32_t L = static_cast<std::uint32_t>(locale_len);
      View gv(g.data(), g.size(), o);
      // 64 bytes of header, the locale record, 16 of target and 24 of command: 140 bytes for a
      // locale of 36, 145 for one of 41.
      ASSERT_EQ(g.size(), 80u + L + 24u);
      // The kind, 2 for a command group, sits in the top byte and the length in the 24 bits below
      // it.
      EXPECT_EQ(gv.u32(0), (2u << 24) | static_cast<std::uint32_t>(g.size()));
      for (std::size_t at : {4, 8, 12, 24, 36, 44, 52, 60}) EXPECT_EQ(gv.u32(at), 0u) << at;
      EXPECT_EQ(gv.u32(16), 1u);
      EXPECT_EQ(gv.u32(20), 1u);
      EXPECT_EQ(gv.u32(28), L);
      EXPECT_EQ(gv.u32(32), 0xFFFFFFFFu);
      EXPECT_EQ(gv.u32(40), 64u);
      EXPECT_EQ(gv.u32(48), 64u + L) << "the command element right behind the locale record";
      EXPECT_EQ(gv.u32(56), 80u + L);
      EXPECT_EQ(std::memcmp(g.data() + 64, locale.data(), L), 0);
      // The target element takes 16 bytes: a kind of 1 and then 14 zero bytes. The reader below
      // returns it as the manager.
      EXPECT_EQ(gv.u16(64 + L), 1u);
      for (std::uint32_t at = 66 + L; at < 80 + L; ++at) EXPECT_EQ(g[at], 0u) << at;
      EXPECT_EQ(gv.u32(80 + L), 24u) << "14 + 6 rounded up to 24";
      EXPECT_EQ(gv.u16(84 + L), 0x4002u);
      EXPECT_EQ(gv.u16(86 + L), 0u);
      EXPECT_EQ(gv.u32(88 + L), 3u);
      // The ids start 14 bytes into the command, two bytes each, so the first is at 94 + L and the
      // third at 98 + L.
      EXPECT_EQ(gv.u16(94 + L), 7u);
      EXPECT_EQ(gv.u16(98 + L), 9u);
      CommandGroup cg;
      // The words above pin the bytes; from here the ordinary group reader must get the same
      // target and ids out of them, even at an odd offset.
      ASSERT_TRUE(read_command_group(gv, &cg));
      ASSERT_EQ(cg.targets.size(), 1u);
      EXPECT_EQ(cg.targets[0].kind, kTargetManager);
      ASSERT_EQ(cg.commands.size(), 1u);
      std::vector<std::uint16_t> classes;
      ASSERT_TRUE(read_bind_rccp(cg.commands[0], &classes));
      EXPECT_EQ(classes, (std::vector<std::uint16_t>{7, 8, 9}));
    }
  }
}

TEST(RmStreamRecords, AClientIdentityRidesBehindTheSharedDataInEitherOrder) {
  for (ByteOrder o : kOrders) {
    ClientIdentity id;
    id.flags = kIdentityKernelCreds;
    id.uid = 1000;
    id.gid = 100;
    id.network = "alice@0x00aa00bb00cc00dd";
    Bytes rec = make_client_identity(id, o);
    // The text has 24 characters and a NUL; 20 + 25 = 45, rounded up to 48.
    ASSERT_EQ(rec.size(), 48u) << "20 fixed bytes and 25 of text, to a multiple of 8";
    Bytes g = make_command_group(1, 2, {'l', 'o', 'c'}, {{kTargetClass, 0, 200}}, {make_get_attrs({1}, o)}, o, rec);
    View gv(g.data(), g.size(), o);
    // One table entry ends at 64 and the 3 shared bytes at 67, so the record starts at 72.
    EXPECT_EQ(gv.u32(kGhIdentityOff), 56u + 8u + 8u) << "after the shared data, at a multiple of 8";
    CommandGroup cg;
    ASSERT_TRUE(read_command_group(gv, &cg));
    ASSERT_EQ(cg.commands.size(), 1u);
    ClientIdentity back;
    ASSERT_EQ(read_client_identity(gv, &back), IdentityRead::kOk);
    EXPECT_EQ(back.network, id.network);
    EXPECT_EQ(back.uid, 1000u);
    EXPECT_EQ(back.gid, 100u);
    EXPECT_EQ(back.flags, kIdentityKernelCreds);
    EXPECT_FALSE(back.is_root());
    // The daemon's own groups carry none.
    Bytes own = make_command_group(0, 0, {}, {{kTargetManager, 0, 0}}, {make_bind_rccp({1}, o)}, o);
    View ov(own.data(), own.size(), o);
    EXPECT_EQ(ov.u32(kGhIdentityOff), kNone);
    // A missing identity has a result of its own, so a caller can tell it from one that was read.
    EXPECT_EQ(read_client_identity(ov, &back), IdentityRead::kNone);
  }
  // Texts that cannot be written give no record.
  for (std::string bad : {std::string(), std::string(kMaxIdentityText, 'a'), std::string("ro\0ot", 5)}) {
    // The three texts are an empty one, one that leaves no room for its NUL, and one with a NUL
    // inside. The last is built with an explicit length of 5, as the literal alone would end at
    // "ro".
    ClientIdentity id;
    id.network = bad;
    EXPECT_TRUE(make_client_identity(id).empty()) << bad.size();
  }
  // One character less than the limit leaves just enough room for the NUL.
  ClientIdentity longest;
  longest.network = std::string(kMaxIdentityText - 1, 'a');
  EXPECT_EQ(make_client_identity(longest).size(), kMaxIdentityRecord) << "the longest text fills the largest record";
}

TEST(RmStreamRecords, ACommandGroupThatDoesNotHoldWhatItAnnouncesIsRefused) {
  Bytes g = make_command_group(1, 1, {}, {{kTargetClass, 0, 200}}, {make_get_attrs({1, 2})});
  // Changes one word in a copy of the group and tells whether the group reader still accepts it,
  // so each check below has a single cause.
  auto broken = [&](std::size_t off, std::uint32_t v) {
    Bytes b = g;
    store_u32(b.data() + off, v, kHostOrder);
    CommandGroup cg;
    return read_command_group(View(b.data(), b.size(), kHostOrder), &cg);
  };
  EXPECT_FALSE(broken(kGhCommandCount, 100000)) << "offset table beyond the message";
  EXPECT_FALSE(broken(kGhTargetCount, 50)) << "target list beyond the message";
  // The command now starts 4 bytes before the end, so its length word fits but the rest of its
  // header does not.
  EXPECT_FALSE(broken(kGhCommands, static_cast<std::uint32_t>(g.size() - 4))) << "a command cut off";
  // The first table entry holds the offset of the only command; the checks below patch the
  // command's own words from there.
  std::uint32_t at = load_u32(g.data() + kGhCommands, kHostOrder);
  EXPECT_FALSE(broken(at, 4)) << "a command shorter than its header";
  // Fine framing, but the id list leaves the command.
  Bytes b = g;
  // The word 8 bytes into the command is the id count. The group reader does not look into command
  // bodies, so only read_id_list can notice that 1000 ids do not fit.
  store_u32(b.data() + at + 8, 1000, kHostOrder);
  CommandGroup cg;
  ASSERT_TRUE(read_command_group(View(b.data(), b.size(), kHostOrder), &cg));
  std::vector<std::int32_t> ids;
  EXPECT_FALSE(read_id_list(cg.commands[0], &ids));
}

ErrorArea sample_error() {
  ErrorArea e;
  e.code = 0x1000b;
  e.catalog = "test.cat";
  e.set = 2;
  e.number = 7;
  e.dflt = "%1$s failed %2$d times\n";
  e.ffdc_id = "abc";
  // One argument of each shape: a text, a small number and a 64-bit number. The halves of the last
  // one differ, 1 above and 2 below, so a cut or swapped value shows.
  e.args.push_back({5, 0, "it"});
  e.args.push_back({0, 3, ""});
  e.args.push_back({2, 0x100000002ull, ""});
  return e;
}

TEST(RmStreamRecords, ErrorAreasRoundTripAndBrokenOnesAreRefused) {
  for (ByteOrder o : kOrders) {
    ResponseHeader h;
    h.code = kCmdRefreshConfig;
    h.flags = kRspLast;
    h.target_kind = kTargetClass;
    h.target = 200;
    ErrorArea e = sample_error();
    Bytes r = make_simple_rsp(h, &e, o);
    View rv(r.data(), r.size(), o);
    EXPECT_EQ(read_response_header(rv).class_id(), 200);
    ErrorArea back;
    bool present = false;
    // Word 40 of the response holds the offset of the error area. The return value tells whether
    // the read went well and present whether there was an area, so both are checked.
    ASSERT_TRUE(read_error_area(rv, rv.u32(40), &back, &present));
    ASSERT_TRUE(present);
    EXPECT_EQ(back.code, e.code);
    EXPECT_EQ(back.catalog, "test.cat");
    EXPECT_EQ(back.dflt, e.dflt);
    ASSERT_EQ(back.args.size(), 3u);
    EXPECT_EQ(back.args[0].text, "it");
    EXPECT_EQ(back.args[1].value, 3u);
    EXPECT_EQ(back.args[2].value, 0x100000002ull);
  }
  ResponseHeader h;
  h.code = kCmdRefreshConfig;
  ErrorArea e = sample_error();
  Bytes r = make_simple_rsp(h, &e);
  std::uint32_t at = load_u32(r.data() + 40, kHostOrder);
  // The area's offset is loaded again from the changed copy; otherwise a patch of word 40 itself
  // would have no effect.
  auto broken = [&](std::size_t off, std::uint32_t v) {
    Bytes b = r;
    store_u32(b.data() + off, v, kHostOrder);
    ErrorArea x;
    bool present;
    return read_error_area(View(b.data(), b.size(), kHostOrder), load_u32(b.data() + 40, kHostOrder), &x, &present);
  };
  EXPECT_FALSE(broken(40, static_cast<std::uint32_t>(r.size() - 8))) << "area cut off";
  // Offsets within the area: the catalog text's offset at 8, the argument count at 24, and the
  // arguments from 32 on, each text argument with its text offset in the second word.
  EXPECT_FALSE(broken(at + 24, 100000)) << "argument count beyond the response";
  EXPECT_FALSE(broken(at + 8, static_cast<std::uint32_t>(r.size()))) << "catalog text outside";
  EXPECT_FALSE(broken(at + 32 + 4, static_cast<std::uint32_t>(r.size()))) << "string argument outside";
}

TEST(RmStreamRecords, ResponseBodiesRoundTrip) {
  ResponseHeader h;
  h.code = kCmdStartMonitor;
  h.target_kind = kTargetResource;
  h.target = make_tag(200, 2, 0);
  kz_value_t v{};
  v.ptr_char = const_cast<char*>("up");
  // The three kinds of answer to a monitor start: a value kept in the shared segment at offset
  // 4096, a text carried in the response itself, and below an error in place of a value.
  MonitorRspOut a{4096, kMonInShm, 3, KZ_INT32, {}, {}};
  MonitorRspOut b{0, 0, 1, KZ_CHAR_PTR, v, {}};
  MonitorRspOut c{0, 0, 5, KZ_INT32, {}, {}};
  // Setting the code is what makes this an error entry. The writer then drops the type, so it
  // reads back as KZ_NONE although KZ_INT32 was given.
  c.error.code = kErrNotSupported;
  Bytes r = make_start_monitor_rsp(h, {a, b, c});
  View rv(r.data(), r.size(), kHostOrder);
  std::vector<MonitorRspEntry> es;
  View area;
  ASSERT_TRUE(read_start_monitor_rsp(rv, &es, &area));
  ASSERT_EQ(es.size(), 3u);
  EXPECT_EQ(es[0].shm_offset, 4096u);
  EXPECT_EQ(es[0].flags, kMonInShm);
  Bytes buf;
  std::uint64_t bits;
  ASSERT_TRUE(value_buffer(area, es[1].type, es[1].slot(), &buf, &bits));
  EXPECT_STREQ(reinterpret_cast<const char*>(buf.data()), "up");
  std::uint32_t code = 0;
  // err is the offset of the entry's error area within the whole response, so the read goes
  // through rv and not through the value area.
  ASSERT_TRUE(read_error_code(rv, es[2].err, &code));
  EXPECT_EQ(code, kErrNotSupported);
  EXPECT_EQ(es[2].type, static_cast<std::uint32_t>(KZ_NONE)) << "no value with an error";

  h.code = kCmdBindRcp;
  Bytes br = make_bind_rcp_rsp(h, {{handle(200, 8), make_tag(200, 1), 55, {}}});
  std::vector<BindRcpRspEntry> be;
  ASSERT_TRUE(read_bind_rcp_rsp(View(br.data(), br.size(), kHostOrder), &be));
  ASSERT_EQ(be.size(), 1u);
  EXPECT_EQ(be[0].ref, 55u);
  EXPECT_EQ(tag_index(be[0].tag), 1u);
  // An entry without an error holds kNone in place of an area offset.
  EXPECT_EQ(be[0].err, kNone);

  h.code = kCmdInvokeAction;
  kz_structured_data_t* sd = static_cast<kz_structured_data_t*>(std::calloc(1, KZ_SD_SIZE(1)));
  sd->count = 1;
  sd->elements[0].type = KZ_CHAR_PTR;
  sd->elements[0].value.ptr_char = const_cast<char*>("done");
  ActionOut ao;
  ao.has_result = true;
  ao.result.ptr_sd = sd;
  Bytes ar = make_action_rsp(h, nullptr, {ao});
  // Freed before the response is read, so the text found below can come only from the response's
  // own bytes.
  std::free(sd);
  std::uint32_t err;
  std::vector<ActionRspEntry> ae;
  ASSERT_TRUE(read_action_rsp(View(ar.data(), ar.size(), kHostOrder), &err, &ae));
  ASSERT_EQ(ae.size(), 1u);
  ASSERT_TRUE(ae[0].has_result);
  kz_value_t out;
  // A slot holds the length in its upper 32 bits and the offset in its lower ones. The result view
  // is exactly one value, so the slot is its size above an offset of 0.
  ASSERT_TRUE(decode_value(ae[0].result, KZ_SD_PTR, Slot{static_cast<std::uint64_t>(ae[0].result.size()) << 32}, &out));
  EXPECT_STREQ(out.ptr_sd->elements[0].value.ptr_char, "done");
  // The decoded text belongs to out, so this has to come after the comparison.
  free_value(KZ_SD_PTR, out);
}

// An area holding structured data {text, array of two texts}.
Bytes nested_area(ByteOrder o, Slot* slot) {
  // The inner array is built first because the structure's second element points to it. Both
  // blocks are freed once put_value has copied them into the area.
  kz_array_t* arr = static_cast<kz_array_t*>(std::calloc(1, KZ_ARRAY_SIZE(2)));
  arr->count = 2;
  arr->elements[0].ptr_char = const_cast<char*>("a");
  arr->elements[1].ptr_char = const_cast<char*>("bc");
  kz_structured_data_t* sd = static_cast<kz_structured_data_t*>(std::calloc(1, KZ_SD_SIZE(2)));
  sd->count = 2;
  sd->elements[0].type = KZ_CHAR_PTR;
  sd->elements[0].value.ptr_char = const_cast<char*>("x");
  sd->elements[1].type = KZ_CHAR_PTR_ARRAY;
  sd->elements[1].value.ptr_array = arr;
  kz_value_t v{};
  v.ptr_sd = sd;
  Bytes area(16, 0xEE);  // something before the value, so that anchors must move
  // The slot returned counts from the start of the area, so its offset is at least 16, and so are
  // the anchors nested inside the value.
  EXPECT_TRUE(put_value(KZ_SD_PTR, v, &area, slot, o));
  std::free(arr);
  std::free(sd);
  return area;
}

TEST(RmStreamValues, NestedValuesMoveWithTheirAnchorsAndChangeOrder) {
  for (ByteOrder o : kOrders) {
    Slot s;
    Bytes area = nested_area(o, &s);
    Bytes buf;
    std::uint64_t bits;
    ASSERT_TRUE(value_buffer(View(area.data(), area.size(), o), KZ_SD_PTR, s, &buf, &bits));
    kz_value_t v;
    // value_buffer has turned the value into a buffer of its own in the machine's order with its
    // anchors moved to start from 0, so it is decoded in kHostOrder whatever o was.
    ASSERT_TRUE(decode_value(View(buf.data(), buf.size(), kHostOrder), KZ_SD_PTR, Slot{buf.size() << 32}, &v));
    ASSERT_EQ(v.ptr_sd->count, 2u);
    EXPECT_STREQ(v.ptr_sd->elements[0].value.ptr_char, "x");
    ASSERT_EQ(v.ptr_sd->elements[1].value.ptr_array->count, 2u);
    EXPECT_STREQ(v.ptr_sd->elements[1].value.ptr_array->elements[1].ptr_char, "bc");
    free_value(KZ_SD_PTR, v);
  }
}

TEST(RmStreamValues, EveryAnchorCountAndTextIsChecked) {
  Slot s;
  Bytes good = nested_area(kHostOrder, &s);
  // True only when both ways of reading the value, copying and decoding, refuse the changed area.
  // A decode that does succeed is freed, so the unchanged case leaks nothing.
  auto fails = [&](std::size_t off, std::uint32_t v) {
    Bytes b = good;
    store_u32(b.data() + off, v, kHostOrder);
    Bytes out;
    std::uint64_t bits;
    kz_value_t dv;
    bool copy = value_buffer(View(b.data(), b.size(), kHostOrder), KZ_SD_PTR, s, &out, &bits);
    bool dec = decode_value(View(b.data(), b.size(), kHostOrder), KZ_SD_PTR, s, &dv);
    if (dec) free_value(KZ_SD_PTR, dv);
    return !copy && !dec;
  };
  // From sd on: the count, then from sd + 8 on 16 bytes for each element, its type first and its
  // slot 8 bytes later. The first text's offset is thus at sd + 16, its length at sd + 20.
  std::uint32_t sd = s.off();
  EXPECT_FALSE(fails(sd, 2)) << "the unchanged value is fine";
  EXPECT_TRUE(fails(sd, 1000)) << "element count beyond the area";
  EXPECT_TRUE(fails(sd + 8, 99)) << "element of no value type";
  EXPECT_TRUE(fails(sd + 16, static_cast<std::uint32_t>(good.size()))) << "text anchor outside";
  // "x" needs a length of 2 with its NUL; a length of 1 stops just before it.
  EXPECT_TRUE(fails(sd + 20, 1)) << "text without its NUL";
  // The second element starts at sd + 24, so its anchor is at sd + 32. Anchors count from the
  // start of the area, so the loaded offset is used as it is.
  std::uint32_t arr = load_u32(good.data() + sd + 32, kHostOrder);
  EXPECT_TRUE(fails(arr, 0x10000000)) << "array count beyond the area";
  // Added to the text's offset, this length passes 32 bits, so a sum kept in 32 bits would wrap to
  // a small number and look as if it fitted.
  EXPECT_TRUE(fails(arr + 12, 0xFFFFFFF0)) << "nested anchor length past the end";
  // Deeper than four levels is refused.
  kz_value_t leaf{};
  leaf.ptr_char = const_cast<char*>("deep");
  kz_value_t cur = leaf;
  std::uint32_t type = KZ_CHAR_PTR;
  std::vector<void*> owned;
  // Wraps the text in six structures, each holding the one before as its only element, which is
  // two more than the writer allows.
  for (int i = 0; i < 6; ++i) {
    auto* sdv = static_cast<kz_structured_data_t*>(std::calloc(1, KZ_SD_SIZE(1)));
    sdv->count = 1;
    sdv->elements[0].type = type;
    sdv->elements[0].value = cur;
    // After the loop cur points only to the outermost structure, so each one is noted here to be
    // freed at the end.
    owned.push_back(sdv);
    cur.ptr_sd = sdv;
    type = KZ_SD_PTR;
  }
  Bytes a;
  Slot ds;
  EXPECT_FALSE(put_value(KZ_SD_PTR, cur, &a, &ds));
  for (void* p : owned) std::free(p);
}

TEST(RmStreamShm, TheHeaderPageIsCheckedWordByWordAndValuesAreAligned) {
  const std::size_t page = 4096;
  // One header page and two pages for values.
  std::vector<std::uint8_t> seg(3 * page, 0);
  shm::stamp_header(seg.data(), page, "IW", "TestRM");
  EXPECT_EQ(shm::check_header(seg.data(), page, "IW", "TestRM"), 1);
  std::uint32_t first, last;
  // The fill starts at 552 and its first word equals the number of words left in the page, (4096 -
  // 552) / 4 = 886; the last word is 1.
  std::memcpy(&first, seg.data() + 552, 4);
  std::memcpy(&last, seg.data() + page - 4, 4);
  EXPECT_EQ(first, 886u);
  EXPECT_EQ(last, 1u);
  EXPECT_EQ(shm::check_header(seg.data(), page, "IW", "OtherRM"), 0);
  // "TestRM" and its NUL, from 300 on, end before 310, so the check must cover the whole name
  // field and not stop at the terminator as a string compare would.
  seg[300 + 10] = 'x';  // after the name's NUL
  EXPECT_EQ(shm::check_header(seg.data(), page, "IW", "TestRM"), 0);
  // Put back first, so that the next refusal can come only from the fill word.
  seg[300 + 10] = 0;
  seg[2000] ^= 1;  // one fill word
  EXPECT_EQ(shm::check_header(seg.data(), page, "IW", "TestRM"), 0);

  // This local Slot hides rmp::Slot within the test. Values may start at the second page, aligned
  // to their size: page + 4 suits 4 bytes but not 8. The last offset is a multiple of 4, yet
  // adding 4 to it wraps to 0, which a plain end check would let through.
  struct Slot {
    std::uint64_t off;
    std::uint32_t type;
    bool ok;
  } slots[] = {{page, KZ_INT64, true},         {page + 4, KZ_UINT32, true}, {page + 4, KZ_UINT64, false},
               {page - 8, KZ_INT64, false},    {3 * page - 8, KZ_FLOAT64, true}, {3 * page - 4, KZ_FLOAT64, false},
               {3 * page, KZ_INT32, false},    {page, KZ_CHAR_PTR, false},   {~0ull - 3, KZ_INT32, false}};
  for (const Slot& s : slots) EXPECT_EQ(shm::slot_ok(seg.size(), page, s.off, s.type), s.ok) << s.off;
  shm::store_value(seg.data(), page, KZ_UINT64, 0x0102030405060708ull);
  shm::store_value(seg.data(), page + 8, KZ_INT32, 0xFFFFFFFF);
  EXPECT_EQ(shm::load_value(seg.data(), page, KZ_UINT64), 0x0102030405060708ull);
  // A 32-bit value comes back with its upper half zero and not sign-extended, so a caller must
  // narrow it to int32 to see -1.
  EXPECT_EQ(shm::load_value(seg.data(), page + 8, KZ_INT32), 0xFFFFFFFFull);
}

TEST(RmStreamPaths, ManagerNamesThatWouldLeaveTheDirectoryGiveNoPath) {
  EXPECT_EQ(rm_socket("/s", "TestRM"), "/s/RMTestRM.0");
  EXPECT_EQ(rm_lock_file("/l", "TestRM"), "/l/RMTestRM");
  EXPECT_EQ(rm_shm_key_file("/l", "TestRM"), "/l/RMTestRMSHM");
  for (const char* bad : {"", ".", "..", "a/b", "a b", "tab\t"}) {
    // A refused name gives an empty string, not an error, so callers have to test for it before
    // using the path.
    EXPECT_EQ(rm_socket("/s", bad), "") << bad;
    EXPECT_EQ(rm_lock_file("/l", bad), "") << bad;
  }
}

}  // namespace

// The daemon's own notifications go out at the lengths of their table, the
// length word saying so: a manager that checks it sees 20 for recovery
// complete and 76 for an error, not a length rounded up to 8.
TEST(RmStreamRecords, TheDaemonsNotificationsHaveTheirTableLengths) {
  // Five bytes, so that rounding would show: the message must be 32 + 5 = 37 long, not 40. The
  // names of rmp are still found here, since the using directive in the unnamed namespace reaches
  // the code after it.
  const Bytes data{1, 2, 3, 4, 5};
  struct Case {
    const char* what;
    Bytes m;
    std::uint32_t length;
  } cases[] = {
      {"client identifier", make_client_id(kHostOrder), 24},
      {"segment identifier", make_shmseg_id(9, kHostOrder), 24},
      {"error", make_error(kErrKindRejected, 107, kHostOrder), 76},
      {"recovery complete", make_recovery_complete(12, kHostOrder), 20},
      {"message to the manager", make_tav_message(kNotMessageToRm, 1, 0, data, kHostOrder), 32 + 5},
  };
  for (const Case& c : cases) {
    // The checks below carry no text of their own, so the trace names the case that failed.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.m.size(), c.length);
    // The kind, 1 for a notification, is in the top byte: recovery complete gives 0x01000014, a
    // length of 20.
    EXPECT_EQ(load_u32(c.m.data(), kHostOrder), (1u << 24) | c.length);
  }
}
