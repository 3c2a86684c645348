// Guards the daemon-to-module wire format: every one of the protocol's messages packs
// to exactly the documented bytes in either byte order (fixtures written field by
// field here), and a received copy unpacks to the same values at the right handler.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "nim_recorder.h"
#include "proto/hb_module/nim_message.h"
#include "hb_common/util/counted_alloc.h"
#include "tests/support/wire_bytes.h"

namespace {

// Runs a table of messages through two independent checks and pins a few cases by raw bytes. Each
// row pairs a packing call with a hand-written body and the one line of text a Recorder must
// produce. The parameterised test compares the packed bytes with header plus body, then loads
// those fixture bytes, not the packed ones, into a second message that delivers them to the
// Recorder. The literal tests repeat a few layouts without the fixture helpers, and the last test
// covers refused arguments and the size limit. All packing calls use this version, so the header
// fixture and the expected texts must change with it.
constexpr nim_msg_version_t V{1, 1};

// Starts from a zeroed structure, because the fixture expects eight zero bytes after the address.
// The port is given in host order and converted here; the default 0 shows up as ":0" in the
// expected texts.
sockaddr_in sin(const char* dotted, std::uint16_t port = 0) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = inet_addr(dotted);
  return a;
}

// Packed forms as the fixtures write them.
void w_ip(Wire& w, const char* dotted, std::uint16_t port = 0) {
  // Address type 1, then the length 16 of what follows: family 2, port 2, address 4 and padding 8
  // bytes. The whole address takes 20 bytes, the figure the size limit test counts with.
  w.u16(1).u16(16).u16(AF_INET).port(port).ip(dotted).zeros(8);
}
// A device address is type 3, a length and the name with its NUL, filled up to an even number of
// bytes.
void w_dev(Wire& w, const char* name) {
  std::size_t n = std::strlen(name);
  // Adding 2 and clearing the lowest bit counts the NUL and rounds up to even: "tty0" gives 6,
  // "ttyS1" also 6, and the empty name 2. The length is therefore never 0, even without a name.
  std::size_t len = (n + 2) & ~std::size_t{1};
  w.u16(3).u16(static_cast<std::uint16_t>(len)).text(name, len);
}

// The values must agree with w_open_data and kOpenDataText, which repeat them by hand. Three sizes
// and counts that differ let two swapped fields show up in both the bytes and the text.
nim_open_data_t open_data() {
  nim_open_data_t d{};
  d.min_packet_size = 17;
  d.max_packet_size = 1500;
  d.num_send_retries = 3;
  d.bcast_enabled = 1;
  d.no_ping = 0;
  for (int i = 0; i < 8; ++i) d.special_data[i] = i + 1;
  // A negative last entry checks that the sign survives the trip; read back as unsigned it would
  // no longer print as -8.
  d.special_data[7] = -8;
  return d;
}
// Five unsigned words and eight signed ones, 52 bytes, in the order of the members set in
// open_data.
void w_open_data(Wire& w) {
  w.u32(17).u32(1500).u32(3).u32(1).u32(0);
  for (int i = 1; i <= 7; ++i) w.i32(i);
  w.i32(-8);
}
// The tail of the line Recorder::open writes. It has no leading space, so the rows supply one
// after the closing bracket or "null".
const char* kOpenDataText = "min=17 max=1500 retries=3 bcast=1 noping=0 special=1,2,3,4,5,6,7,-8";

nim_hb_monitor_info_t monitor_info() {
  nim_hb_monitor_info_t i{};
  // inet_addr returns network order, while the next word is a plain host integer. That is why the
  // fixture writes the first with ip() and the second with u32(), and why the Recorder applies
  // ntohl to the first alone.
  i.group[0] = inet_addr("10.0.0.9");
  i.group[1] = 0x01020304;
  i.how_often_msec = 2000;
  i.sensitivity = 8;
  i.machinesInst = 0x0A0B0C0D;
  return i;
}
void w_monitor_info(Wire& w) { w.ip("10.0.0.9").u32(0x01020304).u32(2000).u32(8).u32(0x0A0B0C0D); }
const char* kMonitorText = " group=0A000009/01020304 every=2000 sens=8 inst=0A0B0C0D";

