// Guards the daemon and the modules against malformed module-protocol messages: each
// case below is refused with its status, no handler runs, nothing is allocated for
// counts the body cannot hold, and texts reach handlers terminated.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "nim_recorder.h"
#include "proto/hb_module/nim_message.h"
#include "hb_common/util/counted_alloc.h"
#include "tests/support/wire_bytes.h"

namespace {

// A little-endian message with the given type and body, its size field as given
// (or the body's size).
std::vector<std::uint8_t> message(std::int32_t type, const Wire& body, long size = -2) {
  Wire w(false);
  // -2 is the marker for "use the real body size", so it cannot itself be announced as a size;
  // other negatives such as -4 go out unchanged as their 32-bit pattern. The fields add up to 4 +
  // 4 + 2 + 2 + 12 = 24 header bytes.
  w.u32(static_cast<std::uint32_t>(size == -2 ? static_cast<long>(body.size()) : size)).i32(type).u16(1).u16(1).zeros(12);
  w.raw(body.b);
  return w.b;
}

// Takes a function so that a body can be written inline in the case table, in the same
// little-endian order as the header.
Wire body(std::function<void(Wire&)> f) {
  Wire w(false);
  f(w);
  return w;
}

// Writes 20 bytes: address type 1, length 16, then a 16-byte socket address made of family 2, port
// 0, the IP address and eight zeros. The malformed address rows depart from this form in one field
// or are cut short.
void ip(Wire& w, const char* a) { w.u16(1).u16(16).u16(2).port(0).ip(a).zeros(8); }

// One table row. Refusal can come at either of two stages, and the two statuses tell which one is
// expected.
struct Case {
  const char* what;
  std::vector<std::uint8_t> bytes;
  nim_message_stat_t read_status;    // from load()
  // Rows refused by load() hold NIM_MESSAGE_OK here as a filler that is not compared.
  nim_message_stat_t handle_status;  // from handle_incoming_message(), when load succeeded
};

// Apart from its one defect, each row is meant to be well formed up to that point, so the status
// identifies the check that refused it. A new row should keep to this, or an earlier check may
// answer for it.
std::vector<Case> cases() {
  Wire empty(false);
  return {
      {"negative size", message(HA_NIM_EXIT, empty, -4), NIM_MESSAGE_RECEIVE_INV_DATA, NIM_MESSAGE_OK},
      {"size beyond the maximum (19953 body bytes)", message(HA_NIM_EXIT, empty, 19953), NIM_MESSAGE_MESSAGE_TOO_BIG,
       NIM_MESSAGE_OK},
      {"size announcing more than arrived", message(HA_NIM_SEND_MSG, empty, 40), NIM_MESSAGE_EOF, NIM_MESSAGE_OK},
      {"type 0", message(0, empty), NIM_MESSAGE_OK, NIM_MESSAGE_INV_MESSAGE},
      {"type 13, between the two ranges", message(13, empty), NIM_MESSAGE_OK, NIM_MESSAGE_INV_MESSAGE},
      {"HA_NIM_HB_VERIFIED without its packet", message(HA_NIM_HB_VERIFIED, empty), NIM_MESSAGE_OK,
       NIM_MESSAGE_UNPACK_NO_MORE_DATA},
      {"HA_NIM_INFO is never accepted", message(HA_NIM_INFO, empty), NIM_MESSAGE_OK, NIM_MESSAGE_INV_MESSAGE},
      {"type far out of range", message(0x7FFF0000, empty), NIM_MESSAGE_OK, NIM_MESSAGE_INV_MESSAGE},
      {"IPv4 address with addrlen 15", message(HA_NIM_CLOSE, body([](Wire& w) { w.u16(1).u16(15).zeros(15); })),
       NIM_MESSAGE_OK, NIM_MESSAGE_UNPACK_INV_ADDR},
      {"IPv6 address type", message(HA_NIM_CLOSE, body([](Wire& w) { w.u16(2).u16(28).zeros(28); })), NIM_MESSAGE_OK,
       NIM_MESSAGE_UNPACK_INV_ADDR},
      {"device address with addrlen 97", message(HA_NIM_CLOSE, body([](Wire& w) { w.u16(3).u16(97).zeros(97); })),
       NIM_MESSAGE_OK, NIM_MESSAGE_UNPACK_INV_ADDR},
      {"unknown address type", message(HA_NIM_STOP_HB, body([](Wire& w) { w.u16(9).u16(4).zeros(4); })),
       NIM_MESSAGE_OK, NIM_MESSAGE_UNPACK_INV_ADDR},
      {"address head cut short", message(HA_NIM_CLOSE, body([](Wire& w) { w.u16(1); })), NIM_MESSAGE_OK,
       NIM_MESSAGE_UNPACK_NO_MORE_DATA},
      {"IPv4 address cut short", message(HA_NIM_CLOSE, body([](Wire& w) { w.u16(1).u16(16).zeros(10); })),
       NIM_MESSAGE_OK, NIM_MESSAGE_UNPACK_NO_MORE_DATA},
      {"adapter status cut short", message(HA_NIM_ADAPTER_STATUS, body([](Wire& w) { w.zeros(75); })),
       NIM_MESSAGE_OK, NIM_MESSAGE_UNPACK_NO_MORE_DATA},
      {"open with a negative count",
       message(HA_NIM_OPEN, body([](Wire& w) {
                 ip(w, "10.0.0.1");
                 w.i32(-1);
               })),
       NIM_MESSAGE_OK, NIM_MESSAGE_PACK_INV_DATA},
      {"open with a count the body cannot hold",
       message(HA_NIM_OPEN, body([](Wire& w) {
                 // The 40 bytes that follow have room for two 20-byte addresses, far fewer than
                 // announced. The count has to be compared with the remaining bytes before it is
                 // used to size an allocation.
                 ip(w, "10.0.0.1");
                 w.i32(0x7FFFFFFF).zeros(40);
               })),
       NIM_MESSAGE_OK, NIM_MESSAGE_UNPACK_NO_MORE_DATA},
      {"open whose second array has a bad address",
       message(HA_NIM_OPEN, body([](Wire& w) {
                 // The first array is valid on purpose: its block may already exist when the
                 // second array fails, so this row also exercises the release of partly unpacked
                 // data.
                 ip(w, "10.0.0.1");
                 w.i32(1);
                 ip(w, "10.0.0.2");
                 w.i32(1).u16(2).u16(16).zeros(16).zeros(52);
               })),
       NIM_MESSAGE_OK, NIM_MESSAGE_UNPACK_INV_ADDR},
      {"open without its open data",
       message(HA_NIM_OPEN, body([](Wire& w) {
                 // Both counts are zero, which is allowed, so unpacking gets as far as the open
                 // data. That is 51 bytes long, one less than the row above carries.
                 ip(w, "10.0.0.1");
                 w.i32(0).i32(0).zeros(51);
               })),
       NIM_MESSAGE_OK, NIM_MESSAGE_UNPACK_NO_MORE_DATA},
      {"packet with a negative length",
       message(HA_NIM_INCOMING_MSG, body([](Wire& w) {
                 ip(w, "10.0.0.4");
                 w.i32(-5);
               })),
       NIM_MESSAGE_OK, NIM_MESSAGE_PACK_INV_DATA},
      {"packet longer than the body",
       message(HA_NIM_INCOMING_MSG, body([](Wire& w) {
                 ip(w, "10.0.0.4");
                 w.i32(1000).zeros(10);
               })),
       NIM_MESSAGE_OK, NIM_MESSAGE_UNPACK_NO_MORE_DATA},
      {"heartbeat order without its interval",
       message(HA_NIM_START_HB, body([](Wire& w) {
                 // The two-byte packet is complete, and the three bytes left are too few for the
                 // interval after it.
                 ip(w, "10.0.0.4");
                 w.i32(2).text("hb", 2).zeros(3);
               })),
       NIM_MESSAGE_OK, NIM_MESSAGE_UNPACK_NO_MORE_DATA},
  };
}

TEST(NimMalformed, RefusedWithTheirStatusAndNoHandlerRuns) {
  for (const Case& c : cases()) {
    // The block counter is sampled before the inner scope and compared after it, when the message
    // and the recorder are destroyed. Any difference is a block that the refused message left
    // allocated.
    long before = memchunks.load();
    {
      Recorder rec;
      // No connection is needed, since load() takes its bytes from memory.
      NIM_message m(nullptr, kNimMessageSize, &rec);
      nim_msg_type_t t;
      nim_msg_version_t v;
      nim_message_stat_t s = m.load(c.bytes.data(), c.bytes.size(), t, v);
      EXPECT_EQ(s, c.read_status) << c.what << ": got " << nim_message_stat_name(s);
      if (s == NIM_MESSAGE_OK) {
        s = m.handle_incoming_message();
        EXPECT_EQ(s, c.handle_status) << c.what << ": got " << nim_message_stat_name(s);
      } else {
        // Calling the handler step after a failed load must repeat the load status instead of
        // unpacking what is there.
        EXPECT_EQ(m.handle_incoming_message(), s) << c.what << ": the status sticks";
      }
      // at(0) would throw on an empty list, but gtest evaluates the streamed text only when the
      // expectation fails, and then there is an entry.
      EXPECT_TRUE(rec.calls.empty()) << c.what << ": a refused message reached " << rec.calls.at(0);
    }
    EXPECT_EQ(memchunks.load(), before) << c.what << ": blocks of a refused message must be released";
  }
}

TEST(NimMalformed, LargestAcceptedSizeIsRead) {
  Wire w(false);
  // 19952 body bytes plus the 24-byte header make 19976. The table above refuses 19953, so the two
  // tests pin the limit from both sides.
  w.zeros(19952);
  auto bytes = message(HA_NIM_EXIT, w);
  NIM_message m(nullptr, kNimMessageSize, nullptr);
  nim_msg_type_t t;
  nim_msg_version_t v;
  EXPECT_EQ(m.load(bytes.data(), bytes.size(), t, v), NIM_MESSAGE_OK) << "19976 bytes in all are still accepted";
}

TEST(NimMalformed, UnterminatedTextsReachHandlersTerminated) {
  Recorder rec;
  Wire b(false);
  // State and errno come first, then the 64 name bytes and the code: 4 + 4 + 64 + 4 = 76 bytes.
  // The cut-short row in the table has 75.
  b.i32(1).i32(0);
  b.raw(std::vector<std::uint8_t>(64, 'F'));  // fct_name without a NUL
  b.i32(0);
  auto bytes = message(HA_NIM_ADAPTER_STATUS, b);
  NIM_message m(nullptr, kNimMessageSize, &rec);
  nim_msg_type_t t;
  nim_msg_version_t v;
  ASSERT_EQ(m.load(bytes.data(), bytes.size(), t, v), NIM_MESSAGE_OK);
  ASSERT_EQ(m.handle_incoming_message(), NIM_MESSAGE_OK);
  // Of the 64 name bytes 63 survive, because the last one gives way to the terminator.
  EXPECT_EQ(rec.calls.at(0), "adapter_status 1.1 state=1 errno=0 fct=" + std::string(63, 'F') + " code=0");

  Recorder rec2;
  Wire d(false);
  // 96 is the longest device address accepted, as the table refuses 97. The name comes back with
  // 95 characters, its last byte again replaced by the terminator.
  d.u16(3).u16(96).raw(std::vector<std::uint8_t>(96, 'n'));  // device name filling all 96 bytes
  auto dev = message(HA_NIM_CLOSE, d);
  NIM_message m2(nullptr, kNimMessageSize, &rec2);
  ASSERT_EQ(m2.load(dev.data(), dev.size(), t, v), NIM_MESSAGE_OK);
  ASSERT_EQ(m2.handle_incoming_message(), NIM_MESSAGE_OK);
  EXPECT_EQ(rec2.calls.at(0), "close 1.1 dev(" + std::string(95, 'n') + ")");
}

TEST(NimMalformed, TrailingBytesAfterTheFieldsAreIgnored) {
  Recorder rec;
  Wire b(false);
  // This command is delivered without any fields, so all twelve body bytes are surplus. They must
  // neither cause a refusal nor change what the handler gets.
  b.u32(250).zeros(8);
  auto bytes = message(HA_NIM_ARE_YOU_ALIVE, b);
  NIM_message m(nullptr, kNimMessageSize, &rec);
  nim_msg_type_t t;
  nim_msg_version_t v;
  ASSERT_EQ(m.load(bytes.data(), bytes.size(), t, v), NIM_MESSAGE_OK);
  EXPECT_EQ(m.handle_incoming_message(), NIM_MESSAGE_OK);
  EXPECT_EQ(rec.calls.at(0), "are_you_alive 1.1");
}

}  // namespace
