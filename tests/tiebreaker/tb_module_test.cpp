// Guards what every tie-breaker caller relies on beyond one module: the word
// reader (empty words, cut words), the joined device text (node words after
// the common ones), error recording with the domain manager's message numbers
// (and the bad-id text), the available-type table built from DefinableTypes,
// and the two modules without a device.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/tiebreaker/tb_error_probe.h"
#include "tiebreaker/tb_module.h"

namespace {

// Runs the reader through its whole sequence: init_token, get_token until it reports no more
// words, then deinit_token, which must reset the buffer pointer. maxlen counts the ending NUL, so
// 5 leaves room for four letters.
std::vector<std::string> words(const char* text, int maxlen) {
  token_info tok{};
  EXPECT_EQ(init_token(&tok, text, kTbWordSeparators), 0);
  std::vector<std::string> out;
  std::vector<char> buf(static_cast<std::size_t>(maxlen));
  while (get_token(&tok, buf.data(), maxlen, kTbWordSkips)) out.emplace_back(buf.data());
  deinit_token(&tok);
  EXPECT_EQ(tok.buffer, nullptr);
  return out;
}

// A comma ends a word even when nothing precedes it, so ",,A=1" starts with two empty words,
// whereas runs of spaces yield none. The rest of a word that is cut is dropped: "LONGWORD=123456"
// gives "LONG" and no second word.
TEST(TieBreakerWords, SeparatorsSkipsAndCutWords) {
  struct Case {
    const char* text;
    int maxlen;
    std::vector<std::string> expect;
  } cases[] = {
      {",,A=1", 16, {"", "", "A=1"}},
      {"  A=1  B=2", 16, {"A=1", "B=2"}},
      {"A=1, B=2", 16, {"A=1", "B=2"}},
      {"LONGWORD=123456", 5, {"LONG"}},
      {"", 16, {}},
      {"   ", 16, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(words(c.text, c.maxlen), c.expect) << "text \"" << c.text << "\"";
}

TEST(TieBreakerWords, NodeWordsFollowTheCommonOnesAndAreNeverCut) {
  // The joined text comes from malloc and belongs to the caller. One space is put between the
  // parts even when the first is missing.
  char* joined = tb_join_device_text("HOST=1", "HOST=2");
  ASSERT_NE(joined, nullptr);
  EXPECT_STREQ(joined, "HOST=1 HOST=2");
  std::free(joined);
  joined = tb_join_device_text(nullptr, "ID=3");
  EXPECT_STREQ(joined, " ID=3") << "a missing text counts as empty";
  std::free(joined);

  std::vector<std::pair<std::string, std::string>> seen;
  std::string long_value(5000, 'v');
  // "plain" has no '=', and "=x" has an empty key that is still reported. Both HOST words arrive
  // in text order, so the callback decides which one counts.
  std::string text = "HOST=1 plain ,KEY=" + long_value + " HOST=2 =x";
  ASSERT_EQ(tb_for_each_word(
                text.c_str(),
                [](const char* k, const char* v, void* c) {
                  // The lambda captures nothing and gets the vector through the context pointer;
                  // the strings are copied into it, as the pointers are the reader's.
                  static_cast<std::vector<std::pair<std::string, std::string>>*>(c)->emplace_back(k, v);
                },
                &seen),
            0);
  std::vector<std::pair<std::string, std::string>> expect = {{"HOST", "1"}, {"KEY", long_value}, {"HOST", "2"}, {"", "x"}};
  EXPECT_EQ(seen, expect) << "words without '=' are skipped; a long value arrives whole";
}

TEST(TieBreakerErrors, RecordsTheDomainManagersMessagesAndTheBadIdText) {
  // The first argument is recorded as the error id and also returned, so a caller can record and
  // return in one statement.
  EXPECT_EQ(tb_set_error(TB_ERR_FAILED, TB_MSG_BAD_DEVICE_INFO, "HOST=1", ""), TB_ERR_FAILED);
  tbtest::RecordedError e = tbtest::recorded_error();
  EXPECT_EQ(e.id, -1);
  EXPECT_EQ(e.msg, 106);
  EXPECT_EQ(e.message, "2632-106 The fields DeviceInfo(HOST=1) or NodeInfo() of ZEQ.TieBreaker are not configured correctly.\n");

  EXPECT_EQ(tb_set_error(TB_ERR_FAILED, TB_MSG_PROGRAM_ERROR, "/p reserve   ", "%s%n%x"), -1);
  EXPECT_EQ(tbtest::recorded_error().message,
            "2632-122 /p reserve   : The following error was returned from the TieBreaker subsystem: \n       %s%n%x")
      << "a program's output is an insert, never a format";

  // These numbers lie just outside 1 to 122, one at each end.
  for (int bad : {0, 123}) {
    EXPECT_EQ(tb_set_error(-1, bad, "ignored"), -1);
    e = tbtest::recorded_error();
    EXPECT_EQ(e.message, "Bad message id for message set DomainMgr_set");
    EXPECT_TRUE(e.texts.empty()) << "no insert is read for the bad-id text";
  }

  // The domain manager's own table, once registered, gives the texts.
  const char* texts[123] = {};
  // The table is indexed by message number, so 123 entries cover 0 to 122. Just 108 is filled,
  // which lets the 107 below test the fallback.
  texts[108] = "DMG %1$s %2$d\n";
  kz_msg_table_t table{"ZEQ.DomainMgr.cat", 1, 123, texts, "bad"};
  tb_set_message_table(&table);
  tb_set_error(-1, TB_MSG_NO_DEVICE, "sg", -1);
  EXPECT_EQ(tbtest::recorded_error().message, "DMG sg -1\n");
  tb_set_error(-2, TB_MSG_NO_MEMORY);
  EXPECT_EQ(tbtest::recorded_error().message,
            "2632-107 Required memory could not be allocated during the tie-breaker operation.\n")
      << "a number the table leaves empty keeps the modules' text";
  // The table and its texts are locals of this test; unregistering them keeps the module from
  // holding pointers to them after it returns.
  tb_set_message_table(nullptr);
}

// DefinableTypes as the class attribute holds it: structured values {TypeName, Path}.
struct TypeArray {
  // Owns the structured values; the array merely points to them, and the destructor frees both.
  std::vector<kz_structured_data_t*> sds;
  kz_array_t* array = nullptr;

  // Allocates the header and its fields as one zeroed block. The strings are borrowed, so they
  // must outlive the object, as literals do.
  kz_structured_data_t* sd(std::vector<std::pair<kz_data_type_t, const char*>> fields) {
    auto* s = static_cast<kz_structured_data_t*>(std::calloc(1, KZ_SD_SIZE(fields.size())));
    s->count = static_cast<std::uint32_t>(fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
      s->elements[i].type = fields[i].first;
      s->elements[i].value.ptr_char = const_cast<char*>(fields[i].second);
    }
    sds.push_back(s);
    return s;
  }
  // Meant for one call per object, since array holds a single allocation. A null element is
  // allowed and stands for a missing value.
  void build(const std::vector<kz_structured_data_t*>& elements) {
    array = static_cast<kz_array_t*>(std::calloc(1, KZ_ARRAY_SIZE(elements.size())));
    array->count = static_cast<std::uint32_t>(elements.size());
    for (std::size_t i = 0; i < elements.size(); ++i) array->elements[i].ptr_sd = elements[i];
  }
  ~TypeArray() {
    for (auto* s : sds) std::free(s);
    std::free(array);
  }
};

TEST(TieBreakerTypes, AvailableTypesFromDefinableTypes) {
  TypeArray a;
  // Of the seven elements three survive: EXEC, scsi and Fail. A usable entry needs both fields and
  // a text as its name, while its path may be null.
  a.build({a.sd({{KZ_CHAR_PTR, "EXEC"}, {KZ_CHAR_PTR, "/opt/tb"}}),
           a.sd({{KZ_CHAR_PTR, "Solo"}}),                            // one field
           a.sd({{KZ_CHAR_PTR, nullptr}, {KZ_CHAR_PTR, "/x"}}),       // no name
           a.sd({{KZ_INT32, nullptr}, {KZ_CHAR_PTR, "/x"}}),          // a name that is no text
           nullptr,                                                    // no value
           a.sd({{KZ_CHAR_PTR, "scsi"}, {KZ_CHAR_PTR, nullptr}}),     // case matters
           a.sd({{KZ_CHAR_PTR, "Fail"}, {KZ_CHAR_PTR, nullptr}})});
  // A starting value of 99 shows that the call sets the count itself.
  unsigned n = 99;
  TieBreakerType* t = buildAvailableTBTypes(a.array, n);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(n, 3u);
  EXPECT_STREQ(t[0].pTypeName, "EXEC");
  // The module is found by exact name. An unknown name keeps its entry but gets no function table,
  // so callers must check pFuncTab.
  EXPECT_EQ(t[0].pFuncTab, &tb_execProg);
  EXPECT_STREQ(t[0].pPath, "/opt/tb");
  EXPECT_EQ(t[0].min_norq_ver, 0x02040100u);
  EXPECT_STREQ(t[1].pTypeName, "scsi");
  EXPECT_EQ(t[1].pFuncTab, nullptr) << "a lower-case name has no module";
  EXPECT_EQ(t[1].pPath, nullptr);
  EXPECT_EQ(t[2].pFuncTab, &tb_fail);
  EXPECT_EQ(tb_find_type(t, n, "Fail"), &t[2]);
  EXPECT_EQ(tb_find_type(t, n, "fail"), nullptr);
  // The caller releases the table with one free; the entries are not freed separately.
  std::free(t);

  TypeArray none;
  none.build({none.sd({{KZ_CHAR_PTR, "Solo"}})});
  // With no usable entry the result is null, and the count drops from the earlier 3 to 0.
  EXPECT_EQ(buildAvailableTBTypes(none.array, n), nullptr);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(buildAvailableTBTypes(nullptr, n), nullptr);
}

TEST(TieBreakerTypes, PredefinedTypesAndTheDevicelessModules) {
  ASSERT_EQ(numPredefinedTypes, 4u);
  // The order is part of the check: both lists are compared with predefinedTypes index by index.
  const char* names[] = {"SCSI", "EXEC", "Operator", "Fail"};
  const tb_func_table* tables[] = {&tb_scsi, &tb_execProg, &tb_operator, &tb_fail};
  for (unsigned i = 0; i < 4; ++i) {
    EXPECT_STREQ(predefinedTypes[i].pTypeName, names[i]);
    EXPECT_EQ(predefinedTypes[i].pFuncTab, tables[i]);
  }
  // These modules supply just reserve and release. The other entries are null, so a caller has to
  // test them before calling.
  for (const tb_func_table* t : {&tb_operator, &tb_fail}) {
    EXPECT_EQ(t->p_tb_init, nullptr);
    EXPECT_EQ(t->p_tb_term, nullptr);
    EXPECT_EQ(t->p_tb_chg, nullptr);
    EXPECT_EQ(t->p_tb_reserve_hb, nullptr);
    EXPECT_EQ(t->p_quorumprobe, nullptr);
    EXPECT_EQ(t->p_tb_validate, nullptr);
    EXPECT_EQ(t->p_tb_release(nullptr), 0);
  }
  // Neither module needs a handle, and their verdicts are fixed: Operator leaves the tie
  // undetermined, Fail denies it.
  EXPECT_EQ(tb_operator.p_tb_reserve(nullptr), TB_RESERVE_UNDETERMINED);
  EXPECT_EQ(tb_fail.p_tb_reserve(nullptr), TB_RESERVE_DENIED);
}

}  // namespace