// The status constant goes out as 3, the number the fixture and the expected text both spell out.
nim_open_response_data_t open_response() {
  nim_open_response_data_t d{};
  d.status = HA_NIM_CANNOT_BIND_SOC;
  d.errno_val = 98;
  d.error_code = 0x01020304;
  std::strcpy(d.fct_name, "bind");
  d.bcast_flag = 1;
  std::strcpy(d.ifname, "eth0");
  return d;
}
// Both names fill their whole slots, 64 and 16 bytes, however short the text is. The body part is
// always 96 bytes: three words, 64, one word, 16.
void w_open_response(Wire& w) { w.i32(3).i32(98).u32(0x01020304).text("bind", 64).i32(1).text("eth0", 16); }

nim_adapter_status_t adapter_status() {
  nim_adapter_status_t s{};
  s.state = HA_NIM_ADAPTER_IS_DOWN;
  // Written in hex here but recorded in decimal, so the expected texts say errno=16.
  s.errno_val = 0x10;
  std::strcpy(s.fct_name, "ioctl");
  s.error_code = 7;
  return s;
}
// The error code follows the function name here, while the open response puts it before the name.
// The part takes 4 + 4 + 64 + 4 = 76 bytes.
void w_adapter_status(Wire& w) { w.i32(3).i32(0x10).text("ioctl", 64).i32(7); }

// One message seen from three sides. The three descriptions are written separately, so a change of
// layout or of the Recorder's wording has to be made in the matching member of each affected row.
struct Row {
  const char* name;
  // Expected in the header of the fixture and again as the type that load() reports.
  std::int32_t type;
  std::function<nim_message_stat_t(NIM_message&)> pack;
  // Writes the body alone; the test puts the 24-byte header in front once it knows the body's
  // size.
  std::function<void(Wire&)> body;
  // The exact line the Recorder must hold after delivery, version and spacing included.
  std::string call;
};

