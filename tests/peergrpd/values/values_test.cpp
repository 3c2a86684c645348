// Guards the bounded byte strings clients hand to the daemon: where each kind
// cuts over-long input, what empty input becomes, byte-wise equality (NULs
// included), the counted flat form and the hexadecimal trace form.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "peergrpd/runtime/trace_stream.h"
#include "peergrpd/values/integer_count.h"
#include "peergrpd/values/member_name.h"
#include "peergrpd/values/provider_message.h"
#include "peergrpd/values/state_value.h"
#include "runtime_test_support.h"

namespace {

std::string Bytes(const STSuppNames& v) {
  return v.GetSize() ? std::string(v.Bytes(), v.GetSize()) : std::string();
}

TEST(MemberName, CutsAtNulAndThirtyTwoBytesAndDefaultsToNoName) {
  char field[32] = {'a', 'b', 'c'};
  EXPECT_EQ(Bytes(SMemberName(field, 32)), "abc");
  std::string full(32, 'x');
  EXPECT_EQ(SMemberName(full.data(), 32).GetSize(), 32u);
  std::string longer(40, 'y');
  EXPECT_EQ(SMemberName(longer.data(), 40).GetSize(), 32u);  // the length form cuts
  EXPECT_EQ(SMemberName(longer.c_str()).GetSize(), 40u);     // the C-string form does not
  char zeros[32] = {};
  SMemberName none(zeros, 32);
  EXPECT_EQ(Bytes(none), "noNameGiven");
  EXPECT_TRUE(none.IsNull());
  EXPECT_TRUE(SMemberName(nullptr, 5).IsNull());
  EXPECT_TRUE(SMemberName("noNameGiven").IsNull());  // a client may pick the text itself
  EXPECT_FALSE(SMemberName("abc").IsNull());
}

TEST(StateValue, PrimordialEmptyAndCutRules) {
  SStateValue fromZero("xyz", 0);
  EXPECT_EQ(fromZero.GetSize(), 4u);
  EXPECT_TRUE(fromZero.IsPrimordial());
  std::string big(300, 's');
  EXPECT_EQ(SStateValue(big.data(), 300).GetSize(), 256u);
  EXPECT_EQ(SStateValue(big.c_str()).GetSize(), 256u);
  EXPECT_EQ(SStateValue(nullptr, 5).GetSize(), 0u);  // no bytes but a length: empty
  EXPECT_TRUE(SStateValue().IsPrimordial());
  EXPECT_TRUE(SStateValue(static_cast<const char*>(nullptr)).IsPrimordial());

  SStateValue empty(nullptr, 5);
  SStateValue copied(empty);  // copying an empty value gives the primordial one
  EXPECT_TRUE(copied.IsPrimordial());
  SStateValue assigned("abc", 3);
  assigned = empty;  // assigning it gives an empty one
  EXPECT_EQ(assigned.GetSize(), 0u);

  // The base assignment keeps every byte, not cut to 256.
  STSuppNames raw(big.data(), 300);
  SStateValue fromBase;
  fromBase = raw;
  EXPECT_EQ(fromBase.GetSize(), 300u);
}

TEST(ProviderMessage, CutsAtTwoKilobytesAndFlattensItsCount) {
  std::string big(5000, 'm');
  EXPECT_EQ(SProviderMessage(big.data(), 5000).GetSize(), 2048u);
  SProviderMessage none(static_cast<const char*>(nullptr));
  EXPECT_EQ(none.GetSize(), 0u);
  unsigned char buf[16];
  std::memset(buf, 0xAA, sizeof buf);
  auto* end = static_cast<unsigned char*>(none.Flatten(4, buf));
  EXPECT_EQ(end, buf + 4);
  std::uint32_t count;
  std::memcpy(&count, buf, 4);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(buf[4], 0xAA);
}

TEST(CountedValues, FlattenEqualityAndNuls) {
  STSuppNames abc("abc", 3);
  unsigned char buf[16] = {};
  auto* end = static_cast<unsigned char*>(abc.Flatten(4, buf));
  EXPECT_EQ(end, buf + 7);
  std::uint32_t count;
  std::memcpy(&count, buf, 4);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(std::memcmp(buf + 4, "abc", 3), 0);

  EXPECT_TRUE(STSuppNames("abc") == STSuppNames("abcd", 3));
  EXPECT_FALSE(STSuppNames("abc") == STSuppNames("abc\0", 4));  // one more byte differs
  const char withNul[] = {'a', 0, 'b'};
  STSuppNames a(withNul, 3), b(withNul, 3);
  EXPECT_TRUE(a == b);
  EXPECT_EQ(a.GetSize(), 3u);

  // Widths 1 and 2 write only the low bytes of the count.
  unsigned char w[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(StoreIntegerCount(1, 0x1234, w), w + 1);
  EXPECT_EQ(w[0], 0x34);
  EXPECT_EQ(w[1], 0xEE);
  EXPECT_EQ(StoreIntegerCount(3, 7, w), w);  // no such width: nothing written
}

TEST(CountedValues, HexadecimalTraceGroupsFourBytes) {
  rt_test::LogDir logs;
  _traceStream.SetGlobalTraceLevel(TraceLevel(0xFFFF & ~TRACE_BLOCK));
  const char bytes[] = {0x41, 0x42, 0x43, 0x00, 0x7f};
  STSuppNames v(bytes, 5);
  GS_TRACE(TRACE_FYI) << "value";
  v.WriteValue(_traceStream);
  std::string log = logs.ShortText();
  EXPECT_NE(log.find("0x41424300 0x7f "), std::string::npos) << log;
  EXPECT_NE(log.find("ABC.."), std::string::npos) << log;
}

}  // namespace
