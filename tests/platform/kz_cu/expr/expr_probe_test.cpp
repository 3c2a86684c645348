// Guards probing (the values a selection allows one name, with complements), printing
// again with names and values replaced (node names turned into node ids), and
// same-form comparison. A probe must never promise fewer values than the expression
// can select, or routing would miss resources.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/platform/kz_cu/expr/expr_test_names.h"

namespace {

using kz::test::error_text;
using kz::test::World;

// "c" complement, "~" inexact, then the ranges "lo-hi" (texts "t"), space separated.
std::string probe_text(World& w, const char* text, const char* name) {
  int rc = 0;
  cu_expr_handle_t e = w.compile(text, &rc);
  if (!e) return "compile error " + error_text();
  cu_expr_probe_t* p = nullptr;
  if (cu_probe_expr_1(e, 8, w.ids[name], &p) != 0) return "probe error";
  std::string s;
  // With the complement flag set, the ranges list what is excluded. "c 5-5" lets through
  // everything but 5 and a bare "c" excludes nothing, while an empty string allows no value at
  // all, so the two results without ranges are opposites.
  if (p->complement) s += "c";
  if (!p->exact) s += "~";
  for (std::uint32_t i = 0; i < p->count; ++i) {
    s += " ";
    // The probe's type decides which union member holds the bounds. A text entry prints its low
    // end only, because the text rows below list single names, not intervals.
    if (p->type == KZ_CHAR_PTR) {
      s += p->ranges[i].low.ptr_char;
    } else if (p->type == KZ_INT32) {
      s += std::to_string(p->ranges[i].low.val_int32) + "-" + std::to_string(p->ranges[i].high.val_int32);
    } else {
      s += std::to_string(p->ranges[i].low.val_uint64) + "-" + std::to_string(p->ranges[i].high.val_uint64);
    }
  }
  cu_free_probe_1(p);
  cu_free_expr_1(e, 0);
  return s;
}

// The rows follow set arithmetic on ranges. {1..10} with != 4 is 1-10 less 4, giving 1-3 and 5-10.
// Joining != 4 and != 6 with && excludes both values, while || excludes only what both sides
// exclude, which is nothing, hence a bare "c". A constant the name's type cannot hold matches no
// value: -1 for the unsigned NodeIDs and 2147483648 for the 32-bit NodeList both give an empty
// list.
TEST(ExprProbe, AllowedValuesAndComplements) {
  World w;
  const struct {
    const char* text;
    const char* name;
    const char* expected;
  } cases[] = {
      {"NodeIDs == 16", "NodeIDs", " 16-16"},
      {"NodeIDs |< {1, 2, 3, 7}", "NodeIDs", " 1-3 7-7"},
      {"NodeIDs IN {9..12, 10..20}", "NodeIDs", " 9-20"},
      {"NodeIDs != 5", "NodeIDs", "c 5-5"},
      {"!(NodeIDs == 5)", "NodeIDs", "c 5-5"},
      {"NodeIDs == 5 || NodeIDs == 9", "NodeIDs", " 5-5 9-9"},
      {"NodeIDs |< {1..10} && NodeIDs != 4", "NodeIDs", " 1-3 5-10"},
      {"NodeIDs != 4 && NodeIDs != 6", "NodeIDs", "c 4-4 6-6"},
      {"NodeIDs != 4 || NodeIDs != 6", "NodeIDs", "c"},
      {"NodeIDs == 4 && NodeIDs == 6", "NodeIDs", ""},
      {"NodeIDs == -1", "NodeIDs", ""},
      {"NodeIDs == 0xFFFFFFFFFFFFFFFF", "NodeIDs", " 18446744073709551615-18446744073709551615"},
      // Other parts of the expression make the list an upper bound only.
      {"NodeIDs == 5 && Name == 'x'", "NodeIDs", "~ 5-5"},
      {"NodeIDs == 5 || Name == 'x'", "NodeIDs", "c~"},
      {"!(NodeIDs == 5 && Name == 'x')", "NodeIDs", "c~"},
      {"NodeIDs == Count", "NodeIDs", "c~"},
      {"Name == 'x'", "NodeIDs", "c~"},
      // Orderings of integers become ranges of the name's type.
      {"NodeList < 5", "NodeList", " -2147483648-4"},
      {"NodeList >= 5 && NodeList <= 9", "NodeList", " 5-9"},
      {"3 < NodeList", "NodeList", " 4-2147483647"},
      {"NodeList |< {1..3}", "NodeList", " 1-3"},
      {"NodeList == 2147483648", "NodeList", ""},
      // Texts: sets of names; patterns are upper bounds, also under a negation.
      {"Names |< {'beta', 'alpha'}", "Names", " alpha beta"},
      {"Names != 'a' && Names == 'b'", "Names", " b"},
      {"Names ?= 'exact'", "Names", " exact"},
      {"Names ?= 'a*'", "Names", "c~"},
      {"!(Names ?= 'a*')", "Names", "c~"},
      {"!(Names == 'gone')", "Names", "c gone"},
  };
  // An inexact row may allow too much but not too little. NodeIDs == 5 && Name == 'x' still lists
  // 5, whereas with || a node id of any value can pass through the Name half, so nothing may be
  // excluded.
  for (const auto& c : cases) EXPECT_EQ(probe_text(w, c.text, c.name), c.expected) << c.text;
}

// Names print as their upper-case forms; Names values translate to node ids.
const char* upper_names(void*, int id, std::uint32_t field, kz_data_type_t) {
  // This World is separate from the test's own, yet its ids agree because the constructor adds the
  // same names in the same order. The caller gets a bare pointer, so the text must outlive the
  // call; buf is rewritten by the next lookup and a returned name holds only until then.
  static World names_of;
  static std::string buf;
  if (field != CU_EXPR_NO_FIELD) return field == 0 ? "PORT" : "HOST";
  for (const auto& [name, i] : names_of.ids) {
    if (i != id) continue;
    // The attribute is renamed to the one its translated values belong to, so that name and values
    // still fit together in the printed text.
    if (name == "Names") return "NodeIDs";
    buf = name;
    // The cast matters because std::toupper is undefined for negative values, which a plain char
    // can hold.
    for (char& ch : buf) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return buf.c_str();
  }
  return nullptr;
}

int node_ids(void* ctx, int id, std::uint32_t count, kz_data_type_t type, const kz_value_t* value,
             kz_data_type_t* out_type, kz_value_t* out_value) {
  auto* w = static_cast<World*>(ctx);
  // A nonzero return declines the translation, and the constant prints as it stood, like the 2 in
  // Count > 2.
  if (id != w->ids["Names"]) return 1;
  EXPECT_EQ(count, 1u);
  std::vector<const char*> names;
  if (type == KZ_CHAR_PTR) {
    names.push_back(value->ptr_char);
  } else {
    EXPECT_EQ(type, KZ_CHAR_PTR_ARRAY);
    for (std::uint32_t i = 0; i < value->ptr_array->count; ++i) names.push_back(value->ptr_array->elements[i].ptr_char);
  }
  // One name can stand for several ids: beta adds 0x2222 and 0x3333, printed as 8738 and 13107. An
  // unknown name adds none and is dropped from a mixed list.
  std::vector<std::uint64_t> ids;
  for (const char* n : names) {
    if (!std::strcmp(n, "alpha")) ids.push_back(0x1111);
    else if (!std::strcmp(n, "beta")) ids.insert(ids.end(), {0x2222, 0x3333});
  }
  // With no known name at all, one id that neither alpha nor beta has stands in, so the printed
  // list is not empty.
  if (ids.empty()) ids.push_back(0xFFFFFFFFFFFFFFFFull);
  auto* a = static_cast<kz_array_t*>(std::calloc(1, KZ_ARRAY_SIZE(ids.size())));
  a->count = static_cast<std::uint32_t>(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) a->elements[i].val_uint64 = ids[i];
  *out_type = KZ_UINT64_ARRAY;
  // The block now belongs to the caller, which gives it back through release(). The type is an
  // array even for a single id, which is why == 'alpha' prints as == {4369}.
  out_value->ptr_array = a;
  return 0;
}

int released = 0;
void release(void*, kz_data_type_t type, kz_value_t v) {
  EXPECT_EQ(type, KZ_UINT64_ARRAY);
  std::free(v.ptr_array);
  ++released;
}

std::string expand(World& w, const char* text, bool translate) {
  int rc = 0;
  cu_expr_handle_t e = w.compile(text, &rc);
  if (!e) return "compile error " + error_text();
  char* out = nullptr;
  rc = cu_expand_expr_1(e, upper_names, translate ? node_ids : nullptr, release, &w, &out);
  // The expression is freed on success and failure alike, and before the text is read, so the
  // printed text must not point into it.
  cu_free_expr_1(e, 0);
  if (rc) return "expand error " + std::to_string(rc);
  std::string s = out;
  cu_free_expanded_1(out);
  return s;
}

TEST(ExprExpand, NamesAndNodeNameValuesAreReplaced) {
  World w;
  released = 0;
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"Names == 'alpha'", "NodeIDs == {4369}"},
      {"(Names |< {'alpha', 'beta'}) && Count > 2", "NodeIDs |< {4369, 8738, 13107} && COUNT > 2"},
      {"'beta' IN Names", "{8738, 13107} IN NodeIDs"},
      {"Names != 'nobody'", "NodeIDs != {18446744073709551615}"},
      // Patterns are never offered for translation.
      {"Names ?= 'a*' || Count@P != Count", "NodeIDs ?= \"a*\" || COUNT@P != COUNT"},
      {"!(Name ?= 'a*') || Endpoints[0].Port == 22", "!(NAME ?= \"a*\") || ENDPOINTS[0].PORT == 22"},
      {"(Count + 1) * 2 - -3 == Ratio", "(COUNT + 1) * 2 - -3 == RATIO"},
      {"Handle == '1 2 3 4 5 6' && Name == 'q\"uote'",
       "HANDLE == \"0x1 0x2 0x3 0x4 0x5 0x6\" && NAME == \"q\\\"uote\""},
  };
  for (const auto& c : cases) EXPECT_EQ(expand(w, c.text, true), c.expected) << c.text;
  // The four are the first four rows, whose Names constants are translated. The pattern row is not
  // offered, and the later rows hold other names, which node_ids() declines without allocating.
  EXPECT_EQ(released, 4) << "every translated value is handed back once";
}

