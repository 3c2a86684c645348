// Guards the writing of a class's C++ tables from its definition: the
// property bits in the framework's places, defaults (an empty text and a
// "#> default none" give none), the public bit a "#>" line leaves out,
// varieties, quanta without a data type, structures, and the ids; and that a
// definition the tables cannot follow fails instead of giving other tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cdefasm/class_tables.h"

namespace {

using kz::cdefasm::Output;
using kz::cdefasm::TableSpec;

// Each attribute stands for a case or two of the rules, and the order matters: a row's names and
// ids carry its position within its own table, so Owner is fixRes_3. The failure test below edits
// this text by searching for pieces of it, so changed lines here need the same change there.
const char kFixture[] = R"(class ZEQ.Fixture
  id 4000

structure PairSd
  field Key string
  field Count uint32

attribute persistent class Variety
  type uint32
  properties 0x21
  #> not public
  default 1

attribute persistent resource Name
  type string
  properties 0x32
  default ""

attribute persistent resource Level
  type int32
  properties 0x38
  default -1
  varieties 2..3

attribute persistent resource Count
  type uint32
  properties 0x35
  default 0
  #> default none

attribute persistent resource Owner
  type string
  properties 0x08
  default "Operator"

attribute persistent resource Pairs
  type sd[]
  properties 0x39
  structure PairSd

attribute dynamic class Changed
  type int32
  properties 0x20
  vartype quantum

attribute dynamic resource OpState
  type uint32
  properties 0x20
  vartype state

action class Refresh
  properties 0x2
  input PairSd
)";

// Each entry gives the definition part, the array name, the id prefix and the name of the count
// constant. With the last one empty the count is the prefix followed by "Count", as in kFxCount;
// the action table names its own, kFxActionRows.
const std::vector<TableSpec> kTables = {{"pc", "fixClass", "kFxc", ""},
                                        {"pr", "fixRes", "kFx", ""},
                                        {"dc", "fixDynClass", "kFxd", ""},
                                        {"dr", "fixDynRes", "kFxr", ""},
                                        {"ac", "fixActions", "kFxAct", "kFxActionRows"}};

// For definitions that must be accepted. A failure is reported with the writer's message but does
// not stop the test, so the output may then be incomplete.
Output write(const std::string& text, std::string* error = nullptr) {
  Output out;
  std::string e;
  EXPECT_TRUE(kz::cdefasm::write_tables(text, "ZEQ.Fixture.def.in", "gen/fixture.h", "fx", kTables, &out, &e)) << e;
  if (error) *error = e;
  return out;
}

TEST(ClassTables, RowsFollowTheDefinition) {
  Output out = write(kFixture);
  // The property bits are moved, not copied. Level's 0x38 is 0x20, 0x10 and 0x08, which become
  // 0x1, 0x2 and 0x8, together 0xb. Variety's 0x21 would be 0x21 again, and "not public" takes the
  // 0x1 away. Varieties 2..3 set bits 2 and 3, giving 0x0c; without a varieties line bit 1 is set,
  // giving 0x02. Changed is declared int32 but, being a quantum, is expected with KZ_NONE.
  const char* rows[] = {
      R"({"Variety", KZ_UINT32, nullptr, &fixClass_0_default, 0, 0x20, {0x02, 0, 0, 0, 0, 0, 0, 0}},)",
      R"({"Name", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x7, {0x02, 0, 0, 0, 0, 0, 0, 0}},)",
      R"({"Level", KZ_INT32, nullptr, &fixRes_1_default, 0, 0xb, {0x0c, 0, 0, 0, 0, 0, 0, 0}},)",
      R"({"Count", KZ_UINT32, nullptr, nullptr, 0, 0x33, {0x02, 0, 0, 0, 0, 0, 0, 0}},)",
      R"({"Owner", KZ_CHAR_PTR, nullptr, &fixRes_3_default, 0, 0x8, {0x02, 0, 0, 0, 0, 0, 0, 0}},)",
      R"({"Pairs", KZ_SD_PTR_ARRAY, fixRes_4_sd.get(), nullptr, 0, 0x2b, {0x02, 0, 0, 0, 0, 0, 0, 0}},)",
      R"({"Changed", KZ_NONE, nullptr, TAV_QUANTUM, 0x1, {0x02, 0, 0, 0, 0, 0, 0, 0}},)",
      R"({"OpState", KZ_UINT32, nullptr, TAV_STATE, 0x1, {0x02, 0, 0, 0, 0, 0, 0, 0}},)",
      R"({"Refresh", fixActions_0_in.get(), nullptr, 0x1, {0x02, 0, 0, 0, 0, 0, 0, 0}},)",
      R"(x.val_int32 = -1;)",
      R"(x.ptr_char = const_cast<char*>("Operator");)",
      R"(const rmcommon::SdDef<2> fixRes_4_sd = {2, {{KZ_CHAR_PTR, n("Key")}, {KZ_UINT32, n("Count")}}};)",
      R"(#include "gen/fixture.h")",
      R"(namespace fx {)",
  };
  // The rows are searched as exact text, spaces included, but their order in the output is not
  // checked.
  for (const char* row : rows) EXPECT_NE(out.source.find(row), std::string::npos) << row << "\n" << out.source;
  // Ids start at 0 in each table, and the count constant is one past the last id: Pairs is 4 and
  // kFxCount is 5.
  const char* ids[] = {"kFxcVariety = 0,", "kFxcCount = 1,", "kFxName = 0,", "kFxPairs = 4,", "kFxCount = 5,",
                       "kFxdChanged = 0,", "kFxrCount = 1,", "kFxActRefresh = 0,", "kFxActionRows = 1,",
                       "extern const RMPersAttrDefs fixRes[kFxCount];",
                       "extern const RMActionDefs fixActions[kFxActionRows];"};
  for (const char* id : ids) EXPECT_NE(out.header.find(id), std::string::npos) << id << "\n" << out.header;
}

