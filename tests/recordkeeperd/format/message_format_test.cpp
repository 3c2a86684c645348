// Template message formats: the insert count, the formats refused (%n among
// them), inserts checked against the fields' types, and messages filled in.
#include <gtest/gtest.h>

#include <cstdlib>

#include "proto/audit/message_format.h"
#include "tests/recordkeeperd/support/values.h"

namespace {

using namespace recordkeeper;

TEST(MessageFormat, InsertCountsAndRefusedFormats) {
  struct Case {
    const char* format;
    int inserts;
  } cases[] = {
      {"no percent sign", 0},
      {"100%%", 0},
      {"%s %d", 2},
      {"%3$s %1$s", 3},
      {"%*d", 2},
      {"%-10.*f and %ls", 3},
      {"%1$s : %2$s occurred at %3$t on %4$s.\n", 4},
      {"%2$*1$d", 2},
      {"%1$s %s", -1},       // positional and sequential mixed
      {"ends in %", -1},
      {"%q", -1},
      {"wrote %n bytes", -1},  // never a writing conversion
      {"%1$n", -1},
      {"%0$s", -1},
      {"%99999999999$s", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(count_inserts(c.format), c.inserts) << c.format;
}

TEST(MessageFormat, InsertsMustSuitTheirFields) {
  auto fits = [](const char* f, std::vector<kz_data_type_t> t) { return fits_fields(parse_format(f), t); };
  EXPECT_TRUE(fits("%1$s at %2$t did %3$d", {KZ_CHAR_PTR, KZ_INT64, KZ_INT32}));
  EXPECT_TRUE(fits("%s %u %llx %f", {KZ_CHAR_PTR, KZ_UINT32, KZ_UINT64, KZ_FLOAT64}));
  EXPECT_FALSE(fits("%s %s", {KZ_CHAR_PTR}));                 // more inserts than fields
  EXPECT_FALSE(fits("%d", {KZ_CHAR_PTR}));                    // a number conversion for a text
  EXPECT_FALSE(fits("%s", {KZ_INT32}));                       // a text conversion for a number
  EXPECT_FALSE(fits("%t", {KZ_INT32}));                       // times are 64-bit
  EXPECT_FALSE(fits("%p", {KZ_UINT64}));                      // records hold no addresses
  EXPECT_FALSE(fits("%*s", {KZ_CHAR_PTR, KZ_CHAR_PTR}));      // a width must be a number
  EXPECT_FALSE(fits("%1$d %1$s", {KZ_INT32}));                // one insert used both ways
  EXPECT_TRUE(fits("%2$s only", {KZ_BINARY_PTR, KZ_CHAR_PTR}));  // an insert not shown may be anything
}

TEST(MessageFormat, MessagesAreFilledInWithTimesAndPositions) {
  ::setenv("TZ", "UTC", 1);
  rktest::Sd in;
  in.text("Event").text("cond").i64(86400LL * 1000000 + 3723000000LL).i32(-4).u32(7);
  kz_structured_data_t* sd = in.sd();
  EXPECT_EQ(format_message("%2$s: %1$s at %3$t rc=%4$d n=%5$03u %%", sd->elements, sd->count, "%F %T"),
            "cond: Event at 1970-01-02 01:02:03 rc=-4 n=007 %");
  // A type that does not suit the conversion prints in its own form; a missing
  // insert leaves the conversion as written; widths are bounded.
  EXPECT_EQ(format_message("%1$d|%9$s|", sd->elements, sd->count), "Event|%9$s|");
  EXPECT_EQ(format_message("%1$99999s", sd->elements, 1).size(), 1024u);
  EXPECT_EQ(format_message("wrote %n", sd->elements, 1), "wrote %n");
}

}  // namespace
