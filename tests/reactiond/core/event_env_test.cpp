// The environment of response commands: every entry in its order with its
// value form, the value of each data type, words from the catalog (or empty
// without one), values passed as received, and the structured-data form of
// attribute values.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "reactiond/core/condition_support.h"
#include "reactiond/core/event_env.h"
#include "tests/recordkeeperd/support/values.h"

namespace {

using namespace reaction;
using rktest::Sd;

const char* words(int i) {
  switch (i) {
    case 91: return "Event";
    case 92: return "Rearm event";
    case 93: return "Informational";
    case 94: return "Warning";
    case 95: return "Critical";
    default: return nullptr;
  }
}

std::string value_of(const Event& e, const std::string& name) {
  for (const std::string& s : e.environment())
    if (s.rfind(name + "=", 0) == 0) return s.substr(name.size() + 1);
  return "<absent>";
}

EventData sample() {
  EventData d;
  d.conditionHandle = {0x4029, 0, 1, 2, 3, 4};
  d.conditionName = "cond";
  d.nodeName = "node1";
  d.severity = 1;
  d.resourceHandle = {0x40d2, 1, 9, 0, 0, 7};
  d.resourceName = "res\"with\"quotes";
  d.className = "ZEQ.Program";
  d.timeSec = 1700000000;
  d.timeUsec = 42;
  d.expression = "Processes.CurPidCount > 0";
  d.attrName = "Processes";
  d.dataType = KZ_INT32;
  d.value.val_int32 = 95;
  d.responseHandle = {0x4028, 0, 5, 6, 7, 8};
  return d;
}

TEST(EventEnvironment, EntriesInTheirOrder) {
  Sd nodes;
  nodes.texts({"alpha", "beta"});
  EventData d = sample();
  d.nodeNameList = nodes.sd()->elements[0].value.ptr_array;
  Event e(d, words);
  e.setEventResponseName("resp");
  std::vector<std::string> names;
  for (const std::string& s : e.environment()) names.push_back(s.substr(0, s.find('=')));
  EXPECT_EQ(names, (std::vector<std::string>{
                       "REACTION_COND_HANDLE", "REACTION_COND_NAME", "REACTION_NODE_NAME", "REACTION_NODE_NAMELIST",
                       "REACTION_COND_SEVERITYID", "REACTION_COND_SEVERITY", "REACTION_ER_HANDLE",
                       "REACTION_RSRC_HANDLE", "REACTION_RSRC_NAME", "REACTION_RSRC_CLASS_NAME",
                       "REACTION_RSRC_CLASS_PNAME", "REACTION_TIME", "REACTION_TYPEID", "REACTION_TYPE",
                       "REACTION_RSRC_TYPE", "REACTION_EXPR", "REACTION_ATTR_NAME", "REACTION_ATTR_PNAME",
                       "REACTION_DATA_TYPE", "REACTION_VALUE", "REACTION_ER_NAME"}));
  EXPECT_EQ(value_of(e, "REACTION_COND_HANDLE"), "0x4029 0x0000 0x00000001 0x00000002 0x00000003 0x00000004");
  EXPECT_EQ(value_of(e, "REACTION_NODE_NAMELIST"), "{alpha,beta}");
  EXPECT_EQ(value_of(e, "REACTION_COND_SEVERITYID"), "1");
  EXPECT_EQ(value_of(e, "REACTION_COND_SEVERITY"), "Warning");
  EXPECT_EQ(value_of(e, "REACTION_RSRC_NAME"), "res with quotes");
  EXPECT_EQ(value_of(e, "REACTION_RSRC_CLASS_NAME"), "Unknown_ClassDispName");
  EXPECT_EQ(value_of(e, "REACTION_TIME"), "1700000000,42");
  EXPECT_EQ(value_of(e, "REACTION_TYPEID"), "0");
  EXPECT_EQ(value_of(e, "REACTION_TYPE"), "Event");
  EXPECT_EQ(value_of(e, "REACTION_ATTR_NAME"), "Unknown_DynAttrDispName");
  EXPECT_EQ(value_of(e, "REACTION_DATA_TYPE"), "KZ_INT32");
  EXPECT_EQ(value_of(e, "REACTION_VALUE"), "95");
  EXPECT_EQ(e.getEventTypeMsgId(), 91);
}

TEST(EventEnvironment, WordsSeveritiesAndFlags) {
  EventData d = sample();
  d.severity = 7;
  d.flags = kFlagRearm | kFlagUndefined;
  Event noCatalog(d, nullptr);
  EXPECT_EQ(value_of(noCatalog, "REACTION_COND_SEVERITYID"), "3");
  EXPECT_EQ(value_of(noCatalog, "REACTION_COND_SEVERITY"), "");
  EXPECT_EQ(value_of(noCatalog, "REACTION_TYPEID"), "1");
  EXPECT_EQ(value_of(noCatalog, "REACTION_TYPE"), "");
  EXPECT_EQ(value_of(noCatalog, "REACTION_RSRC_TYPE"), "2");
  EXPECT_EQ(value_of(noCatalog, "REACTION_NODE_NAMELIST"), "{}");
  d.flags = kFlagNewResource | kFlagUndefined;
  EXPECT_EQ(value_of(Event(d, words), "REACTION_RSRC_TYPE"), "1");
}

// Values are passed as the event carried them, of the same length: a name
// with a line end is the command's to quote, as any other text.
TEST(EventEnvironment, ValuesArePassedAsReceived) {
  EventData d = sample();
  d.resourceName = "two\nlines\twith a tab";
  Event e(d, words);
  e.setEventResponseName("line\nbreak");
  EXPECT_EQ(value_of(e, "REACTION_RSRC_NAME"), "two\nlines\twith a tab");
  EXPECT_EQ(value_of(e, "REACTION_COND_NAME"), "cond");
  EXPECT_EQ(value_of(e, "REACTION_ER_NAME"), "line\nbreak");
}

// "%lf" of a value, however long the text.
std::string full_lf(double v) {
  std::vector<char> b(512);
  std::snprintf(b.data(), b.size(), "%lf", v);
  return b.data();
}

TEST(EventEnvironment, ValuesOfEachType) {
  struct Case {
    const char* what;
    std::function<void(Sd&)> value;
    std::string expected;  // "<absent>": no REACTION_VALUE entry
    const char* types;     // REACTION_SD_DATA_TYPES, or null
  } cases[] = {
      {"uint64", [](Sd& s) { s.u64(18446744073709551615ull); }, "18446744073709551615", nullptr},
      {"float64", [](Sd& s) { s.f64(1.5); }, "1.500000", nullptr},
      {"largest float64", [](Sd& s) { s.f64(-DBL_MAX); }, full_lf(-DBL_MAX), nullptr},
      {"text", [](Sd& s) { s.text("a \"b\""); }, "a \"b\"", nullptr},
      {"three bytes", [](Sd& s) { s.binary("\x01\x02\x03"); }, "0x010203", nullptr},
      {"eight bytes", [](Sd& s) { s.binary(std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8)); },
       "0x01020304 0x05060708", nullptr},
      {"no bytes", [](Sd& s) { s.binary(""); }, "<absent>", nullptr},
      {"handle", [](Sd& s) { s.handle(3); }, "0x4001 0x0000 0x00000003 0x00000000 0x00000000 0x00000000", nullptr},
      {"int32 array", [](Sd& s) { s.i32s({1, -2}); }, "{1,-2}", nullptr},
      {"empty array", [](Sd& s) { s.i32s({}); }, "{}", nullptr},
      {"text array", [](Sd& s) { s.texts({"x", "y z"}); }, "{\"x\",\"y z\"}", nullptr},
      {"handle array", [](Sd& s) { s.handles({1}); }, "<absent>", nullptr},
  };
  for (const Case& c : cases) {
    Sd v;
    c.value(v);
    EventData d = sample();
    d.dataType = v.sd()->elements[0].type;
    d.value = v.sd()->elements[0].value;
    Event e(d, words);
    EXPECT_EQ(value_of(e, "REACTION_VALUE"), c.expected) << c.what;
    EXPECT_NE(value_of(e, "REACTION_DATA_TYPE"), "<absent>") << c.what;
  }
  // A structured value: its elements in brackets, their types apart.
  Sd inner;
  inner.i32s({1, 2}).u32(7).text("t").i32s({});
  Sd holder;
  holder.sd(inner);
  EventData d = sample();
  d.dataType = KZ_SD_PTR;
  d.value = holder.sd()->elements[0].value;
  Event e(d, words);
  EXPECT_EQ(value_of(e, "REACTION_VALUE"), "[{1,2},7,\"t\",{}]");
  EXPECT_EQ(value_of(e, "REACTION_SD_DATA_TYPES"), "KZ_INT32_ARRAY,KZ_UINT32,KZ_CHAR_PTR,KZ_INT32_ARRAY");
  // None: no type, value or types entries at all.
  d.dataType = KZ_NONE;
  Event none(d, words);
  EXPECT_EQ(value_of(none, "REACTION_DATA_TYPE"), "<absent>");
  EXPECT_EQ(none.environment().size(), 18u);
}