// Builds the table anew on each call. The data behind it is static because the lambdas run after
// this function has returned and name these objects without capturing them; automatic variables
// could not be used that way.
std::vector<Row> rows() {
  static const sockaddr_in local = sin("10.0.0.1"), peer2 = sin("10.0.0.2", 4890), locals[] = {sin("10.0.1.1")},
                           remotes[] = {sin("10.0.0.2"), sin("10.0.0.3")}, neighbour = sin("10.0.0.3", 4890),
                           bcast = sin("10.0.0.255"), src = sin("10.0.0.4", 4890);
  static const nim_open_data_t od = open_data();
  // The two intervals differ, so the IPv4 and the non-IP heartbeat rows cannot pass with each
  // other's data.
  static const nim_hb_send_info_t hb500{500}, hb250{250};
  static const nim_hb_monitor_info_t mi = monitor_info();
  static const nim_open_response_data_t orsp = open_response();
  static const nim_adapter_status_t ast = adapter_status();
  // A std::string, since a literal cannot be joined to the plain character pointer with +.
  std::string od_text = kOpenDataText;
  return {
      {"open IPv4", HA_NIM_OPEN,
       [](NIM_message& m) { return m.pack_open_IPv4_cmd(V, &local, 1, locals, 2, remotes, &od); },
       [](Wire& w) {
         w_ip(w, "10.0.0.1");
         // Each address array is preceded by its own signed count, here 1 and then 2. With four
         // addresses, two counts and the open data the body comes to 80 + 8 + 52 = 140 bytes.
         w.i32(1);
         w_ip(w, "10.0.1.1");
         w.i32(2);
         w_ip(w, "10.0.0.2");
         w_ip(w, "10.0.0.3");
         w_open_data(w);
       },
       "open 1.1 local=10.0.0.1:0 locals=[10.0.1.1:0] remotes=[10.0.0.2:0,10.0.0.3:0] " + od_text},
      {"open non-IP", HA_NIM_OPEN, [](NIM_message& m) { return m.pack_open_nonIP_cmd(V, "tty0", &od); },
       [](Wire& w) {
         w_dev(w, "tty0");
         // A device open has neither array, but both counts are still written as 0. The receiver
         // must then hand over null arrays, not empty ones.
         w.i32(0).i32(0);
         w_open_data(w);
       },
       "open 1.1 local=dev(tty0) locals=null remotes=null " + od_text},
      {"close IPv4", HA_NIM_CLOSE, [](NIM_message& m) { return m.pack_close_IPv4_cmd(V, &local); },
       [](Wire& w) { w_ip(w, "10.0.0.1"); }, "close 1.1 10.0.0.1:0"},
      {"close non-IP", HA_NIM_CLOSE, [](NIM_message& m) { return m.pack_close_nonIP_cmd(V, "tty0"); },
       [](Wire& w) { w_dev(w, "tty0"); }, "close 1.1 dev(tty0)"},
      {"start heartbeats IPv4", HA_NIM_START_HB,
       [](NIM_message& m) { return m.pack_start_hb_IPv4(V, &peer2, 5, "hello", &hb500); },
       [](Wire& w) {
         w_ip(w, "10.0.0.2", 4890);
         // The packet is not padded, so the interval that follows starts at an odd body offset: 20
         // for the address, 4 for the length and 5 for the text make 29.
         w.i32(5).text("hello", 5).u32(500);
       },
       "send_hb 1.1 dest=10.0.0.2:4890 len=5 packet=hello every=500"},
      {"start heartbeats non-IP", HA_NIM_START_HB,
       [](NIM_message& m) { return m.pack_start_hb_nonIP(V, 3, "abc", &hb250); },
       [](Wire& w) {
         // This call takes no device name, yet the address is still there as an empty name of 6
         // bytes. The other non-IP calls without a name argument do the same.
         w_dev(w, "");
         w.i32(3).text("abc", 3).u32(250);
       },
       "send_hb 1.1 dest=dev() len=3 packet=abc every=250"},
      {"monitor IPv4", HA_NIM_MONITOR_HB, [](NIM_message& m) { return m.pack_start_monitor_IPv4(V, &neighbour, &mi); },
       [](Wire& w) {
         w_ip(w, "10.0.0.3", 4890);
         w_monitor_info(w);
       },
       std::string("start_monitor 1.1 10.0.0.3:4890") + kMonitorText},
      {"monitor non-IP", HA_NIM_MONITOR_HB, [](NIM_message& m) { return m.pack_start_monitor_nonIP(V, &mi); },
       [](Wire& w) {
         w_dev(w, "");
         w_monitor_info(w);
       },
       std::string("start_monitor 1.1 dev()") + kMonitorText},
      {"send message IPv4, empty packet", HA_NIM_SEND_MSG,
       [](NIM_message& m) { return m.pack_msg_IPv4(V, &peer2, 0, nullptr); },
       [](Wire& w) {
         w_ip(w, "10.0.0.2", 4890);
         // With length 0 and a null packet the length word ends the body, and the handler must
         // receive a null block.
         w.i32(0);
       },
       "send_msg 1.1 dest=10.0.0.2:4890 len=0 packet=null"},
      {"send message non-IP", HA_NIM_SEND_MSG, [](NIM_message& m) { return m.pack_msg_nonIP(V, 4, "ping"); },
       [](Wire& w) {
         w_dev(w, "");
         w.i32(4).text("ping", 4);
       },
       "send_msg 1.1 dest=dev() len=4 packet=ping"},
      {"checked heartbeat IPv4", HA_NIM_HB_VERIFIED,
       [](NIM_message& m) {
         nim_adap_addr_union_t src = nim_ipv4_address(peer2);
         return m.pack_hb_verified(V, &src, 4, "beat");
       },
       [](Wire& w) {
         w_ip(w, "10.0.0.2", 4890);
         w.i32(4).text("beat", 4);
       },
       "heartbeat_verified 1.1 src=10.0.0.2:4890 len=4 packet=beat"},
      {"checked heartbeat non-IP", HA_NIM_HB_VERIFIED,
       [](NIM_message& m) {
         nim_adap_addr_union_t src = nim_device_address("");
         return m.pack_hb_verified(V, &src, 4, "beat");
       },
       [](Wire& w) {
         w_dev(w, "");
         w.i32(4).text("beat", 4);
       },
       "heartbeat_verified 1.1 src=dev() len=4 packet=beat"},
      {"stop heartbeats IPv4", HA_NIM_STOP_HB, [](NIM_message& m) { return m.pack_stop_hb_IPv4(V, &peer2); },
       [](Wire& w) { w_ip(w, "10.0.0.2", 4890); }, "stop_hb 1.1 10.0.0.2:4890"},
      {"stop heartbeats non-IP", HA_NIM_STOP_HB, [](NIM_message& m) { return m.pack_stop_hb_nonIP(V); },
       [](Wire& w) { w_dev(w, ""); }, "stop_hb 1.1 dev()"},
      {"stop monitor IPv4", HA_NIM_STOP_MONITOR,
       [](NIM_message& m) { return m.pack_stop_monitor_IPv4(V, &neighbour); },
       [](Wire& w) { w_ip(w, "10.0.0.3", 4890); }, "stop_monitor 1.1 10.0.0.3:4890"},
      {"stop monitor non-IP", HA_NIM_STOP_MONITOR, [](NIM_message& m) { return m.pack_stop_monitor_nonIP(V); },
       [](Wire& w) { w_dev(w, ""); }, "stop_monitor 1.1 dev()"},
      {"are you alive", HA_NIM_ARE_YOU_ALIVE, [](NIM_message& m) { return m.pack_are_you_alive(V); },
       [](Wire&) {}, "are_you_alive 1.1"},
      {"exit", HA_NIM_EXIT, [](NIM_message& m) { return m.pack_exit(V); }, [](Wire&) {}, "exit 1.1"},
      {"dead man switch start", HA_NIM_DMS_START, [](NIM_message& m) { return m.pack_dms_start(V); }, [](Wire&) {},
       "dms_start 1.1"},
      {"dead man switch stop", HA_NIM_DMS_STOP, [](NIM_message& m) { return m.pack_dms_stop(V); }, [](Wire&) {},
       "dms_stop 1.1"},
      {"open response IPv4", HA_NIM_OPEN_RESPONSE,
       [](NIM_message& m) { return m.pack_open_response_IPv4(V, &orsp, &bcast); },
       [](Wire& w) {
         // Here the response data comes first and the address last, the reverse of the rows that
         // start with an address.
         w_open_response(w);
         w_ip(w, "10.0.0.255");
       },
       "open_response 1.1 status=3 errno=98 code=01020304 fct=bind bflag=1 if=eth0 bcast=10.0.0.255:0"},
      {"open response non-IP", HA_NIM_OPEN_RESPONSE,
       [](NIM_message& m) { return m.pack_open_response_nonIP(V, &orsp); },
       [](Wire& w) {
         w_open_response(w);
         w_dev(w, "");
       },
       "open_response 1.1 status=3 errno=98 code=01020304 fct=bind bflag=1 if=eth0 bcast=dev()"},
      {"adapter status", HA_NIM_ADAPTER_STATUS, [](NIM_message& m) { return m.pack_adapter_status(V, &ast); },
       [](Wire& w) { w_adapter_status(w); }, "adapter_status 1.1 state=3 errno=16 fct=ioctl code=7"},
      {"remote adapter status", HA_NIM_REMOTE_ADAPTER_STAT,
       [](NIM_message& m) {
         nim_adap_addr_union_t held = nim_ipv4_address(neighbour);
         return m.pack_remote_adapter_status(V, &held, &ast);
       },
       [](Wire& w) {
         w_ip(w, "10.0.0.3", 4890);
         w_adapter_status(w);
       },
       "remote_adapter_status 1.1 10.0.0.3:4890 state=3 errno=16 fct=ioctl code=7"},
      {"incoming message IPv4", HA_NIM_INCOMING_MSG,
       [](NIM_message& m) { return m.pack_incoming_msg_IPv4(V, &src, 3, "xyz"); },
       [](Wire& w) {
         w_ip(w, "10.0.0.4", 4890);
         w.i32(3).text("xyz", 3);
       },
       "incoming_msg 1.1 src=10.0.0.4:4890 len=3 packet=xyz"},
      {"incoming message non-IP", HA_NIM_INCOMING_MSG,
       [](NIM_message& m) { return m.pack_incoming_msg_nonIP(V, "ttyS1", 2, "hi"); },
       [](Wire& w) {
         w_dev(w, "ttyS1");
         w.i32(2).text("hi", 2);
       },
       "incoming_msg 1.1 src=dev(ttyS1) len=2 packet=hi"},
      {"incoming message from a held device address", HA_NIM_INCOMING_MSG,
       [](NIM_message& m) {
         // The same message as in the row above, reached through the call that takes an address
         // union. Both ways must give identical bytes and the same recorded line.
         nim_adap_addr_union_t held = nim_device_address("ttyS1");
         return m.pack_incoming_msg(V, &held, 2, "hi");
       },
       [](Wire& w) {
         w_dev(w, "ttyS1");
         w.i32(2).text("hi", 2);
       },
       "incoming_msg 1.1 src=dev(ttyS1) len=2 packet=hi"},
      {"i am alive", HA_NIM_I_AM_ALIVE,
       [](NIM_message& m) {
         nim_statistics_t s{};
         // Eight different bytes, so that swapped halves or a cut to 32 bits would show. In
         // decimal it is the 72623859790382856 of the expected text.
         s.packets_sent = 0x0102030405060708ULL;
         s.icmp_packets_sent = 2;
         s.packets_rcvd = 3;
         s.icmp_packets_rcvd = 4;
         s.send_errors = 5;
         s.no_mbuf_send_errors = 6;
         s.dropped = 7;
         s.missed_hbs_current = 8;
         s.missed_hbs_total = 9;
         nim_vendor_info_t vi{};
         std::strcpy(vi.vendor, "maker");
         std::strcpy(vi.version, "1.1");
         std::strcpy(vi.date, "today");
         return m.pack_i_am_alive(V, &s, &vi);
       },
       [](Wire& w) {
         w.u64(0x0102030405060708ULL);
         // The remaining eight counters hold 2 to 9 in wire order, so two exchanged counters
         // change the bytes.
         for (int i = 2; i <= 9; ++i) w.u64(static_cast<std::uint64_t>(i));
         // The data words that s{} left at zero; the Recorder prints data[7] from this stretch.
         // The body is 72 + 64 + 192 = 328 bytes.
         w.zeros(64);
         w.text("maker", 64).text("1.1", 64).text("today", 64);
       },
       "i_am_alive 1.1 sent=72623859790382856 rcvd=3 missed=8/9 data7=0 vendor=maker/1.1/today"},
      {"module error", HA_NIM_ERROR,
       [](NIM_message& m) {
         nim_error_data_t e{};
         e.error_level = HA_NIM_ERROR_LEVEL_ERROR;
         e.error_code = HA_NIM_ERROR_CODE_OTHER;
         // -1 and the largest 32-bit value check that both values stay signed words on the wire
         // and in the text.
         e.value1 = -1;
         e.value2 = 0x7FFFFFFF;
         std::strcpy(e.error_string, "receive thread stuck");
         return m.pack_nim_error(V, &e);
       },
       [](Wire& w) { w.i32(2).i32(50).i32(-1).i32(0x7FFFFFFF).text("receive thread stuck", 256); },
       "nim_error 1.1 level=2 code=50 v1=-1 v2=2147483647 text=receive thread stuck"},
  };
}