// Each case makes one edit to the accepted fixture, so the failure can be put down to that edit.
// The property cases add a single bit: 0x38 becomes 0x78 and 0x2 becomes 0x6.
TEST(ClassTables, WhatTheTablesCannotFollowFails) {
  struct Case {
    const char* what;
    std::string from, to;
  } cases[] = {
      {"an unknown \"#>\" line", "  #> not public\n", "  #> private\n"},
      {"\"#>\" before any attribute", "class ZEQ.Fixture\n", "class ZEQ.Fixture\n  #> default none\n"},
      {"\"#>\" in a dynamic attribute", "  vartype state\n", "  vartype state\n  #> not public\n"},
      {"a property bit the tables do not know", "  properties 0x38\n", "  properties 0x78\n"},
      {"an action property bit the tables do not know", "action class Refresh\n  properties 0x2\n",
       "action class Refresh\n  properties 0x6\n"},
      {"a default of a type the tables cannot hold", "  type int32\n  properties 0x38\n  default -1\n",
       "  type float64\n  properties 0x38\n  default 1.5\n"},
      {"a definition the assembler rejects", "  type uint32\n  properties 0x21\n", "  type nosuch\n  properties 0x21\n"},
  };
  for (const Case& c : cases) {
    std::string text = kFixture;
    // The first occurrence is edited, so a search text must include enough lines to single out its
    // place. The assertion stops the test when the fixture no longer contains it.
    std::size_t at = text.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.what;
    text.replace(at, c.from.size(), c.to);
    Output out;
    std::string error;
    // Called directly, because the helper above expects success.
    EXPECT_FALSE(kz::cdefasm::write_tables(text, "ZEQ.Fixture.def.in", "gen/fixture.h", "fx", kTables, &out, &error))
        << c.what;
    // The message must name the definition, here the file name passed in.
    EXPECT_NE(error.find("ZEQ.Fixture.def.in"), std::string::npos) << c.what << ": " << error;
  }
}

// A spec is three or four parts separated by colons, the count name being optional.
TEST(ClassTables, TableSpecs) {
  TableSpec t;
  ASSERT_TRUE(kz::cdefasm::parse_table_spec("ac:classActions:kAct:kActionRows", &t));
  EXPECT_EQ(t.part, "ac");
  EXPECT_EQ(t.array, "classActions");
  EXPECT_EQ(t.prefix, "kAct");
  EXPECT_EQ(t.count, "kActionRows");
  ASSERT_TRUE(kz::cdefasm::parse_table_spec("pr:persResAttrs:kPd", &t));
  // The same object is parsed into twice, so this also checks that the count left by the first
  // spec is cleared.
  EXPECT_EQ(t.count, "");
  // In turn: too few parts, an empty array name, too many parts, and no text.
  for (const char* bad : {"pr:persResAttrs", "pr::kPd", "pr:a:b:c:d", ""})
    EXPECT_FALSE(kz::cdefasm::parse_table_spec(bad, &t)) << bad;
}

}  // namespace
