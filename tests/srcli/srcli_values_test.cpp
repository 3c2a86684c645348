// Guards the registry commands' value syntax and printing: every type's text form
// read into the value the registry stores (binary digits, handle fields and their
// limits, arrays with blanks and trailing commas, quoted strings, structured data
// against its definition), the syntax errors as error records, and the printed forms
// with the quoting inside arrays and structured data.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "srcli/lib/srcli_messages.h"
#include "srcli/lib/srcli_output.h"
#include "srcli/lib/srcli_state.h"
#include "srcli/lib/srcli_values.h"

namespace {

// The parser and printer keep settings such as the operand, the exit code and the quoting switch
// between calls, so each test has to begin from a reset.
class SrcliValues : public ::testing::Test {
 protected:
  // The reset goes first so that the settings after it stay in force. cmd and OP then turn up in
  // every expected record, as in ERROR::OP::5::::0::cmd:.
  void SetUp() override {
    srcli_reset_state();
    srcli_set_progname("cmd");
    srcli_set_phase(2);
    srcli_set_operand("OP");
  }

  // Parses `text` as `type`; the rc, where the cursor stopped, and what went to
  // standard error.
  struct Parsed {
    // 0 when the text was accepted, -1 for a syntax error. A number that converts nothing also
    // gives 0.
    int rc;
    std::string rest, err;
    kz_value_t value{};
  };
  // The parser moves the cursor it is given, and rest copies what lies beyond it. delimiters names
  // the characters that end an unquoted string, and def describes the fields of structured data;
  // types that need neither leave them null.
  Parsed parse(const char* text, int type, const char* delimiters = nullptr, const sr_sd_def_t* def = nullptr) {
    Parsed p;
    const char* cursor = text;
    ::testing::internal::CaptureStderr();
    // Runs between the start and end of the capture, so err holds the messages of this one call
    // only.
    p.rc = srcli_string_to_value(&p.value, &cursor, type, delimiters, def);
    p.err = ::testing::internal::GetCapturedStderr();
    p.rest = cursor;
    return p;
  }

