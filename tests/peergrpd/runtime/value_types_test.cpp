// Guards the daemon's small value types: sequence-number wrap-around order and
// arithmetic (with Nil), node and group ids, their byte order on the wire, and
// the owned string.
#include <gtest/gtest.h>

#include <cstring>

#include "peergrpd/runtime/group_id.h"
#include "peergrpd/runtime/gs_local_var.h"
#include "peergrpd/runtime/gs_string.h"
#include "peergrpd/runtime/id_wire_codec.h"
#include "peergrpd/runtime/node_id.h"
#include "peergrpd/runtime/sequence_num.h"
#include "runtime_test_support.h"

namespace {
// kNil stands for absent rather than for a place on the ring: the numbers in use run from 0 to
// 0xFFFE, which makes 65535 of them.
constexpr std::uint16_t kNil = SequenceNum::NaN;

struct OrderCase {
  std::uint16_t a, b;
  bool greater;  // a > b
};

// The rule behind the rows is that a > b holds when (a - b) modulo 65535 lies in 1..0x7FFF. For
// {0, 0x8000} the difference is -32768, which wraps to 32767 and is still ahead; for {0x8000, 0}
// it is 32768, one too far. Rows with Nil are outside this arithmetic.
TEST(SequenceNumOrder, WrapAroundTable) {
  const OrderCase cases[] = {
      {0, 0xFFFE, true},      // 0 follows the last number
      {0x7FFF, 0, true},      // half the ring ahead is still ahead
      {0x8000, 0, false},     // one more is behind
      {0, 0x8000, true},
      {5, kNil, true},        // every number is above Nil
      {kNil, 5, false},
      {kNil, kNil, false},
      {100, 99, true},
      {99, 100, false},
      {0xFFFE, 0x7FFF, true},
  };
  // Each row is checked as a > b and again as b < a, so the two operators can't drift apart.
  for (const auto& c : cases) {
    SequenceNum a(c.a), b(c.b);
    EXPECT_EQ(a > b, c.greater) << c.a << " > " << c.b;
    EXPECT_EQ(b < a, c.greater) << c.b << " < " << c.a;
  }
  // A default-constructed number is Nil. Nil equals itself, so <= and >= hold between two Nils
  // although > does not.
  SequenceNum nil;
  EXPECT_TRUE(nil == SequenceNum(kNil));
  EXPECT_TRUE(nil <= nil);
  EXPECT_TRUE(nil >= nil);
  EXPECT_TRUE(SequenceNum(5) >= nil);
}

// Two distinct numbers lie d apart one way and 65535 - d the other. These add up to an odd number,
// so exactly one of them is at most 0x7FFF and exactly one comparison is true.
TEST(SequenceNumOrder, ExactlyOneOfTwoDistinctNumbersIsGreater) {
  // 65535 is odd, so the ring never has a tie; check around the whole ring.
  for (unsigned b = 0; b < 0xFFFF; b += 4099) {
    // The sampled distances step from 32640 to 32897 and so pass over the edge at 0x7FFF; the
    // exact edge is pinned by the rows of WrapAroundTable.
    for (unsigned d = 1; d < 0xFFFF; d += 257) {
      SequenceNum x(static_cast<std::uint16_t>(b));
      // The sum is reduced by 0xFFFF, not 0x10000, which keeps y within 0..0xFFFE. With b = 61485
      // and d = 5141 the sum 66626 becomes 1091.
      SequenceNum y(static_cast<std::uint16_t>((b + d) % 0xFFFF));
      ASSERT_NE(x > y, y > x) << b << " vs " << (b + d) % 0xFFFF;
      ASSERT_EQ(y > x, d <= 0x7FFF) << "distance " << d;
    }
  }
}

TEST(SequenceNumArithmetic, WrapsModuloTheRing) {
  SequenceNum s(0xFFFE);
  ++s;
  EXPECT_EQ(s.GetValue(), 0) << "++ on 0xFFFE must give 0, never Nil";
  SequenceNum z(0);
  --z;
  EXPECT_EQ(z.GetValue(), 0xFFFE);
  // Worked modulo 65535: 65534 + 2 = 65536 gives 1, and 1 - 3 = -2 gives 65533, which is 0xFFFD.
  EXPECT_EQ((SequenceNum(0xFFFE) + 2).GetValue(), 1);
  EXPECT_EQ((SequenceNum(1) - 3).GetValue(), 0xFFFD);
  EXPECT_EQ((SequenceNum(10) - SequenceNum(4)).GetValue(), 6);
  // An operand of 0xFFFF is one full turn of the ring, so adding or subtracting it leaves the
  // number as it was.
  EXPECT_EQ((SequenceNum(3) - static_cast<std::uint16_t>(0xFFFF)).GetValue(), 3);
  EXPECT_EQ((SequenceNum(0) + static_cast<std::uint16_t>(0xFFFF)).GetValue(), 0);
}

// Arithmetic on Nil must not produce a usable number; each of the four operators leaves it absent
// and reports the attempt in the log. The log directory is set up before the first operation so
// that the lines can be read back afterwards.
TEST(SequenceNumArithmetic, NilStaysNilAndWritesAnErrorLine) {
  rt_test::LogDir logs;
  SequenceNum nil;
  ++nil;
  EXPECT_TRUE(nil.isAbsent());
  --nil;
  EXPECT_TRUE(nil.isAbsent());
  EXPECT_TRUE((nil + 1).isAbsent());
  EXPECT_TRUE((nil - 1).isAbsent());
  std::string text = logs.ShortText();
  for (const char* msg : {"SequenceNum::operator++: Incrementing Nil not allowed",
                          "SequenceNum::operator--: Decrementing Nil not allowed",
                          "SequenceNum::operator+: Adding to Nil not allowed",
                          "SequenceNum::operator-: Subtracting from Nil not allowed"}) {
    EXPECT_NE(text.find(msg), std::string::npos) << "log lacks: " << msg << "\n" << text;
  }
  EXPECT_NE(text.find(" TRACE_ERROR : in main: SequenceNum::operator++"), std::string::npos)
      << "the error line must be at error level:\n" << text;
}

// The accepted differences run from 20001 to 39999, both ends included: 25001 - 5000 = 20001 is
// the first that passes, and 45000 - 5000 = 40000 is the first that is too large.
TEST(SequenceNumMagic, DifferenceIsNotTakenModulo) {
  EXPECT_TRUE(SequenceNum(30000).magicValue(SequenceNum(5000)));
  EXPECT_FALSE(SequenceNum(25000).magicValue(SequenceNum(5000)));  // exactly 20000
  EXPECT_TRUE(SequenceNum(25001).magicValue(SequenceNum(5000)));
  EXPECT_TRUE(SequenceNum(44999).magicValue(SequenceNum(5000)));  // 39999 is the last
  EXPECT_FALSE(SequenceNum(45000).magicValue(SequenceNum(5000)));
  EXPECT_FALSE(SequenceNum(5000).magicValue(SequenceNum(30000)));  // negative
}

TEST(SequenceNumText, ShowNameAndStreams) {
  EXPECT_STREQ(SequenceNum().ShowName().getText(), "Nil");
  EXPECT_STREQ(SequenceNum(42).ShowName().getText(), "42");
}

TEST(NodeIdTest, EqualityAndText) {
  // A node id built from a number alone has a Nil incarnation. Incarnation 0 is a real number, so
  // it must not compare equal to that.
  EXPECT_TRUE(NodeId(3) == NodeId(3, SequenceNum()));
  EXPECT_FALSE(NodeId(3, SequenceNum(0)) == NodeId(3));
  EXPECT_TRUE(NodeId() == NodeId());
  EXPECT_STREQ(NodeId().ShowName().getText(), "65535.Nil");
  EXPECT_STREQ(NodeId(7, SequenceNum(12)).ShowName().getText(), "7.12");
  NodeId n(9, SequenceNum(1));
  // makeNull must reset both the number and the incarnation, or the result would differ from a
  // default-constructed id.
  n.makeNull();
  EXPECT_TRUE(n == NodeId());
  GroupId g;
  EXPECT_TRUE(g.IsNotSet());
  EXPECT_TRUE(g.GetIncarnation().isAbsent());
  // Group number 0 with a real incarnation counts as set, so zero can't be used as a marker for an
  // unset group.
  EXPECT_FALSE(GroupId(0, SequenceNum(1)).IsNotSet());
  EXPECT_NE(GroupId(1, SequenceNum(1)), GroupId(1, SequenceNum(2)));
}

TEST(IdByteOrder, DecodeEndianSwapsAndIsItsOwnInverse) {
  // The two bytes of each field differ, so a swap that was left out would show. Each 16-bit field
  // is swapped within itself: 0x0102 becomes 0x0201, and the number and incarnation keep their
  // places.
  NodeId n(0x0102, SequenceNum(0x0304));
  decodeEndian_NodeId(&n);
  EXPECT_EQ(n.nodeNum, 0x0201);
  EXPECT_EQ(n.nodeIncarnation.GetValue(), 0x0403);
  decodeEndian_NodeId(&n);
  EXPECT_EQ(n, NodeId(0x0102, SequenceNum(0x0304)));
  GroupId g(0x00FF, SequenceNum(0x1234));
  decodeEndian_GroupId(&g);
  EXPECT_EQ(g.groupNum, 0xFF00);
  EXPECT_EQ(g.groupIncarnation.GetValue(), 0x3412);
  SequenceNum s(0xABCD);
  decodeEndian_SequenceNum(&s);
  EXPECT_EQ(s.GetValue(), 0xCDAB);
}

TEST(IdWireCodec, FieldsInTheSendersOrder) {
  // One expected array serves all three codecs. Node and group ids share a layout, the number
  // first and then the incarnation, and a lone sequence number of 0x0102 must match the first
  // bytes of the same array.
  struct Case {
    ByteOrder order;
    std::uint8_t node[4];
  };
  const Case cases[] = {
      {ByteOrder::kBig, {0x01, 0x02, 0x03, 0x04}},
      {ByteOrder::kLittle, {0x02, 0x01, 0x04, 0x03}},
  };
  for (const auto& c : cases) {
    std::uint8_t buf[kNodeIdWireSize];
    encodeNodeId(NodeId(0x0102, SequenceNum(0x0304)), buf, c.order);
    EXPECT_EQ(std::memcmp(buf, c.node, sizeof buf), 0);
    EXPECT_EQ(decodeNodeId(buf, c.order), NodeId(0x0102, SequenceNum(0x0304)));
    std::uint8_t g[kGroupIdWireSize];
    encodeGroupId(GroupId(0x0102, SequenceNum(0x0304)), g, c.order);
    EXPECT_EQ(std::memcmp(g, c.node, sizeof g), 0);
    EXPECT_EQ(decodeGroupId(g, c.order), GroupId(0x0102, SequenceNum(0x0304)));
    std::uint8_t s[kSequenceNumWireSize];
    encodeSequenceNum(SequenceNum(0x0102), s, c.order);
    EXPECT_EQ(std::memcmp(s, c.node, sizeof s), 0);
  }
  // A message from a node of the other order, read as if it were ours and then
  // converted, reads the same as decoding it in its own order.
  ByteOrder other = kHostByteOrder == ByteOrder::kBig ? ByteOrder::kLittle : ByteOrder::kBig;
  std::uint8_t wire[kNodeIdWireSize];
  // 513 is 0x0201, so reading it in the wrong order gives 0x0102, or 258; 77 likewise turns into
  // 0x4D00. Swapping each field then restores both.
  encodeNodeId(NodeId(513, SequenceNum(77)), wire, other);
  NodeId asIfOurs = decodeNodeId(wire, kHostByteOrder);
  decodeEndian_NodeId(&asIfOurs);
  EXPECT_EQ(asIfOurs, NodeId(513, SequenceNum(77)));
  std::uint8_t nil[kSequenceNumWireSize];
  encodeSequenceNum(SequenceNum(), nil, other);
  EXPECT_TRUE(decodeSequenceNum(nil, other).isAbsent()) << "Nil must survive the trip";
}

TEST(StringTest, ConstructionJoinAndAssignment) {
  // The cast selects the text constructor, as String also has one taking a count of blanks. Null
  // text gives an empty string whose getText() can still be read.
  String none(static_cast<const char*>(nullptr));
  EXPECT_EQ(none.getLength(), 0);
  EXPECT_STREQ(none.getText(), "");
  String blanks(3);
  EXPECT_STREQ(blanks.getText(), "   ");
  String joined = String("ab") + "cd";
  EXPECT_EQ(joined.getLength(), 4);
  EXPECT_STREQ(joined.getText(), "abcd");
  EXPECT_STREQ((String("x") + static_cast<const char*>(nullptr)).getText(), "x");
  String prefix("hello world", 5);
  EXPECT_STREQ(prefix.getText(), "hello");
  String shortSource("hi", 10);  // a shorter text stops at its end
  EXPECT_EQ(shortSource.getLength(), 2);
  String self("keep");
  // Going through the alias makes this a self-assignment. An operator= that released its buffer
  // before copying would lose the text here.
  const String& alias = self;
  self = alias;
  EXPECT_STREQ(self.getText(), "keep");
  self = static_cast<const char*>(nullptr);
  EXPECT_STREQ(self.getText(), "");
  EXPECT_TRUE(String("a") == String("a"));
  EXPECT_TRUE(String("a") != String("ab"));
  EXPECT_EQ(String::kNullString.getLength(), 0);
}

TEST(GSLocalVarTest, AllocateReplacesAndDeallocateEmpties) {
  GSLocalVar<unsigned short> nodes(4);
  EXPECT_EQ(nodes.size(), 4u);
  for (int i = 0; i < 4; ++i) nodes[i] = static_cast<unsigned short>(i * 10);
  EXPECT_EQ(static_cast<unsigned short*>(nodes)[3], 30);
  // allocate on a variable that already holds elements replaces the array, so the size becomes 2
  // rather than 6.
  nodes.allocate(2);
  EXPECT_EQ(nodes.size(), 2u);
  nodes.deallocate();
  EXPECT_EQ(nodes.size(), 0u);
  EXPECT_EQ(static_cast<unsigned short*>(nodes), nullptr);
  // A size of zero leaves the pointer null, the same state that deallocate() produces.
  GSLocalVar<int> empty(0);
  EXPECT_EQ(static_cast<int*>(empty), nullptr);
}
}  // namespace
