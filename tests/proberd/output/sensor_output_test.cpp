// Guards how a sensor command's output becomes values: the nine names with
// their quoting and number rules, the whole text taken as String whenever
// anything breaks the format (and only then), and the bounds of 31-character
// names and numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "proberd/output/sensor_output.h"

namespace {

using prober::OutputFault;
using prober::parse_sensor_output;
using prober::SensorOutput;

// A refused text fails the calling test here but does not stop it, so the checks that follow run
// on whatever values o then holds.
SensorOutput ok(const std::string& text) {
  SensorOutput o;
  EXPECT_EQ(parse_sensor_output(text, &o), OutputFault::kOk) << text;
  return o;
}

TEST(SensorOutput, ItemsOfEveryKind) {
  SensorOutput o = ok("Int32=42\nFloat64=2.5\n");
  EXPECT_EQ(o.int32, 42);
  EXPECT_EQ(o.float64, 2.5);
  EXPECT_FALSE(o.string.has_value()) << "String is left alone";

  // The prefix picks the base: 0x10 is 16, and the leading zero makes 010 octal, which is 8.
  // Blanks around the equals sign are skipped, and a tab parts two items as a space does.
  o = ok("  Int32 = 0x10\tUint32=010 Int64=-9000000000 Uint64=0xFFFFFFFFFFFFFFFF Float32=1.5");
  EXPECT_EQ(o.int32, 16);
  EXPECT_EQ(o.uint32, 8u);
  EXPECT_EQ(o.int64, -9000000000LL);
  EXPECT_EQ(o.uint64, 0xFFFFFFFFFFFFFFFFull);
  EXPECT_EQ(o.float32, 1.5f);

  o = ok("Quantum");
  EXPECT_TRUE(o.quantum);
  o = ok("Int32=1 Int32=2");
  EXPECT_EQ(o.int32, 2) << "a repeated name keeps its last value";
}

TEST(SensorOutput, QuotedTextsKeepWhatTheyHoldAndNeedNoSeparator) {
  struct Case {
    std::string text, string, saved;
  } cases[] = {
      {"String='a\\'b'", "a\\'b", ""},
      {"String=\"x y\nz\"", "x y\nz", ""},
      {"String=''", "", ""},
      {"String='a\\\\'Int32=3", "a\\\\", ""},
      {"SavedData='x y' String=\"s\"", "s", "x y"},
      {"String = 'hi'Quantum", "hi", ""},
  };
  // A backslash keeps the next character from closing the text but stays in the value, so a,
  // backslash, quote, b comes out as all four characters. An empty saved means that SavedData is
  // not compared.
  for (const Case& c : cases) {
    SensorOutput o = ok(c.text);
    EXPECT_EQ(o.string.value_or("<none>"), c.string) << c.text;
    if (!c.saved.empty()) {
      EXPECT_EQ(o.savedData.value_or("<none>"), c.saved) << c.text;
    }
  }
  EXPECT_EQ(ok("String='a\\\\'Int32=3").int32, 3) << "a backslash after a backslash escapes nothing further";
}

TEST(SensorOutput, AnyFaultRejectsTheWholeText) {
  // The two lengths sit on either side of the bound: 31 characters are read in full and refused
  // only as an unknown name, 32 are refused for their length. A number obeys the same bound, so 1
  // with 31 zeros, 32 characters, is too long as well.
  std::string name31(31, 'A'), name32(32, 'A');
  struct Case {
    std::string text;
    OutputFault fault;
  } cases[] = {
      {"", OutputFault::kNoItem},
      {"  \n\t", OutputFault::kNoItem},
      {"hello\n", OutputFault::kUnknownName},
      {"int32=1", OutputFault::kUnknownName},
      {"Int32=12abc", OutputFault::kBadNumber},
      {"Int32=", OutputFault::kMissingValue},
      {"Int32", OutputFault::kMissingEquals},
      {"Int32 5", OutputFault::kMissingEquals},
      {"Quantum=1", OutputFault::kEmptyToken},
      {"=3", OutputFault::kEmptyToken},
      {"String=abc", OutputFault::kUnquotedText},
      {"String='abc", OutputFault::kUnclosedQuote},
      {"String='abc\\'", OutputFault::kUnclosedQuote},
      {"String=\"a'", OutputFault::kUnclosedQuote},
      {"Int32=42 " + name32 + "=1", OutputFault::kLongToken},
      {name31 + "=1", OutputFault::kUnknownName},
      {"Uint64=1" + std::string(31, '0'), OutputFault::kLongToken},
      {"Float64=1.5x", OutputFault::kBadNumber},
      {"Float64=", OutputFault::kMissingValue},
      {"Int32=42 String=\"hi", OutputFault::kUnclosedQuote},
  };
  for (const Case& c : cases) {
    SensorOutput o;
    // Set before the parse so that a half applied text would show: Int32=42 followed by an
    // unclosed String must leave 99, not 42.
    o.int32 = 99;
    EXPECT_EQ(parse_sensor_output(c.text, &o), c.fault) << c.text;
    EXPECT_EQ(o.int32, 99) << "a rejected text leaves the result untouched: " << c.text;
  }
}

TEST(SensorOutput, NumbersAtTheirWidths) {
  struct Case {
    std::string text;
    std::int64_t i32;
    std::uint64_t u32;
  } cases[] = {
      {"Int32=3000000000 Uint32=5000000000", std::numeric_limits<std::int32_t>::max(), 0xFFFFFFFFu},
      {"Int32=-3000000000 Uint32=-1", std::numeric_limits<std::int32_t>::min(), 0xFFFFFFFFu},
      {"Int32=-0x10 Uint32=-2", -16, 0xFFFFFFFEu},
      {"Int32=077 Uint32=0", 63, 0},
  };
  // Int32 stops at its limits, so 3000000000 becomes 2147483647. Uint32 stops at the top,
  // 5000000000 giving 0xFFFFFFFF, but a small negative number wraps round, -2 giving 0xFFFFFFFE.
  for (const Case& c : cases) {
    SensorOutput o = ok(c.text);
    EXPECT_EQ(o.int32, c.i32) << c.text;
    EXPECT_EQ(o.uint32, c.u32) << c.text;
  }
  EXPECT_EQ(ok("Uint64=-1").uint64, 0xFFFFFFFFFFFFFFFFull);
  EXPECT_EQ(ok("Int64=99999999999999999999").int64, std::numeric_limits<std::int64_t>::max());
  EXPECT_TRUE(std::isnan(*ok("Float64=nan").float64));
  // A number too large for a float is no fault either; it becomes infinity.
  EXPECT_EQ(ok("Float32=1e300").float32, std::numeric_limits<float>::infinity());
}

TEST(SensorOutput, TheTextEndsAtItsFirstNulByte) {
  // The NUL is added as a character of its own, since a plain literal would be cut there on its
  // way into the string. Were the bytes after it read, they would stick to the 7 and spoil the
  // number.
  std::string text = std::string("Int32=7", 7) + '\0' + "garbage";
  EXPECT_EQ(ok(text).int32, 7);
}

}  // namespace