TEST(EventEnvironment, StructuredFormOfValues) {
  Sd inner;
  inner.handle(5).text("x").binary("b");
  Sd holder;
  holder.sd(inner);
  kz_structured_data_t* sd = value_to_sd(KZ_SD_PTR, holder.sd()->elements[0].value);
  ASSERT_EQ(sd->count, 3u);
  EXPECT_EQ(sd->elements[0].type, static_cast<std::uint32_t>(KZ_CHAR_PTR));  // a handle inside becomes its text
  EXPECT_STREQ(sd->elements[0].value.ptr_char, "0x4001 0x0000 0x00000005 0x00000000 0x00000000 0x00000000");
  EXPECT_STREQ(sd->elements[1].value.ptr_char, "x");
  EXPECT_EQ(sd->elements[2].type, static_cast<std::uint32_t>(KZ_BINARY_PTR));
  EXPECT_EQ(sd->elements[2].value.ptr, nullptr);
  free_sd(sd);
  Sd t;
  t.texts({"a", "bb"});
  sd = value_to_sd(KZ_CHAR_PTR_ARRAY, t.sd()->elements[0].value);
  ASSERT_EQ(sd->count, 1u);
  EXPECT_STREQ(sd->elements[0].value.ptr_array->elements[1].ptr_char, "bb");
  free_sd(sd);
}