class NimWire : public ::testing::TestWithParam<bool> {
 protected:
  // The same flag is given to Wire directly, where true also means big-endian, so message and
  // fixture follow one order.
  ByteOrder order() const { return GetParam() ? ByteOrder::kBig : ByteOrder::kLittle; }
};

TEST_P(NimWire, EveryMessagePacksToTheDocumentedBytesAndUnpacksToTheSameValues) {
  // Taken before any message exists; the count must return to this value once all messages and
  // delivered blocks are gone.
  long before = memchunks.load();
  for (const Row& row : rows()) {
    Wire body(GetParam());
    row.body(body);
    Wire expected(GetParam());
    // The 24-byte header: body length, type, major and minor version, 12 zero bytes. The length
    // does not count the header, which is why the body has to be built first.
    expected.u32(static_cast<std::uint32_t>(body.size())).i32(row.type).u16(1).u16(1).zeros(12).raw(body.b);

    // Used for packing only, so it has no handler object.
    NIM_message out(nullptr, kNimMessageSize, nullptr, order());
    ASSERT_EQ(row.pack(out), NIM_MESSAGE_OK) << row.name;
    std::vector<std::uint8_t> got(out.data(), out.data() + out.wire_size());
    EXPECT_EQ(hex(got), hex(expected.b)) << row.name << ": the module would read other bytes than documented";

    // Declared before the message that points to it, so it is destroyed after that message.
    Recorder rec;
    NIM_message in(nullptr, kNimMessageSize, &rec, order());
    nim_msg_type_t type;
    nim_msg_version_t ver;
    // Loads the fixture instead of the packed bytes. Otherwise a packing error and a matching
    // unpacking error could cancel out unseen.
    ASSERT_EQ(in.load(expected.b.data(), expected.b.size(), type, ver), NIM_MESSAGE_OK) << row.name;
    EXPECT_EQ(type, row.type) << row.name;
    EXPECT_EQ(in.handle_incoming_message(), NIM_MESSAGE_OK) << row.name;
    // An assertion, not an expectation, because the next line indexes the first call. It also
    // catches a message delivered twice.
    ASSERT_EQ(rec.calls.size(), 1u) << row.name;
    EXPECT_EQ(rec.calls[0], row.call) << row.name;
  }
  // Each row's messages went out of scope inside the loop, and the Recorder keeps text instead of
  // blocks. A count still above the start means a block was not freed.
  EXPECT_EQ(memchunks.load(), before) << "a delivered block that the handler let go must be released";
}

