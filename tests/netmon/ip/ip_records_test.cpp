// Small records of the IP module: health answers as adapter states, netmasks, the
// module's ICMP echo and what it reads of received ICMP, and the recognition of a
// watched heartbeat in either byte order.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>

#include "netmon/health/netmon_library.h"
#include "netmon/ip/bcast_address.h"
#include "netmon/ip/icmp_echo.h"
#include "netmon/ip/netmon_answer.h"
#include "proto/hb_module/nim_heartbeat_view.h"
#include "hb_common/util/byte_order.h"

// Calls the IP module's small functions directly on values and buffers built in memory, with no
// socket or adapter. Answers, netmasks and heartbeat matches run through tables, and each failure
// message names the row that broke. The echo test feeds the bytes of the builder back into the
// reader, so the two must agree on the layout. The heartbeat tests share one 76-byte header: kind
// at 8, groups at 28 and 44, instance at 72. A change of those offsets has to be made both in the
// packet lambda and in the hand-written bytes.
TEST(NetmonAnswer, EveryResponseBecomesTheStateThePulsardExpects) {
  struct row {
    netmon_response_t response;
    std::int32_t state;
    bool carries_error;
  } rows[] = {
      {NIM_NETMON_ADAPTER_IS_UP, HA_NIM_ADAPTER_IS_UP, false},
      {NIM_NETMON_ADAPTER_IS_DOWN, HA_NIM_ADAPTER_IF_FLAG_DOWN, false},
      {NIM_NETMON_ADAPTER_NO_TRAFFIC, HA_NIM_ADAPTER_IS_DOWN, false},
      {NIM_NETMON_ADAPTER_IS_MISCONFIGURED, HA_NIM_ADAPTER_IS_MISCONFIGURED, false},
      {NIM_NETMON_INTERNAL_ERROR, HA_NIM_ADAPTER_NETMON_ERROR, true},
      {NIM_NETMON_ADAPTER_UNKNOWN, HA_NIM_ADAPTER_NETMON_ERROR, true},
  };
  for (const row& r : rows) {
    // The same non-zero -3 and 11 go into every row, so a state that comes out with zeros shows
    // they were dropped because of the response.
    netmon_answer a = make_netmon_answer(r.response, -3, 11, "nmAdapterGetStatus");
    nim_adapter_status_t s = adapter_status_of(a);
    EXPECT_EQ(s.state, r.state) << netmon_response_string(r.response);
    if (r.response == NIM_NETMON_ADAPTER_IS_MISCONFIGURED) {
      EXPECT_EQ(s.error_code, 0);
    }
    EXPECT_EQ(s.errno_val, r.carries_error ? 11 : 0) << netmon_response_string(r.response);
  }
  EXPECT_STREQ(adapter_status_of(make_netmon_answer(NIM_NETMON_ADAPTER_UNKNOWN, 0, 0, "")).fct_name,
               "Invalid netmon response: 1");
  EXPECT_STREQ(netmon_response_string(99), "Invalid State");
}

TEST(BroadcastAddress, NetmaskMustBeARunOfOnesFromTheTop) {
  struct row {
    const char* mask;
    bool valid;
  } rows[] = {{"255.255.255.0", true}, {"255.255.255.255", true}, {"255.0.0.0", true}, {"0.0.0.0", true},
              {"255.0.255.0", false},  {"255.255.254.1", false},  {"0.255.255.255", false}};
  for (const row& r : rows) {
    in_addr m{};
    inet_pton(AF_INET, r.mask, &m);
    EXPECT_EQ(is_valid_netmask(m.s_addr), r.valid) << r.mask;
  }
}

TEST(IcmpEcho, RequestLayoutAndReceivedDatagrams) {
  std::vector<char> echo = build_nim_echo(0x1234, 7, "10.0.0.2");
  const std::string text = "THIS IS A NIM ECHO PACKET TO 10.0.0.2";
  // 37 characters of text give 66 bytes: 8 of ICMP header, the text, and 21 more after it.
  ASSERT_EQ(echo.size(), text.size() + 29);
  EXPECT_EQ(echo[0], 8);
  // Reading the text as a C string relies on a zero byte following it inside the buffer.
  EXPECT_EQ(std::string(echo.data() + 8), text);
  // An Internet checksum taken over data that already holds its own checksum comes out as 0.
  EXPECT_EQ(nmInCsum(echo.data(), static_cast<int>(echo.size())), 0) << "the checksum does not verify";

  // An echo reply inside an IP datagram with a 20-byte header.
  std::vector<char> datagram(20, 0);
  // Version 4 and a header length of 5 words, 5 x 4 = 20 bytes, which puts the ICMP type at offset
  // 20.
  datagram[0] = 0x45;
  datagram.insert(datagram.end(), echo.begin(), echo.end());
  // The checksum still belongs to type 8, so the read below succeeds only because read_icmp does
  // not verify it.
  datagram[20] = 0;  // reply
  icmp_view v{};
  ASSERT_TRUE(read_icmp(datagram.data(), static_cast<int>(datagram.size()), v));
  EXPECT_EQ(v.type, 0);
  EXPECT_EQ(v.identifier, 0x1234);
  EXPECT_EQ(v.sequence, 7);
  // Too short for its header, an impossible header length, nothing at all.
  EXPECT_FALSE(read_icmp(datagram.data(), 27, v));
  // A length of 2 words is 8 bytes, below the 20 an IPv4 header needs.
  datagram[0] = 0x42;
  EXPECT_FALSE(read_icmp(datagram.data(), static_cast<int>(datagram.size()), v));
  EXPECT_FALSE(read_icmp(nullptr, 0, v));
  EXPECT_STREQ(icmp_type_name(3), "Unreachable");
  EXPECT_STREQ(icmp_type_name(42), "Other");
}