TEST(ExprExpand, PrintingAgainGivesTheSameTree) {
  World w;
  const char* texts[] = {
      "Count == 1 || Count == 7 && Quiet == 0",
      "(Count == 1 || Count == 7) && Quiet == 1",
      "!(Count == 7) || !Quiet",
      "Count - 2 * 3 == 1 && (Count - 2) * 3 == 15",
      "(Flags | 2) == 7 && Flags & 4 && ~Quiet == -1",
      "NodeList |< {1..3, 7} && Count IN {1, 5..8}",
      "Ratio < 0.75000001 && Ratio > 7.4e-1",
      "Name ?= 'node*' && Names |< {'beta'}",
      "Endpoints.Port |< {443} && Count != Count@P",
      "-Count == -7 && Neg < -41.5",
  };
  for (const char* t : texts) {
    // Print with the world's own names so the text compiles in the same world.
    int rc = 0;
    cu_expr_handle_t a = w.compile(t, &rc);
    ASSERT_NE(a, 0u) << t;
    char* same_names = nullptr;
    ASSERT_EQ(cu_expand_expr_1(a, nullptr, nullptr, nullptr, nullptr, &same_names), 0) << t;
    cu_expr_handle_t b = w.compile(same_names, &rc);
    ASSERT_NE(b, 0u) << same_names << ": " << error_text();
    int same = 0, ra = -1, rb = -1;
    // Sameness ignores the constants' values, so it catches lost parentheses or changed operators
    // but not a badly printed number. Running both trees covers that: Ratio is 0.75, and if
    // 0.75000001 were printed as 0.75 the first comparison would turn false and rb would differ
    // from ra.
    EXPECT_EQ(cu_same_expr_1(a, b, 0, &same), 0);
    EXPECT_EQ(same, 1) << t << " printed as " << same_names;
    EXPECT_EQ(cu_exec_expr_1(a, 0, World::values, &w, &ra), 0);
    EXPECT_EQ(cu_exec_expr_1(b, 0, World::values, &w, &rb), 0);
    EXPECT_EQ(ra, rb) << t << " printed as " << same_names;
    cu_free_expanded_1(same_names);
    cu_free_expr_1(a, 0);
    cu_free_expr_1(b, 0);
  }
}