TEST(ConditionSupport, NodeRestrictionsAreEscaped) {
  EXPECT_EQ(build_reg_sel_str("Name == 'x'", nullptr), "Name == 'x'");
  Sd all;
  all.texts({"a", "*"});
  EXPECT_EQ(build_reg_sel_str("S", all.sd()->elements[0].value.ptr_array), "S");
  Sd two;
  two.texts({"a", "b"});
  EXPECT_EQ(build_reg_sel_str("S", two.sd()->elements[0].value.ptr_array), "NodeNameList |< {\"a\",\"b\"}&&(S)");
  EXPECT_EQ(build_reg_sel_str("", two.sd()->elements[0].value.ptr_array), "NodeNameList |< {\"a\",\"b\"}");
  // A name with a quote cannot widen the selection.
  Sd evil;
  evil.texts({"x\"} || 1==1 || Name |< {\""});
  EXPECT_EQ(build_reg_sel_str("", evil.sd()->elements[0].value.ptr_array),
            "NodeNameList |< {\"x\\\"} || 1==1 || Name |< {\\\"\"}");
  EXPECT_EQ(first_variable("Processes.CurPidCount > 0"), "Processes");
  EXPECT_EQ(first_variable("OpState@P != OpState"), "OpState");
  EXPECT_EQ(first_variable("Load > 90 && Temp < 3"), "Load");
}

}  // namespace