  static std::string printed(kz_data_type_t type, const kz_value_t& v) {
    char* buf = nullptr;
    std::size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    srcli_format_value(f, type, v);
    // A memory stream guarantees buf and len only after a flush or close, so the close must come
    // before the string is built. The buffer then belongs to the caller and is freed here.
    std::fclose(f);
    std::string s(buf, len);
    std::free(buf);
    return s;
  }
};

TEST_F(SrcliValues, NamesOfTypesAndQualifiers) {
  // Short names work all in upper or all in lower case, so UI and ui give 3 but Ui gives 0. Long
  // names must match exactly: int32 is known and Int32 is not. 0 means no such type.
  struct {
    const char* name;
    int code;
  } types[] = {{"int32", 2},        {"I", 2},      {"i", 2},    {"UI", 3},       {"ui", 3},  {"Ui", 0},
               {"uint64", 5},       {"UL", 5},     {"D", 7},    {"S", 8},        {"s", 8},   {"B", 9},
               {"RH", 10},          {"rh", 10},    {"rH", 0},   {"SD", 11},      {"sd", 11}, {"Int32", 0},
               {"char_ptr_array", 19}, {"sd_ptr_array", 22}, {"int32_array", 13}, {"", 0}, {"x", 0}};
  for (const auto& t : types) EXPECT_EQ(srcli_set_data_type(t.name), t.code) << t.name;
  EXPECT_EQ(srcli_set_qualifier("PK"), 3);
  EXPECT_EQ(srcli_set_qualifier("pk"), 3);
  EXPECT_EQ(srcli_set_qualifier("Pk"), 0);
  EXPECT_EQ(srcli_set_qualifier("st"), 2);
  EXPECT_EQ(srcli_set_qualifier("system"), 0);

  auto type_text = [](int code) {
    char* buf = nullptr;
    std::size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    srcli_print_datatype(f, code);
    std::fclose(f);
    std::string s(buf, len);
    std::free(buf);
    return s;
  };
  EXPECT_EQ(type_text(0), "uknown");
  // Codes 1 and 12 print nothing at all, unlike 0, which prints a word.
  EXPECT_EQ(type_text(1), "");
  EXPECT_EQ(type_text(12), "");
  EXPECT_EQ(type_text(10), "rsrc_handle_ptr");
  EXPECT_EQ(type_text(19), "char_ptr_array");
  EXPECT_EQ(type_text(22), "sd_ptr_array");
}

TEST_F(SrcliValues, NumbersConvertAsTheCLibraryDoes) {
  // The base follows the C prefixes: 0x10 is 16, and 010 below is octal and gives 8. Reading stops
  // at the first character that does not fit, and the blank after the number is left unread.
  auto p = parse("0x10 rest", KZ_INT32);
  EXPECT_EQ(p.value.val_int32, 16);
  EXPECT_EQ(p.rest, " rest");
  EXPECT_EQ(parse("010", KZ_UINT32).value.val_uint32, 8u);
  EXPECT_EQ(parse("  -5", KZ_INT64).value.val_int64, -5);
  // The largest 64-bit value, which would be lost if the text went through a signed type.
  EXPECT_EQ(parse("18446744073709551615", KZ_UINT64).value.val_uint64, 18446744073709551615ull);
  EXPECT_DOUBLE_EQ(parse("2.5", KZ_FLOAT64).value.val_float64, 2.5);
  // Text that is no number is not reported: the result is 0 with rc 0. A caller can notice it only
  // by seeing that the cursor has not moved.
  p = parse("abc", KZ_INT32);
  EXPECT_EQ(p.rc, 0);
  EXPECT_EQ(p.value.val_int32, 0);
  EXPECT_EQ(p.rest, "abc") << "nothing converted leaves the cursor where it was";
  // This type has no text form to read, so the call succeeds without consuming anything.
  p = parse("anything", KZ_SBS_PTR);
  EXPECT_EQ(p.rc, 0);
  EXPECT_EQ(p.rest, "anything");
}

TEST_F(SrcliValues, BinaryAndHandleTexts) {
  // Two digits make one byte, so 0aFF gives 0x0a and 0xff with length 2. Both the prefix and the
  // digits may be in either case.
  auto p = parse("0X0aFF", KZ_BINARY_PTR);
  ASSERT_EQ(p.rc, 0);
  ASSERT_EQ(p.value.ptr_binary->length, 2u);
  EXPECT_EQ(p.value.ptr_binary->data[0], 0x0a);
  EXPECT_EQ(p.value.ptr_binary->data[1], 0xff);
  // A prefix without digits is a valid empty value: a binary of length 0.
  p = parse("0x", KZ_BINARY_PTR);
  ASSERT_EQ(p.rc, 0);
  EXPECT_EQ(p.value.ptr_binary->length, 0u);
  // An odd number of digits, no prefix, and a prefix without its zero.
  for (const char* bad : {"0xabc", "abcd", "x0ab"}) {
    p = parse(bad, KZ_BINARY_PTR);
    EXPECT_EQ(p.rc, -1) << bad;
    EXPECT_EQ(p.err, std::string("ERROR::OP::5::::0::cmd: 2607-358 The binary value \"") + bad + "\" is not valid.\n");
  }

  // Six numbers separated by blanks, decimal or hexadecimal. Blanks before the first and after the
  // last are consumed, so the cursor ends right on tail.
  p = parse(" 0x1 0x2 3 4 5 6 tail", KZ_RSRC_HANDLE_PTR);
  ASSERT_EQ(p.rc, 0);
  const kz_resource_handle_t* h = p.value.ptr_rsrc_handle;
  EXPECT_EQ(h->header, 1);
  EXPECT_EQ(h->location, 2);
  EXPECT_EQ(h->id1, 3u);
  EXPECT_EQ(h->id4, 6u);
  EXPECT_EQ(p.rest, "tail");
  EXPECT_EQ(printed(KZ_RSRC_HANDLE_PTR, p.value), "0x0001 0x0002 0x00000003 0x00000004 0x00000005 0x00000006");
  // The failed binary values above have already set the exit code, so it is cleared to show that a
  // bad handle sets 5 by itself.
  srcli_set_exitcode(0);
  // The first two fields hold 16 bits and the other four 32, so 0x10000 and 0x100000000 are each
  // one too large. The remaining texts have too few fields or one that is no number.
  for (const char* bad : {"0x10000 0 0 0 0 0", "1 2 3", "0 0x10000 1 1 1 1", "1 1 0x100000000 1 1 1", "1 1 1 1 1 x"}) {
    p = parse(bad, KZ_RSRC_HANDLE_PTR);
    EXPECT_EQ(p.rc, -1) << bad;
    EXPECT_NE(p.err.find("2607-357"), std::string::npos) << p.err;
    EXPECT_EQ(srcli_get_exitcode(), 5);
  }
  kz_value_t none{};
  // An absent handle prints as six zero fields, and in quotes, unlike a handle that is present.
  EXPECT_EQ(printed(KZ_RSRC_HANDLE_PTR, none), "\"0x0000 0x0000 0x00000000 0x00000000 0x00000000 0x00000000\"");
}

TEST_F(SrcliValues, StringsAndArrays) {
  // The string ends before the first colon, and the blanks in front of it still count.
  auto p = parse("  lead and trail  ::x", KZ_CHAR_PTR, ":");
  ASSERT_EQ(p.rc, 0);
  EXPECT_STREQ(p.value.ptr_char, "  lead and trail  ") << "blanks stay part of an unquoted string";
  EXPECT_EQ(p.rest, "::x") << "the delimiter is not consumed";
  // Inside quotes the comma does not end the string. Blanks after the closing quote are skipped,
  // so the cursor lands on next.
  p = parse("'a,b'  next", KZ_CHAR_PTR, ",");
  EXPECT_STREQ(p.value.ptr_char, "a,b");
  EXPECT_EQ(p.rest, "next");
  p = parse("\"unclosed", KZ_CHAR_PTR);
  EXPECT_EQ(p.rc, -1);
  EXPECT_EQ(p.err, "ERROR::OP::5::::0::cmd: The string value \"\"unclosed\" has no closing quote.\n")
      << "an unclosed quote is refused, and says so";
  EXPECT_EQ(srcli_get_exitcode(), 5);

  // A comma before the closing brace adds no element. Blanks may follow a brace or comma before a
  // number, but {1 ,2} fails because a comma or brace must come right after the value. For strings
  // a blank belongs to the text, so {a, b} yields " b".
  struct Case {
    const char* text;
    int type;
    int rc;
    std::vector<std::string> elements;  // printed one by one
  } cases[] = {
      {"{1,2,}", KZ_INT32_ARRAY, 0, {"1", "2"}},
      {"{ 1, 2}", KZ_INT32_ARRAY, 0, {"1", "2"}},
      {"{1 ,2}", KZ_INT32_ARRAY, -1, {}},
      {"{}", KZ_INT32_ARRAY, 0, {}},
      {"  {7}  ", KZ_UINT64_ARRAY, 0, {"7"}},
      {"{1,2", KZ_INT32_ARRAY, -1, {}},
      {"1,2}", KZ_INT32_ARRAY, -1, {}},
      {"{a, b}", KZ_CHAR_PTR_ARRAY, 0, {"a", " b"}},
      {"{'x,y',z}", KZ_CHAR_PTR_ARRAY, 0, {"x,y", "z"}},
      {"{0x01,0x}", KZ_BINARY_PTR_ARRAY, 0, {"0x01", ""}},
      {"{a,1,2,3,4,5,6,7,8,9,10}", KZ_CHAR_PTR_ARRAY, 0, {"a", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}},
  };
  for (const Case& c : cases) {
    p = parse(c.text, c.type);
    EXPECT_EQ(p.rc, c.rc) << c.text;
    if (c.rc != 0) {
      EXPECT_NE(p.err.find("2607-360"), std::string::npos) << c.text << ": " << p.err;
      continue;
    }
    EXPECT_EQ(p.rest, "") << c.text;
    // Stops the test on a wrong count, since the loop below would otherwise read past the
    // elements.
    ASSERT_EQ(p.value.ptr_array->count, c.elements.size()) << c.text;
    // The table maps an array type to the type of its elements, which is what the printer needs
    // for one element alone.
    kz_data_type_t element = cu_dtc_base_types_1[c.type];
    for (std::size_t i = 0; i < c.elements.size(); ++i)
      EXPECT_EQ(printed(element, p.value.ptr_array->elements[i]), c.elements[i]) << c.text << " element " << i;
  }
  p = parse("{1 ,2}", KZ_INT32_ARRAY);
  EXPECT_EQ(p.err, "ERROR::OP::5::::0::cmd: 2607-360 The array value \"{1 ,2}\" does not have valid syntax.\n");
}

TEST_F(SrcliValues, StructuredDataFollowsItsDefinition) {
  // The fields lie directly behind the header in one block, so the allocation is sized for the
  // number of fields, and number_of_fields must agree with it.
  auto* two = static_cast<sr_sd_def_t*>(std::calloc(1, SR_SD_DEF_SIZE(2)));
  two->number_of_fields = 2;
  two->fields[0] = {KZ_INT32, const_cast<char*>("n")};
  two->fields[1] = {KZ_CHAR_PTR, const_cast<char*>("s")};
  auto p = parse("[1,abc]  rest", KZ_SD_PTR, nullptr, two);
  ASSERT_EQ(p.rc, 0) << p.err;
  ASSERT_EQ(p.value.ptr_sd->count, 2u);
  EXPECT_EQ(p.value.ptr_sd->elements[0].value.val_int32, 1);
  EXPECT_STREQ(p.value.ptr_sd->elements[1].value.ptr_char, "abc");
  EXPECT_EQ(p.rest, "rest");
  EXPECT_EQ(printed(KZ_SD_PTR, p.value), "[1,abc]");

  auto* one = static_cast<sr_sd_def_t*>(std::calloc(1, SR_SD_DEF_SIZE(1)));
  one->number_of_fields = 1;
  one->fields[0] = {KZ_INT32, const_cast<char*>("n")};
  auto* three = static_cast<sr_sd_def_t*>(std::calloc(1, SR_SD_DEF_SIZE(3)));
  three->number_of_fields = 3;
  for (int i = 0; i < 3; ++i) three->fields[i] = {KZ_INT32, const_cast<char*>("f")};
  // The number of values has to equal the number of fields: [1,2] is too long for one and too
  // short for three.
  for (const sr_sd_def_t* def : {one, three}) {
    p = parse("[1,2]", KZ_SD_PTR, nullptr, def);
    EXPECT_EQ(p.rc, -1);
    EXPECT_EQ(p.err, "ERROR::OP::5::::0::cmd: 2607-359 The structured data value \"[1,2]\" does not have valid syntax.\n");
  }
  // Arrays and handles do accept leading blanks, so the strictness is particular to structured
  // data.
  p = parse(" [1]", KZ_SD_PTR, nullptr, one);
  EXPECT_EQ(p.rc, -1) << "no blank may come before the bracket";
  kz_value_t kept{};
  kept.val_int64 = 77;
  const char* cursor = "[]";
  EXPECT_EQ(srcli_string_to_value(&kept, &cursor, KZ_SD_PTR, nullptr, nullptr), 0);
  EXPECT_EQ(kept.val_int64, 77) << "without a definition [] leaves the value as it was";

  // The one definition applies to each element. The commas inside the brackets separate fields,
  // and only those between brackets separate elements.
  p = parse("{[1,a],[2,b]}", KZ_SD_PTR_ARRAY, ",}", two);
  ASSERT_EQ(p.rc, 0) << p.err;
  EXPECT_EQ(printed(KZ_SD_PTR_ARRAY, p.value), "{[1,a],[2,b]}");
  std::free(one);
  std::free(two);
  std::free(three);
}

TEST_F(SrcliValues, PrintedStringsAreQuotedWhereTheyWouldNotReadBack) {
  char ab[] = "a,b", brace[] = "x}y", bracket[] = "p]q", nl[] = "x\ny\n", quote[] = "say \"hi\",\\";
  kz_value_t elems[3]{};
  elems[0].ptr_char = ab;
  elems[1].ptr_char = nullptr;
  elems[2].ptr_char = brace;
  auto* arr = static_cast<kz_array_t*>(std::calloc(1, KZ_ARRAY_SIZE(3)));
  arr->count = 3;
  // Copies only pointers to the local strings, so freeing the array at the end releases its own
  // block and nothing else.
  for (int i = 0; i < 3; ++i) arr->elements[i] = elems[i];
  kz_value_t v{};
  v.ptr_array = arr;
  EXPECT_EQ(printed(KZ_CHAR_PTR_ARRAY, v), "{\"a,b\",,\"x}y\"}") << "an absent string prints nothing between commas";

  auto* sd = static_cast<kz_structured_data_t*>(std::calloc(1, KZ_SD_SIZE(3)));
  sd->count = 3;
  sd->elements[0] = {KZ_CHAR_PTR, 0, {}};
  sd->elements[0].value.ptr_char = brace;
  sd->elements[1] = {KZ_CHAR_PTR, 0, {}};
  sd->elements[1].value.ptr_char = bracket;
  sd->elements[2] = {KZ_CHAR_PTR, 0, {}};
  sd->elements[2].value.ptr_char = quote;
  v.ptr_sd = sd;
  // What needs quoting depends on the container: here ] closes the value, so x}y stays bare and
  // p]q is quoted, the reverse of an array. The third string needs quotes for its comma, and its
  // own quotes and backslash each get a backslash in front.
  EXPECT_EQ(printed(KZ_SD_PTR, v), "[x}y,\"p]q\",\"say \\\"hi\\\",\\\\\"]");
  // The current container is remembered between calls; if it were left set, the next top-level
  // string would be quoted as if it were an element.
  EXPECT_EQ(srcli_current_output_type(), 0) << "printing restores the top-level context";

  v.ptr_char = nl;
  EXPECT_EQ(printed(KZ_CHAR_PTR, v), "x\\ny") << "inner newlines as \\n, the last one dropped";
  v.ptr_char = ab;
  EXPECT_EQ(printed(KZ_CHAR_PTR, v), "a,b") << "no quoting at the top level";
  // Forces quotes even at the top level. The switch outlives the call, so it is turned off again
  // before the checks that follow.
  srcli_set_quote_strings(true);
  EXPECT_EQ(printed(KZ_CHAR_PTR, v), "\"a,b\"");
  srcli_set_quote_strings(false);

  kz_value_t none{};
  // Null pointers print as empty values of their kind: brackets, braces, or nothing for a binary.
  EXPECT_EQ(printed(KZ_SD_PTR, none), "[]");
  EXPECT_EQ(printed(KZ_INT32_ARRAY, none), "{}");
  EXPECT_EQ(printed(KZ_BINARY_PTR, none), "");
  kz_value_t f{};
  f.val_float32 = 1.5f;
  EXPECT_EQ(printed(KZ_FLOAT32, f), "1.500000");
  std::free(arr);
  std::free(sd);
}

TEST_F(SrcliValues, LongOperandsInMessagesAreWholeAndBounded) {
  // A text far beyond any fixed message buffer is quoted whole, without overrun.
  std::string huge = "0x" + std::string(20001, 'a');
  // 20001 digits cannot pair up into bytes, so the value is refused and its full text has to
  // appear in the message.
  auto p = parse(huge.c_str(), KZ_BINARY_PTR);
  EXPECT_EQ(p.rc, -1);
  EXPECT_NE(p.err.find(huge), std::string::npos);
  // The newline comes after the quoted value and the closing words, so finding it last shows that
  // the end was not cut off.
  EXPECT_EQ(p.err.back(), '\n');
}

}  // namespace