// Constants may differ in value and lists in length, as {1} and {5, 6} do. The operators, the
// joining && or ||, the name, its suffix, and whether an operand is a constant or another name all
// have to agree.
TEST(ExprSame, FormsApartFromTheirConstants) {
  World w;
  const struct {
    const char* a;
    const char* b;
    int same;
  } cases[] = {
      {"Name == ' '", "Name == 'sshd'", 1},
      {"(NodeIDs |< {1}) && (Count == 1)", "(NodeIDs |< {5, 6}) && (Count == 9)", 1},
      {"(NodeIDs |< {1}) && (Count == 1)", "(NodeIDs |< {5}) || (Count == 9)", 0},
      {"Count == 1", "Count != 1", 0},
      {"Count == 1", "Count@P == 1", 0},
      {"Count == 1", "Quiet == 1", 0},
      {"Count == 1", "Count == Quiet", 0},
  };
  for (const auto& c : cases) {
    int rc = 0;
    cu_expr_handle_t a = w.compile(c.a, &rc), b = w.compile(c.b, &rc);
    ASSERT_TRUE(a && b) << c.a << " / " << c.b;
    // Starting at -1 keeps an unwritten result from passing for either expected answer.
    int same = -1;
    EXPECT_EQ(cu_same_expr_1(a, b, 0, &same), 0);
    EXPECT_EQ(same, c.same) << c.a << " / " << c.b;
    cu_free_expr_1(a, 0);
    cu_free_expr_1(b, 0);
  }
}

}  // namespace
