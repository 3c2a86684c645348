// Guards the message arguments that let a catalog's wording of a message be filled in
// from what the caller passed: the arguments of a checked printf format are captured
// by kind, and any text, positional or not, is filled in from them without reading
// beyond them, whatever conversions it holds.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

#include "hb_common/util/msg_args.h"

namespace {

msg_args capture(const char* format, ...) __attribute__((format(printf, 1, 2)));
msg_args capture(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  msg_args a = capture_msg_args(format, ap);
  va_end(ap);
  return a;
}

TEST(MsgArgs, CapturedArgumentsFillAPositionalText) {
  struct Row {
    const char* catalog;
    const char* expected;
  };
  // As the engine reports "2523-233 ..." with a name, an address and a lateness.
  msg_args a = capture("%s from %s (%ld s late), %d, %u, %x, %hd, %.1f, %c", "PROCLAIM", "10.0.0.2", 42L, -3, 7u,
                       0xffffffffu, static_cast<short>(-2), 2.25, 'Z');
  ASSERT_EQ(a.size(), 9u);
  for (Row r : {Row{"%1$s from %2$s, %3$ld s late", "PROCLAIM from 10.0.0.2, 42 s late"},
                Row{"late by %3$ld seconds: %2$s sent a %1$s", "late by 42 seconds: 10.0.0.2 sent a PROCLAIM"},
                Row{"[%4$d] [%4$x] [%5$u] [%6$x] [%7$d]", "[-3] [fffffffd] [7] [ffffffff] [-2]"},
                Row{"%8$5.2f|%9$c|%3$-5ld|%3$05ld", " 2.25|Z|42   |00042"},
                Row{"%s %s", "PROCLAIM 10.0.0.2"}}) {
    EXPECT_EQ(format_msg(r.catalog, a), r.expected) << r.catalog;
  }
}

TEST(MsgArgs, TextsThatDoNotFitTheArgumentsReadNothingBeyondThem) {
  msg_args a = capture("%s %d", "eth0", 5);
  struct Row {
    const char* catalog;
    std::string expected;
  };
  for (Row r : {Row{"%3$s and %9$ld", " and "},           // no such arguments
                Row{"%2$s is %1$d", "5 is 0"},           // kinds swapped
                Row{"count%n %1$s", "count eth0"},       // "%n" writes nothing
                Row{"%1$999999s", std::string(200 - 4, ' ') + "eth0"},  // widths are bounded
                Row{"100%% %1$s %", "100% eth0 %"},
                Row{"%*d|%.*s", "5|"}}) {                // widths taken from the arguments
    EXPECT_EQ(format_msg(r.catalog, a), r.expected) << r.catalog;
  }
  EXPECT_EQ(format_msg(nullptr, a), "");
  EXPECT_EQ(format_msg("%s", {}), "");
}

}  // namespace