INSTANTIATE_TEST_SUITE_P(BothByteOrders, NimWire, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "BigEndian" : "LittleEndian"; });

// Spells the bytes out as arrays, so a mistake in the Wire helpers cannot hide one in the packing.
TEST(NimWireLiteral, EmptyBodyIsExactly24BytesWithZeroPadding) {
  NIM_message le(nullptr, kNimMessageSize, nullptr, ByteOrder::kLittle);
  ASSERT_EQ(le.pack_are_you_alive(V), NIM_MESSAGE_OK);
  // Type 8 sits in the first byte of the word at offset 4, followed by the versions at offsets 8
  // and 10.
  const std::uint8_t want_le[24] = {0, 0, 0, 0, 8, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(le.wire_size(), 24u);
  EXPECT_EQ(hex(le.data(), 24), hex(want_le, 24));
  NIM_message be(nullptr, kNimMessageSize, nullptr, ByteOrder::kBig);
  ASSERT_EQ(be.pack_exit(V), NIM_MESSAGE_OK);
  // In big-endian order the type 9 is in the last byte of its word, offset 7, and each version in
  // the second byte of its pair.
  const std::uint8_t want_be[24] = {0, 0, 0, 0, 0, 0, 0, 9, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(hex(be.data(), 24), hex(want_be, 24));
  // The empty device name, as written on a little-endian host.
  NIM_message dev(nullptr, kNimMessageSize, nullptr, ByteOrder::kLittle);
  ASSERT_EQ(dev.pack_stop_hb_nonIP(V), NIM_MESSAGE_OK);
  // Type 3, length 2, then the NUL and one byte of padding. With the header that makes 30 bytes.
  const std::uint8_t want_dev[6] = {3, 0, 2, 0, 0, 0};
  ASSERT_EQ(dev.wire_size(), 30u);
  EXPECT_EQ(hex(dev.data() + 24, 6), hex(want_dev, 6));
}

TEST(NimWireLiteral, LongDeviceNamesAreCutTo95Characters) {
  std::string name(120, 'd');
  NIM_message m(nullptr, kNimMessageSize, nullptr, ByteOrder::kLittle);
  ASSERT_EQ(m.pack_close_nonIP_cmd(V, name.c_str()), NIM_MESSAGE_OK);
  // 95 characters and the NUL make 96, already even, after the 4 bytes of address type and length.
  ASSERT_EQ(m.wire_size(), 24u + 4 + 96);
  // Offset 26 is the low byte of the length: 24 for the header and 2 for the address type.
  EXPECT_EQ(m.data()[26], 96) << "addrlen of a cut name";
  EXPECT_EQ(m.data()[24 + 4 + 94], 'd');
  EXPECT_EQ(m.data()[24 + 4 + 95], 0);
  Recorder rec;
  NIM_message in(nullptr, kNimMessageSize, &rec, ByteOrder::kLittle);
  nim_msg_type_t t;
  nim_msg_version_t v;
  ASSERT_EQ(in.load(m.data(), m.wire_size(), t, v), NIM_MESSAGE_OK);
  ASSERT_EQ(in.handle_incoming_message(), NIM_MESSAGE_OK);
  // The receiver sees the cut name; the other 25 characters never went out.
  EXPECT_EQ(rec.calls.at(0), "close 1.1 dev(" + std::string(95, 'd') + ")");
}

// Each case uses a message of its own, because a failed pack marks the object for good.
TEST(NimWirePacking, RefusedArgumentsAndOversizedMessagesStick) {
  sockaddr_in a = sin("10.0.0.2");
  NIM_message neg(nullptr, kNimMessageSize, nullptr);
  EXPECT_EQ(neg.pack_msg_IPv4(V, &a, -1, "x"), NIM_MESSAGE_PACK_INV_DATA) << "a negative packet length";
  // This call would succeed on a fresh message. It reports the earlier failure, so a caller may
  // check the status after the last of several packs.
  EXPECT_EQ(neg.pack_are_you_alive(V), NIM_MESSAGE_PACK_INV_DATA) << "the status sticks";

  nim_adap_addr_union_t v6{};
  // An address type with no packed form here must be refused, not written as something else.
  v6.addrtype = NIM_ADDR_IPV6;
  NIM_message bad_src(nullptr, kNimMessageSize, nullptr);
  EXPECT_EQ(bad_src.pack_incoming_msg(V, &v6, 1, "x"), NIM_MESSAGE_PACK_INV_DATA);

  // A packet that takes the message to the limit: header + address + length + n < 19976.
  std::vector<char> big(19976, 'p');
  // 19927 bytes: the limit less header, IPv4 address and length word, and one more because the
  // total must stay below 19976.
  std::size_t fits = 19976 - 24 - 20 - 4 - 1;
  NIM_message ok(nullptr, kNimMessageSize, nullptr);
  EXPECT_EQ(ok.pack_msg_IPv4(V, &a, static_cast<int>(fits), big.data()), NIM_MESSAGE_OK);
  EXPECT_EQ(ok.wire_size(), 19975u);
  NIM_message too_big(nullptr, kNimMessageSize, nullptr);
  // One byte more brings the total to exactly 19976, which is already too big.
  EXPECT_EQ(too_big.pack_msg_IPv4(V, &a, static_cast<int>(fits + 1), big.data()), NIM_MESSAGE_MESSAGE_TOO_BIG);
  // send() returns the status that packing left behind, so the caller still learns the cause.
  EXPECT_EQ(too_big.send(), NIM_MESSAGE_MESSAGE_TOO_BIG) << "an unusable message is never sent";
}

}  // namespace