TEST(HeartbeatRecognition, WatchedGroupAndInstanceInEitherByteOrder) {
  nim_hb_monitor_info_t watched{};
  in_addr g{};
  inet_pton(AF_INET, "10.1.1.9", &g);
  watched.group[0] = g.s_addr;
  watched.group[1] = 0x0800002A;
  watched.machinesInst = 5;
  // The instance word ends at byte 75, so a packet under 76 bytes stays all zeros instead of being
  // written past its end.
  auto packet = [&](ByteOrder o, std::int32_t kind, std::uint32_t number, std::uint32_t inst, std::size_t len = 76) {
    std::vector<char> p(len, 0);
    if (len >= 76) {
      store_u32(p.data() + 8, static_cast<std::uint32_t>(kind), o);
      // Address words are copied as they are in both orders; only kind, number and instance follow
      // the sender's byte order.
      std::memcpy(p.data() + 28, &g.s_addr, 4);
      store_u32(p.data() + 32, number, o);
      std::memcpy(p.data() + 44, &g.s_addr, 4);
      store_u32(p.data() + 48, number, o);
      store_u32(p.data() + 72, inst, o);
    }
    return p;
  };
  const ByteOrder other = other_order(kHostOrder);
  struct row {
    const char* what;
    std::vector<char> p;
    bool heartbeat;
  } rows[] = {
      {"host order", packet(kHostOrder, 10, 0x0800002A, 5), true},
      {"other byte order", packet(other, 10, 0x0800002A, 5), true},
      {"another kind", packet(kHostOrder, 11, 0x0800002A, 5), false},
      {"another group", packet(kHostOrder, 10, 0x0800002B, 5), false},
      {"another instance", packet(kHostOrder, 10, 0x0800002A, 6), false},
      {"shorter than the header", packet(kHostOrder, 10, 0x0800002A, 5, 75), false},
  };
  for (const row& r : rows)
    EXPECT_EQ(is_monitored_heartbeat(r.p.data(), static_cast<int>(r.p.size()), watched), r.heartbeat) << r.what;
}

// A heartbeat from a big-endian node, written out by hand as it comes off the wire:
// kind 10 most significant byte first, the groups' address words in network order
// and their numbers and the configuration instance most significant byte first.
TEST(HeartbeatRecognition, HandWrittenBigEndianHeartbeatReadsFieldByField) {
  // The rows add up to the offsets read: from_group starts at 8 + 4 + 4 + 4 + 8 = 28, to_group at
  // 28 + 8 + 8 = 44, machinesInst at 72.
  const unsigned char bytes[76] = {
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // Treceive: unsigned
      0x00, 0x00, 0x00, 0x0A,                          // kind: HEART_BEAT
      0x00, 0x00, 0x00, 0x00,                          // len
      0x00, 0x01, 0x00, 0x0E,                          // version 1.14
      0x0A, 0x01, 0x01, 0x03, 0x08, 0x00, 0x00, 0x21,  // from_id
      0x0A, 0x01, 0x01, 0x09, 0x08, 0x00, 0x00, 0x2A,  // from_group 10.1.1.9:0x0800002A
      0x0A, 0x01, 0x01, 0x02, 0x08, 0x00, 0x00, 0x22,  // to_id
      0x0A, 0x01, 0x01, 0x09, 0x08, 0x00, 0x00, 0x2A,  // to_group
      0x0A, 0x01, 0x01, 0x03,                          // requestor
      0x65, 0x8C, 0x2F, 0x3A,                          // build time
      0x00, 0x00, 0x00, 0x00,                          // status: stable
      0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00,  // machinesId, fromOffset
      0x00, 0x00, 0x00, 0x05,                          // machinesInst
  };
  const char* p = reinterpret_cast<const char*>(bytes);
  daemon_heartbeat_fields f{};
  ASSERT_TRUE(read_heartbeat_fields(p, sizeof bytes, f));
  // Holds on a little-endian host, where the kind bytes 00 00 00 0A load as 0x0A000000 rather than
  // 10.
  EXPECT_TRUE(f.foreign_order);
  in_addr g{};
  inet_pton(AF_INET, "10.1.1.9", &g);
  EXPECT_EQ(f.from_group[0], g.s_addr) << "the address word is kept as it came";
  EXPECT_EQ(f.from_group[1], 0x0800002Au);
  EXPECT_EQ(f.to_group[0], g.s_addr);
  EXPECT_EQ(f.to_group[1], 0x0800002Au);
  EXPECT_EQ(f.machinesInst, 5u);
  nim_hb_monitor_info_t watched{};
  watched.group[0] = g.s_addr;
  watched.group[1] = 0x0800002A;
  watched.machinesInst = 5;
  EXPECT_TRUE(is_monitored_heartbeat(p, sizeof bytes, watched));
  // Bytes 00 00 00 05 loaded raw on a little-endian host give this value, so a comparison without
  // conversion would match. The group still matches, which leaves the instance alone to refuse the
  // packet.
  watched.machinesInst = 0x05000000;  // the instance word left unconverted
  EXPECT_FALSE(is_monitored_heartbeat(p, sizeof bytes, watched));
}
