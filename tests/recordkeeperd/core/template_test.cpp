// Templates of a subsystem: field definitions checked one by one with the
// error of each fault, fields shared between templates only with the same
// characteristics, a failed definition leaving the field table as it was, and
// the field map that selections use.
#include <gtest/gtest.h>

#include "recordkeeperd/core/rk_exceptions.h"
#include "recordkeeperd/core/template_def.h"
#include "tests/recordkeeperd/support/values.h"

namespace {

using namespace recordkeeper;
using rktest::FieldDefs;
using rktest::Sd;

// The error code and message number a build throws (0, 0 when it does not).
std::pair<int, int> build_error(FieldTable& t, const std::vector<rktest::FieldDef>& fields,
                                const char* format = "x", bool check = false) {
  FieldDefs d(fields);
  try {
    build_template(t, 1, 0, format, 0, d.array(), check);
  } catch (const norq_base::CErrorException& e) {
    return {e.getError()->cu_error_id, e.getError()->cu_msg_num};
  }
  return {0, 0};
}

TEST(Template, FieldDefinitionsAreChecked) {
  FieldTable t;
  EXPECT_EQ(build_error(t, {{"A", KZ_SD_PTR}}), std::make_pair(5, 17));
  EXPECT_EQ(build_error(t, {{"A", KZ_NONE}}), std::make_pair(5, 17));
  EXPECT_EQ(build_error(t, {{"A", KZ_SD_PTR_ARRAY}}), std::make_pair(5, 17));
  EXPECT_EQ(build_error(t, {{"A", KZ_INT32, 2}}), std::make_pair(5, 18));
  EXPECT_EQ(build_error(t, {{"A", KZ_INT32}, {"B", KZ_INT32}, {"", KZ_INT32}}), std::make_pair(4, 16));
  FieldTable other;
  EXPECT_EQ(build_error(other, {{"has blank", KZ_INT32}}), std::make_pair(0, 0)) << "any name given is a name";
  EXPECT_EQ(build_error(t, {{"Time", KZ_INT64}}), std::make_pair(7, 19));  // a common field
  EXPECT_EQ(build_error(t, {{"A", KZ_INT32}, {"A", KZ_INT32}}), std::make_pair(7, 19));
  // Six elements, and an element of the wrong type.
  Sd six;
  six.text("A").u32(KZ_INT32).u32(0).text("").u32(0).text("");
  Sd typed;
  typed.text("A").i32(KZ_INT32).u32(0).text("").u32(0).text("").u32(0);
  for (auto* d : {&six, &typed}) {
    kz_array_t a{};
    a.count = 1;
    a.elements[0].ptr_sd = d->sd();
    try {
      build_template(t, 1, 0, "x", 0, &a, false);
      ADD_FAILURE() << "built";
    } catch (const norq_base::CErrorException& e) {
      EXPECT_EQ(e.getError()->cu_error_id, d == &six ? 1 : 2);
    }
  }
  // None of the refused definitions left a field behind.
  EXPECT_EQ(t.find("A"), -1);
  EXPECT_EQ(t.find("B"), -1);
  EXPECT_EQ(t.count(), 5u);
}

TEST(Template, FieldsAreSharedOnlyAlike) {
  FieldTable t;
  FieldDefs one({{"User", KZ_CHAR_PTR, 0, 10, 11}, {"Rc", KZ_INT32}});
  FieldDefs two({{"User", KZ_CHAR_PTR, 0, 10, 11}});
  auto a = build_template(t, 1, 0, "x", 0, one.array(), false);
  auto b = build_template(t, 2, 0, "x", 0, two.array(), false);
  EXPECT_EQ(a->fieldIds[0], b->fieldIds[0]);
  EXPECT_EQ(build_error(t, {{"User", KZ_UINT32, 0, 10, 11}}), std::make_pair(7, 19));
  EXPECT_EQ(build_error(t, {{"User", KZ_CHAR_PTR, 0, 12, 11}}), std::make_pair(7, 19));
  // The first two are unaffected; removing one keeps the field for the other.
  release_template(t, *a);
  EXPECT_EQ(t.find("Rc"), -1);
  EXPECT_GE(t.find("User"), 5);
  release_template(t, *b);
  EXPECT_EQ(t.find("User"), -1);
  // A freed entry is given to the next new field.
  FieldDefs three({{"Fresh", KZ_INT64}});
  auto c = build_template(t, 3, 0, "x", 0, three.array(), false);
  EXPECT_EQ(c->fieldIds[0], 5u);
}

TEST(Template, MapAndOutputTypes) {
  FieldTable t;
  FieldDefs other({{"OnlyThere", KZ_INT32}});
  build_template(t, 9, 0, "x", 0, other.array(), false);
  FieldDefs defs({{"Msg", KZ_UINT32, 1}, {"Plain", KZ_UINT32, 0}});
  auto x = build_template(t, 1, 5, "  %1$s %2$u", 2, defs.array(), true);
  EXPECT_EQ(x->format, "%1$s %2$u");  // leading blanks go
  EXPECT_EQ(x->outputType(0), KZ_CHAR_PTR);  // a message number is shown as text
  EXPECT_EQ(x->outputType(1), KZ_UINT32);
  EXPECT_EQ(x->slotOf[kFieldTime], 0);
  EXPECT_EQ(x->slotOf[kFieldSubsystem], kSlotSubsystemName);
  EXPECT_EQ(x->slotOf[x->fieldIds[1]], 6);
  std::vector<std::uint8_t> refs(8, 0);
  refs[0] = 1u << kFieldCategory;
  EXPECT_TRUE(x->checkFieldCompat(refs.data(), 8));
  std::uint32_t onlyThere = static_cast<std::uint32_t>(t.find("OnlyThere"));
  refs[onlyThere / 8] |= static_cast<std::uint8_t>(1u << (onlyThere % 8));
  EXPECT_FALSE(x->checkFieldCompat(refs.data(), 8));
  EXPECT_FALSE(x->checkFieldCompat(refs.data(), 64));  // more bits than the template knew
}

// The format is not held against the fields: more inserts than fields, or an
// insert of another type, define the template, and its insert count stays
// within the fields.
TEST(Template, TheInsertCountIsTheFormatsWithinTheFields) {
  FieldTable t;
  EXPECT_EQ(build_error(t, {{"A", KZ_CHAR_PTR}}, "%1$s %2$s", true), std::make_pair(0, 0));
  EXPECT_EQ(build_error(t, {{"B", KZ_CHAR_PTR}}, "%d", true), std::make_pair(0, 0));
  FieldDefs one({{"C", KZ_CHAR_PTR}});
  EXPECT_EQ(build_template(t, 2, 45, "%1$s %2$s %3$s", 0, one.array(), true)->insertCount, 1u);
  FieldDefs ok({{"Etype", KZ_UINT32, 1}, {"Cond", KZ_CHAR_PTR}, {"When", KZ_INT64}});
  auto x = build_template(t, 1, 45, "%1$s from %2$s that occurred at %3$t", 0, ok.array(), true);
  EXPECT_EQ(x->insertCount, 3u);
}

}  // namespace
