// The resource command library without a daemon: values of every type read
// from operand text and printed back, quoting at each level, handles, name,
// node and name/value lists, selections built from operand pieces, and the
// phase-2 error records with the exit code kept at its highest (one line
// each, at a terminal too); memory that cannot
// be had ends a command with the record of a failed malloc, not an abort.
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "mccli/lib/mccli_cmd.h"
#include "mccli/lib/mccli_frame.h"
#include "mccli/lib/mccli_output.h"
#include "mccli/lib/mccli_parse.h"
#include "mccli/lib/mccli_select.h"
#include "mccli/lib/mccli_target.h"

namespace {

// What fn writes to a stream.
std::string to_string(const std::function<void(FILE*)>& fn) {
  // open_memstream sets buf and len on a flush or on the close, so the string is built only after
  // fclose. The buffer comes from malloc and is given back with free.
  char* buf = nullptr;
  std::size_t len = 0;
  FILE* f = open_memstream(&buf, &len);
  fn(f);
  std::fclose(f);
  std::string s(buf, len);
  std::free(buf);
  return s;
}

// What fn writes to standard error.
std::string stderr_of(const std::function<void()>& fn) {
  // Text already buffered goes to the real standard error first, or it would end up in the
  // captured text.
  std::fflush(stderr);
  // The swap is made on descriptor 2, so output that bypasses the stderr stream is caught as well.
  // A temporary file takes any usual amount of text without a reader, where a pipe could fill up
  // and block fn.
  FILE* tmp = std::tmpfile();
  int saved = ::dup(2);
  ::dup2(fileno(tmp), 2);
  fn();
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  // Descriptor 2 was a duplicate of tmp's and shared its file offset, which now stands at the end
  // of what fn wrote. Without the rewind the loop below would read nothing.
  std::rewind(tmp);
  std::string s;
  char b[512];
  std::size_t n;
  while ((n = std::fread(b, 1, sizeof b, tmp)) > 0) s.append(b, n);
  std::fclose(tmp);
  return s;
}

// The outcome of one parse: rc and rest are set on success and failure alike, printed only when rc
// is 0. The tests judge a value by printed, because parse has released what v points to by the
// time it returns.
struct Parsed {
  int rc = -1;
  kz_value_t v{};
  std::string rest;
  std::string printed;
};

// Reads text as one value of the type and prints it back as an attribute called name. The name
// matters to the result: the formatter treats "NodeList" differently from other names.
Parsed parse(const char* text, kz_data_type_t type, const char* terms = nullptr, const char* name = "X") {
  Parsed p;
  // The parser takes a writable cursor and moves it past what it consumed, so it works on a copy.
  // The copy must outlive the assignment to rest, which reads through the cursor.
  std::string copy = text;
  char* cur = copy.data();
  p.rc = mccli_string_to_value(&p.v, &cur, type, terms, nullptr);
  p.rest = cur;
  if (p.rc == 0) {
    // The attribute holds a plain copy of p.v and so shares its indirect data; it has to be
    // printed before free_indirect_data runs.
    mc_attribute_t a{const_cast<char*>(name), 0, type, p.v};
    p.printed = to_string([&](FILE* f) { mccli_format_attr_value(&a, f); });
    free_indirect_data(&p.v, type);
  }
  return p;
}

// The library keeps its settings for the whole process, so each test starts from the state set
// here: phase 1, no forced quoting, "::" between fields and no operand. A test may change a
// setting without putting it back.
class Library : public ::testing::Test {
 protected:
  // NLSPATH names a place without message catalogs, so the expected texts do not depend on what is
  // installed. Nothing here sets the exit code, which only rises: the test that expects 5 has to
  // run before the phase 2 test, which ends at 6.
  void SetUp() override {
    ::setenv("NLSPATH", "/nonexistent/%N", 1);
    mccli_set_progname("cmd");
    mccli_set_phase(1);
    mccli_set_quotestrings(0);
    mccli_set_output_delimiter("::");
    mccli_set_operand("");
  }
};

TEST_F(Library, NumbersBinariesAndStringsReadAndPrintInTheirForms) {
  // The prefix picks the base: "0x10" is 16 and "010" is 8. Text that is no number of the type is
  // not an error by rc: it gives 0, value 0 and an unmoved cursor, so a caller must look at the
  // text left. "-1" as KZ_UINT32 wraps to 4294967295, while 4294967296 does not fit and is left.
  // Binaries and quoted strings do fail with -1, as for the odd digit count of "0xabc".
  struct Case {
    const char* text;
    kz_data_type_t type;
    int rc;
    const char* printed;
    const char* rest;
  } cases[] = {
      {"0x10", KZ_INT32, 0, "16", ""},
      {"010", KZ_INT32, 0, "8", ""},
      {" 7 ", KZ_INT32, 0, "7", ""},
      {"-2147483648", KZ_INT32, 0, "-2147483648", ""},
      {"2147483648", KZ_INT32, 0, "0", "2147483648"},  // out of range: not a number, text left
      {"abc", KZ_UINT32, 0, "0", "abc"},
      {"4294967295", KZ_UINT32, 0, "4294967295", ""},
      {"-1", KZ_UINT32, 0, "4294967295", ""},
      {"4294967296", KZ_UINT32, 0, "0", "4294967296"},
      {"-9223372036854775808", KZ_INT64, 0, "-9223372036854775808", ""},
      {"18446744073709551615", KZ_UINT64, 0, "18446744073709551615", ""},
      {"1.5e3", KZ_FLOAT64, 0, "1500", ""},
      {"0.25", KZ_FLOAT32, 0, "0.25", ""},
      {"0x01abff", KZ_BINARY_PTR, 0, "0x01abff", ""},
      {"0x", KZ_BINARY_PTR, 0, "", ""},
      {"0xabc", KZ_BINARY_PTR, -1, nullptr, "0xabc"},
      {"ABCD", KZ_BINARY_PTR, -1, nullptr, "ABCD"},
      {"'a b'", KZ_CHAR_PTR, 0, "a b", ""},
      {"\"say \\\"hi\\\"\"", KZ_CHAR_PTR, 0, "say \"hi\"", ""},
      {"\"open", KZ_CHAR_PTR, -1, nullptr, "\"open"},
      {"plain text", KZ_CHAR_PTR, 0, "plain text", ""},
  };
  for (const Case& c : cases) {
    Parsed p = parse(c.text, c.type);
    EXPECT_EQ(p.rc, c.rc) << c.text;
    // Refused inputs have no printed form; the null also must not reach the comparison, which
    // would build a string from it.
    if (c.printed) {
      EXPECT_EQ(p.printed, c.printed) << c.text;
    }
    EXPECT_EQ(p.rest, c.rest) << c.text;
  }
}

TEST_F(Library, ParseErrorsAreTheCatalogMessagesWithExitCodeFive) {
  std::string err = stderr_of([] { parse("0xabc", KZ_BINARY_PTR); });
  EXPECT_EQ(err, "cmd: 2612-040 The binary value \"0xabc\" is not valid.\n");
  err = stderr_of([] { parse("\"open", KZ_CHAR_PTR); });
  // The message puts its own quotes around the operand text, which itself begins with one, hence
  // the doubled quote.
  EXPECT_EQ(err, "cmd: 2612-039 The string \"\"open\" is missing a closing quote character.\n");
  EXPECT_EQ(mccli_get_exitcode(), 5);
}

TEST_F(Library, HandlesTakeSixNumbersWithinTheirWidths) {
  kz_resource_handle_t h{};
  // Numbers may be hexadecimal or decimal within one handle. The first two are 16 bits wide and
  // the other four 32 bits, as the padded output below shows.
  ASSERT_EQ(mccli_parse_rh("0x1 0x2 3 4 5 6", &h), 0);
  EXPECT_EQ(h.header, 1);
  EXPECT_EQ(h.location, 2);
  EXPECT_EQ(h.id4, 6u);
  EXPECT_EQ(to_string([&](FILE* f) { mccli_format_rh(&h, f); }),
            "0x0001 0x0002 0x00000003 0x00000004 0x00000005 0x00000006");
  // What follows the sixth number is the caller's.
  ASSERT_EQ(mccli_parse_rh("1 2 3 4 5 6 7", &h), 0);
  EXPECT_EQ(h.id4, 6u);
  // One case for each limit: 0x10000 is one more than 16 bits hold, five numbers are one too few,
  // 0x100000000 is one more than 32 bits hold. A minus sign is refused here, although a KZ_UINT32
  // value accepts "-1".
  for (const char* bad : {"0x10000 0 0 0 0 0", "1 2 3 4 5", "1 2 3 4 5 0x100000000", "-1 0 0 0 0 0"}) {
    std::string err = stderr_of([&] { EXPECT_EQ(mccli_parse_rh(bad, &h), -1) << bad; });
    EXPECT_NE(err.find("2612-004"), std::string::npos) << bad;
    EXPECT_NE(err.find(std::string("\"") + bad + "\""), std::string::npos) << err;
  }
  // A null handle prints as six zeros inside quotes, where a real handle prints bare.
  EXPECT_EQ(to_string([&](FILE* f) { mccli_format_rh(nullptr, f); }),
            "\"0x0000 0x0000 0x00000000 0x00000000 0x00000000 0x00000000\"");
}

TEST_F(Library, ArraysAndStructuresRoundTripWithQuotingWhereAReaderNeedsIt) {
  // A string element is printed with quotes only if it holds a character that would end it: "b,c"
  // and "x}y" keep theirs, while a and x]y go bare inside braces. The comma before the closing
  // brace counts: {a,"b,c","x}y",} has a fourth, empty element, and it is printed back. Handles
  // come back padded to full width, 0x1 as 0x0001.
  struct Case {
    const char* text;
    kz_data_type_t type;
    int rc;
    const char* printed;
  } cases[] = {
      {"{1, 2}", KZ_UINT32_ARRAY, 0, "{1,2}"},
      {"{}", KZ_UINT32_ARRAY, 0, "{}"},
      {"{1;2}", KZ_UINT32_ARRAY, -1, nullptr},
      {"{a,\"b,c\",\"x}y\",}", KZ_CHAR_PTR_ARRAY, 0, "{a,\"b,c\",\"x}y\",}"},
      {"{\"a\", \"b\"}", KZ_CHAR_PTR_ARRAY, 0, "{a,b}"},
      {"{x]y}", KZ_CHAR_PTR_ARRAY, 0, "{x]y}"},
      {"{0x01,0x}", KZ_BINARY_PTR_ARRAY, 0, "{0x01,}"},
      {"{0x1 0 0 0 0 9}", KZ_RSRC_HANDLE_PTR_ARRAY, 0, "{0x0001 0x0000 0x00000000 0x00000000 0x00000000 0x00000009}"},
      {"[]", KZ_SD_PTR, 0, "[]"},
      {"[1]", KZ_SD_PTR, -1, nullptr},  // no definition: only the empty value
  };
  for (const Case& c : cases) {
    Parsed p = parse(c.text, c.type);
    EXPECT_EQ(p.rc, c.rc) << c.text;
    if (c.printed) {
      EXPECT_EQ(p.printed, c.printed) << c.text;
    }
  }
}

TEST_F(Library, StructuresFollowTheirDefinitionAndRefuseExtraElements) {
  mc_sd_element_t elems[2] = {{const_cast<char*>("Count"), nullptr, nullptr, KZ_INT32, 0},
                              {const_cast<char*>("Text"), nullptr, nullptr, KZ_CHAR_PTR, 1}};
  // Value initialization leaves the other fields zero, the error number among them, so this passes
  // for a definition without an error.
  mc_qdef_sd_rsp_t def{};
  def.mc_sd_elements = elems;
  def.mc_element_count = 2;
  std::string text = "[7,\"a,b\"]";
  char* cur = text.data();
  kz_value_t v{};
  ASSERT_EQ(mccli_string_to_value(&v, &cur, KZ_SD_PTR, nullptr, &def), 0);
  ASSERT_EQ(v.ptr_sd->count, 2u);
  EXPECT_EQ(to_string([&](FILE* f) { mccli_format_value(&v, KZ_SD_PTR, f); }), "[7,\"a,b\"]");
  // v is used again for the next parse, so the structure it points to is released first.
  mccli_free_sd_value(v.ptr_sd);
  // Empty brackets are one element, the first of the definition, empty.
  std::string empty = "[]";
  cur = empty.data();
  ASSERT_EQ(mccli_string_to_value(&v, &cur, KZ_SD_PTR, nullptr, &def), 0);
  // The count is 1 although the definition has two elements: a reader of the value must go by its
  // own count, not by the definition's.
  ASSERT_EQ(v.ptr_sd->count, 1u);
  EXPECT_EQ(v.ptr_sd->elements[0].type, KZ_INT32);
  EXPECT_EQ(v.ptr_sd->elements[0].value.val_int32, 0);
  EXPECT_EQ(*cur, '\0');
  mccli_free_sd_value(v.ptr_sd);
  // Three elements against a definition of two: the third has no type to be read as, so the whole
  // value is refused.
  std::string extra = "[1,x,2]";
  cur = extra.data();
  std::string err = stderr_of([&] { EXPECT_EQ(mccli_string_to_value(&v, &cur, KZ_SD_PTR, nullptr, &def), -1); });
  EXPECT_NE(err.find("2612-361"), std::string::npos) << err;
}

TEST_F(Library, StringWriterQuotesByLevelAndEscapesNewlines) {
  // Writes s once under the given settings and restores them, so the checks do not affect each
  // other. Level 0 pushes nothing and stands for output outside any array or structure; quote_all
  // asks for quotes whatever the text holds.
  auto out = [](const char* s, int level, int quote_all) {
    mccli_set_quotestrings(quote_all);
    if (level) mccli_push_output_type(level);
    std::string r = to_string([&](FILE* f) { mccli_output_string(f, s); });
    if (level) mccli_pop_output_type();
    mccli_set_quotestrings(0);
    return r;
  };
  EXPECT_EQ(out("a,b", 0, 0), "a,b");
  EXPECT_EQ(out("a,b", 1, 0), "\"a,b\"");
  EXPECT_EQ(out("a,b", 2, 0), "\"a,b\"");
  EXPECT_EQ(out("a,b", 0, 1), "\"a,b\"");
  // The level decides which closing character needs quotes: at level 1 it is the brace, at level 2
  // the bracket. A comma needs them at both.
  EXPECT_EQ(out("x}y", 1, 0), "\"x}y\"");
  EXPECT_EQ(out("x}y", 2, 0), "x}y");
  EXPECT_EQ(out("x]y", 2, 0), "\"x]y\"");
  EXPECT_EQ(out("x]y", 1, 0), "x]y");
  // The inner newline becomes a backslash and an n, and the newline at the end is dropped, so the
  // output stays on one line.
  EXPECT_EQ(out("line\nnext\n", 0, 0), "line\\nnext");
  // Quotes and backslashes inside the text are escaped only when the string itself is quoted; bare
  // output leaves them as they are.
  EXPECT_EQ(out("say \"x\"", 0, 0), "say \"x\"");
  EXPECT_EQ(out("say \"x\" \\", 0, 1), "\"say \\\"x\\\" \\\\\"");
  EXPECT_EQ(out("", 0, 0), "");
  EXPECT_EQ(out("", 0, 1), "\"\"");
  // The two bytes of the UTF-8 letter pass through unescaped; the comma alone causes the quotes.
  // In the literal, a character from 0-9 or a-f straight after \xa9 would become part of that
  // escape.
  EXPECT_EQ(out("h\xc3\xa9,", 1, 0), "\"h\xc3\xa9,\"");
}

TEST_F(Library, AQuotedStringReadsBackExactlyWhatTheQuotingWriterWrote) {
  const char* texts[] = {"plain", "a,b}c]", "quote \" and 'single'", "back\\slash", "two\nlines", ""};
  for (const char* t : texts) {
    // Forced quoting is what makes every text readable again: the empty string would otherwise
    // print as nothing, and "a,b}c]" would go bare at this level.
    mccli_set_quotestrings(1);
    std::string printed = to_string([&](FILE* f) { mccli_output_string(f, t); });
    mccli_set_quotestrings(0);
    std::string copy = printed;
    char* cur = copy.data();
    kz_value_t v{};
    ASSERT_EQ(mccli_string_to_value(&v, &cur, KZ_CHAR_PTR, nullptr, nullptr), 0) << printed;
    EXPECT_STREQ(v.ptr_char, t) << printed;
    // The cursor has passed the closing quote, so no escaped character was taken for the end of
    // the string.
    EXPECT_STREQ(cur, "");
    free_indirect_data(&v, KZ_CHAR_PTR);
  }
}

TEST_F(Library, NodeListArraysOfOneElementPrintBare) {
  // Only an attribute named exactly NodeList loses its braces, and only with a single element: {5}
  // prints as 5, {5,6} stays whole, and {5} under the name Nodes keeps its braces.
  Parsed one = parse("{5}", KZ_UINT32_ARRAY, nullptr, "NodeList");
  EXPECT_EQ(one.printed, "5");
  Parsed two = parse("{5,6}", KZ_UINT32_ARRAY, nullptr, "NodeList");
  EXPECT_EQ(two.printed, "{5,6}");
  Parsed neg = parse("{-1}", KZ_INT32_ARRAY, nullptr, "NodeList");
  EXPECT_EQ(neg.printed, "-1");
  Parsed other = parse("{5}", KZ_UINT32_ARRAY, nullptr, "Nodes");
  EXPECT_EQ(other.printed, "{5}");
}

TEST_F(Library, TypeNamesAndVariableTypeNames) {
  EXPECT_STREQ(mccli_get_type_name(9), "KZ_BINARY_PTR");
  // 23 is one past KZ_SD_PTR_ARRAY, which is 22; a number without a name gives a fixed text, not a
  // null pointer.
  EXPECT_STREQ(mccli_get_type_name(23), "KZ_UNKNOWN");
  EXPECT_STREQ(mccli_get_vartype_name(3), "quantum");
  EXPECT_STREQ(mccli_get_vartype_name(4), "counter");
  EXPECT_EQ(mccli_get_data_type("KZ_UINT32"), 3);
  // Parentheses around a type name are accepted only as a pair, and the name must be complete. An
  // unknown name gives -1.
  EXPECT_EQ(mccli_get_data_type("(KZ_SD_PTR_ARRAY)"), 22);
  EXPECT_EQ(mccli_get_data_type("(KZ_UINT32"), -1);
  EXPECT_EQ(mccli_get_data_type("uint32"), -1);
}

TEST_F(Library, NameListsDropEmptyPiecesAndCheckWildcards) {
  char** list = nullptr;
  unsigned n = 0;
  int wc = 0;
  ASSERT_EQ(mccli_parse_name_list("a::::b", "::", &list, &n, &wc), 0);
  // Splitting "a::::b" at "::" gives a, an empty piece and b; the empty one is dropped and not
  // counted.
  ASSERT_EQ(n, 2u);
  EXPECT_STREQ(list[0], "a");
  EXPECT_STREQ(list[1], "b");
  EXPECT_EQ(wc, 0);
  // A name list is given back with one free of the array, unlike a node name list, which has its
  // own release function that needs the count.
  std::free(list);
  ASSERT_EQ(mccli_parse_name_list("*p32::Name", "::", &list, &n, &wc), 0);
  EXPECT_EQ(wc, 1);
  std::free(list);
  // After the star may come a letter alone, or a letter with a decimal or hexadecimal number. An
  // unknown letter as in *q, or stray text after the number as in *p3x, is refused.
  for (const char* ok : {"*", "*b", "*d0x20"}) {
    EXPECT_EQ(mccli_parse_name_list(ok, "::", &list, &n, &wc), 0) << ok;
    std::free(list);
  }
  std::string err = stderr_of([&] { EXPECT_EQ(mccli_parse_name_list("x::*q::y", "::", &list, &n, &wc), -1); });
  // The message quotes everything from the faulty wildcard to the end of the list, here "*q::y",
  // and ends with a blank before the newline.
  EXPECT_EQ(err, "cmd: 2612-034 Syntax of wildcard (*q::y) in attribute list is not valid. \n");
  err = stderr_of([&] { EXPECT_EQ(mccli_parse_name_list("*p3x", "::", &list, &n, &wc), -1); });
  EXPECT_NE(err.find("2612-034"), std::string::npos);
}

TEST_F(Library, NodeNameListsTakeCommaSeparatedNames) {
  char** list = nullptr;
  unsigned n = 0;
  ASSERT_EQ(mccli_parse_nodename_list(" n1 , \"n 2\",n3", &list, &n), 0);
  ASSERT_EQ(n, 3u);
  // Blanks around a name are dropped, those inside quotes are kept, and the quotes themselves are
  // removed.
  EXPECT_STREQ(list[1], "n 2");
  mccli_free_nodename_list(list, n);
  for (const char* bad : {"a,,b", "a b", "\"x"}) {
    std::string err = stderr_of([&] { EXPECT_EQ(mccli_parse_nodename_list(bad, &list, &n), -1) << bad; });
    EXPECT_TRUE(err.find("2612-362") != std::string::npos || err.find("2612-039") != std::string::npos) << err;
    // list still held the address of the list released above, so this shows that a failed parse
    // clears it and leaves the caller nothing to free.
    EXPECT_EQ(list, nullptr);
  }
}

TEST_F(Library, NameValueListsSplitAttributesFromOptions) {
  char **pairs = nullptr, **opts = nullptr;
  unsigned n = 0, on = 0;
  ASSERT_EQ(mccli_parse_name_value_list("A::1::::opt::2", "::", &pairs, &n, &opts, &on), 0);
  // The counts are of strings, not of pairs. "A::1::::opt::2" splits into A, 1, an empty piece,
  // opt and 2; the empty piece stands where a name is due, and so it ends the attributes and
  // starts the options.
  ASSERT_EQ(n, 2u);
  ASSERT_EQ(on, 2u);
  EXPECT_STREQ(pairs[1], "1");
  EXPECT_STREQ(opts[0], "opt");
  std::free(pairs);
  std::free(opts);
  // An empty piece where a value is due is an empty value.
  ASSERT_EQ(mccli_parse_name_value_list("A::::B::x", "::", &pairs, &n, nullptr, nullptr), 0);
  // Here the empty piece follows a name, so the same four colons do not start options: the strings
  // are A, an empty value, B and x.
  ASSERT_EQ(n, 4u);
  EXPECT_STREQ(pairs[1], "");
  std::free(pairs);
  // In order: options where none are taken, an attribute without a value, an empty option name
  // after the one that starts the options, and an option without a value.
  struct Bad {
    const char* text;
    bool options;
    const char* id;
  } bad[] = {{"A::1::::opt::2", false, "2612-035"},
             {"A::1::B", true, "2612-036"},
             {"A::1::::::x", true, "2612-037"},
             {"A::1::::opt", true, "2612-038"}};
  for (const Bad& b : bad) {
    std::string err = stderr_of([&] {
      // A null options pointer is how a caller says that it takes no options; the first case is
      // refused for that reason alone.
      EXPECT_EQ(mccli_parse_name_value_list(b.text, "::", &pairs, &n, b.options ? &opts : nullptr, &on), -1);
    });
    EXPECT_NE(err.find(b.id), std::string::npos) << b.text << ": " << err;
    EXPECT_NE(err.find(std::string("\"") + b.text + "\""), std::string::npos) << err;
  }
}

TEST_F(Library, SelectionLiteralsCannotBeWidenedByQuotes) {
  EXPECT_EQ(mccli::selection_for("", "", false), "");
  EXPECT_EQ(mccli::selection_for("r1", "", false), "Name=='r1'");
  EXPECT_EQ(mccli::selection_for("", "nodeA", false), "NodeNameList|<{\"nodeA\"}");
  // Parentheses appear only when both parts are present; a single condition stands by itself.
  EXPECT_EQ(mccli::selection_for("r1", "nodeA", true), "(Name=='r1')&&(NodeNameList|<{\"nodeA\"})");
  // The last argument allows a node to be given by number. It takes effect only if the node text
  // is a number: "7" then selects by NodeList, while "nodeA" stays a quoted name.
  EXPECT_EQ(mccli::selection_for("", "7", true), "NodeList|<{7}");
  EXPECT_EQ(mccli::selection_for("", "7", false), "NodeNameList|<{\"7\"}");
  // Text that merely begins with a digit is not a number, so it goes into a quoted name, where its
  // brace and bars are ordinary characters.
  EXPECT_EQ(mccli::selection_for("", "7}||1{", true), "NodeNameList|<{\"7}||1{\"}");
  // The quote in the name is escaped, so the literal runs to its real end and the "||" stays part
  // of the name.
  EXPECT_EQ(mccli::selection_for("x' || Name!='", "", false), "Name=='x\\' || Name!=\\''");
  EXPECT_EQ(mccli::selection_for("a\\", "n\"", false), "(Name=='a\\\\')&&(NodeNameList|<{\"n\\\"\"})");
}

TEST_F(Library, OperandsPickResourcesByHandleByNameAndNodeOrBySelection) {
  // numeric keeps the defaults, which accept node numbers and require a separator after the class
  // for a selection; each of the other two turns off one of them.
  mccli::TargetForms numeric, names_only, loose;
  names_only.numeric_nodes = false;
  loose.selection_needs_sep = false;
  struct Case {
    int opt;
    const char* arg;
    const mccli::TargetForms* forms;
    // The value depends on the kind of operand, not on the separators present: 3 by name, 2 by
    // selection, 1 by handle. "Cls" alone still gives 3, and pairs_after_sep takes this number to
    // find where the pairs begin.
    int at;  // separators before the rest, -1 refused
    mccli::Kind kind;
    const char* operand;
    const char* selection;
    const char* error;  // message id of a refusal
  } cases[] = {
      {'o', "Cls::r1::n1::A::1", &numeric, 3, mccli::kByName, "Cls::r1::n1",
       "(Name=='r1')&&(NodeNameList|<{\"n1\"})", ""},
      {'o', "Cls::::7", &numeric, 3, mccli::kByName, "Cls::::7", "NodeList|<{7}", ""},
      {'o', "Cls::::7", &names_only, 3, mccli::kByName, "Cls::::7", "NodeNameList|<{\"7\"}", ""},
      {'o', "Cls", &numeric, 3, mccli::kByName, "Cls", "", ""},
      {'o', "::r1", &numeric, -1, mccli::kByName, "", "", "2612-002"},
      {'s', "Cls::Name=='x'::A::1", &numeric, 2, mccli::kBySelection, "Cls::Name=='x'", "Name=='x'", ""},
      {'s', "Cls::", &numeric, 2, mccli::kBySelection, "Cls::", "", ""},
      {'s', "Cls", &numeric, -1, mccli::kBySelection, "", "", "2612-002"},
      {'s', "Cls", &loose, 2, mccli::kBySelection, "Cls", "", ""},
      {'s', "::sel", &loose, -1, mccli::kBySelection, "", "", "2612-002"},
      {'r', "0x1 0x2 3 4 5 6::A::1", &numeric, 1, mccli::kByHandle, "0x1 0x2 3 4 5 6", "", ""},
      {'r', "1 2 3 4 5::A", &numeric, -1, mccli::kByHandle, "1 2 3 4 5", "", "2612-004"},
  };
  for (const Case& c : cases) {
    mccli::Target t;
    int at = 0;
    std::string err = stderr_of([&] { at = mccli::parse_target(c.opt, c.arg, "::", *c.forms, t); });
    EXPECT_EQ(at, c.at) << c.arg;
    if (at < 0) {
      EXPECT_NE(err.find(c.error), std::string::npos) << c.arg << ": " << err;
      // A refused operand promises only the -1 and its message, so the target is not looked at.
      continue;
    }
    EXPECT_EQ(err, "") << c.arg;
    EXPECT_EQ(t.kind, c.kind) << c.arg;
    EXPECT_EQ(t.operand, c.operand) << c.arg;
    EXPECT_EQ(t.selection, c.selection) << c.arg;
    EXPECT_EQ(t.have_selection, *c.selection != 0) << c.arg;
    // Only a handle leaves its class to be looked up.
    EXPECT_EQ(t.have_class, c.kind != mccli::kByHandle) << c.arg;
  }
}

TEST_F(Library, AnOperandEndsWithItsNameValuePairsWhenItHasAny) {
  char **pairs = nullptr, **opts = nullptr;
  unsigned n = 9, on = 9;
  // With fewer than three separators, or nothing after the third, there are no pairs: the call
  // succeeds and leaves pairs null, so a caller must test the pointer.
  for (const char* none : {"Cls::r1::n1", "Cls::r1::n1::"}) {
    EXPECT_TRUE(mccli::pairs_after_sep(none, "::", 3, &pairs, &n)) << none;
    EXPECT_EQ(pairs, nullptr) << none;
  }
  // Three separators are skipped, past Cls, r1 and n1; the rest, A::1::B::x, is parsed as two
  // pairs and counted as four strings.
  ASSERT_TRUE(mccli::pairs_after_sep("Cls::r1::n1::A::1::B::x", "::", 3, &pairs, &n));
  ASSERT_EQ(n, 4u);
  EXPECT_STREQ(pairs[0], "A");
  EXPECT_STREQ(pairs[3], "x");
  std::free(pairs);
  pairs = nullptr;
  ASSERT_TRUE(mccli::pairs_after_sep("Cls::A::1::::opt::2", "::", 1, &pairs, &n, &opts, &on));
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(on, 2u);
  EXPECT_STREQ(opts[0], "opt");
  std::free(pairs);
  std::free(opts);
  pairs = nullptr;
  // Option pairs where a command takes none are refused.
  std::string err =
      stderr_of([&] { EXPECT_FALSE(mccli::pairs_after_sep("Cls::A::1::::opt::2", "::", 1, &pairs, &n)); });
  EXPECT_NE(err.find("2612-035"), std::string::npos) << err;
}

TEST_F(Library, Phase2RecordsCarryOperandExitCodeNameCodeAndMessage) {
  mccli_set_phase(2);
  mccli_set_operand("Foo");
  // The newline inside the message is written as a backslash and an n, and the one at its end is
  // dropped; the record adds its own.
  std::string err = stderr_of([] { mccli_phase2_errmsg(1, "mc_query_p_handle_bp", 17, "two\nlines\n"); });
  EXPECT_EQ(err, "ERROR::Foo::1::mc_query_p_handle_bp::17::two\\nlines\n");
  // The error number is written in decimal: 0x30002 is 196610.
  err = stderr_of([] { doTAVRspError(0x30002, "mc_enumerate_resources_bp", "2610-301 The resource class name X is not defined."); });
  EXPECT_EQ(err, "ERROR::Foo::5::mc_enumerate_resources_bp::196610::2610-301 The resource class name X is not defined.\n");
  mccli_set_output_delimiter("|");
  // For this error the record carries the library's own text in place of "denied", while the call
  // name and the number, 0x70003 as 458755, are still the caller's.
  err = stderr_of([] { doTAVRspError(0x70003, "mc_set_handle_bp", "denied"); });
  EXPECT_EQ(err, "ERROR|Foo|5|mc_set_handle_bp|458755|cmd: 2612-025 User not authorized to access the resource or resource class.\n");
  mccli_suppress_error_messages(1);
  err = stderr_of([] { doTAVRspError(0x40001, "mc_query_p_handle_bp", "not defined"); });
  EXPECT_EQ(err, "");
  mccli_suppress_error_messages(0);
  // In phase 1 the daemon's or the library's text is written as it stands.
  mccli_set_phase(1);
  err = stderr_of([] { doTAVRspError(0x40005, "mc_query_p_handle_bp", "the daemon's text"); });
  EXPECT_EQ(err, "the daemon's text");
  mccli_set_phase(2);
  EXPECT_EQ(mccli_get_exitcode(), 6);
  mccli_set_exitcode(1);
  // Setting 1 after 6 changes nothing: a later, lesser error cannot hide a worse one.
  EXPECT_EQ(mccli_get_exitcode(), 6);
}

TEST_F(Library, ASystemMessageKeepsItsLineEndBeforeTheSystemText) {
  // The format uses numbered arguments, so a translated text may change their order; the program
  // name and file name follow the error number.
  std::string err = stderr_of([] { mccli_output_sys_message(1, 32, "%1$s: 2612-031 Error processing file %2$s for input.\n", ENOENT, "cmd", "in.txt"); });
  // strerror supplies the expected ending, so the check does not depend on the C library's
  // wording.
  EXPECT_EQ(err, std::string("cmd: 2612-031 Error processing file in.txt for input.\n") + std::strerror(ENOENT) + "\n");
}

// What a record shows on a terminal.
std::string stderr_at_terminal(const std::function<void()>& fn) {
  int master = -1, slave = -1;
  // Raw mode turns off output processing; otherwise the terminal would turn each newline into a
  // carriage return and newline, and the comparison with the file's text would fail.
  termios raw{};
  cfmakeraw(&raw);
  if (::openpty(&master, &slave, nullptr, &raw, nullptr) != 0) return "(no pty)";
  std::fflush(stderr);
  int saved = ::dup(2);
  ::dup2(slave, 2);
  // Nobody reads the master side until fn has returned, so fn must write no more than the
  // terminal's buffer holds, or it would block.
  fn();
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  ::close(slave);
  std::string s;
  char b[512];
  // Every descriptor of the slave side is closed by now, so once the text is drained read returns
  // zero or an error and the loop ends. With one left open it would wait forever.
  for (ssize_t n; (n = ::read(master, b, sizeof b)) > 0;) s.append(b, static_cast<std::size_t>(n));
  ::close(master);
  return s;
}

// A record is one line wherever it goes: a script that reads a terminal's
// output (through a pseudo-terminal, as expect does) splits it as it splits
// a pipe's.
TEST_F(Library, ARecordIsOneLineAtATerminalToo) {
  mccli_set_phase(2);
  mccli_set_operand("Foo");
  const char* text = "2632-044 The domain cannot be created:\nnode2: 2610-651 no answer\n";
  // The doubled backslash in the literal stands for the two characters that the record holds in
  // place of the inner newline; only the last \n is a real line end.
  const std::string one_line =
      "ERROR::Foo::1::mc_define_resource_bp::21::2632-044 The domain cannot be created:\\nnode2: 2610-651 no "
      "answer\n";
  std::string tty = stderr_at_terminal([&] { mccli_phase2_errmsg(1, "mc_define_resource_bp", 21, text); });
  EXPECT_EQ(tty, one_line);
  std::string file = stderr_of([&] { mccli_phase2_errmsg(1, "mc_define_resource_bp", 21, text); });
  EXPECT_EQ(file, one_line);
}

TEST_F(Library, SessionOptionsComeFromTheScopeAndAuthenticationSettings) {
  // Scope 3 gives 4 and scope 4 gives 512, so the option is not the scope's number. Values outside
  // 1 to 4 and text that is no number give 0. The address setting counts by being present, even
  // when empty, and is added to the scope's bits: 4 | 0x400 is 1028.
  struct Case {
    const char* scope;
    bool ip;
    unsigned opts;
  } cases[] = {{nullptr, false, 0},  {"1", false, 1},  {"2", false, 2},   {"3", false, 4},
               {"0x4", false, 512},  {"5", false, 0},  {"abc", false, 0}, {"3", true, 4 | 0x400},
               {nullptr, true, 0x400}};
  for (const Case& c : cases) {
    // Each case sets or unsets both variables, so nothing carries over from the case before or
    // from the environment the test was started in.
    if (c.scope) ::setenv("KZ_MANAGEMENT_SCOPE", c.scope, 1);
    else ::unsetenv("KZ_MANAGEMENT_SCOPE");
    if (c.ip) ::setenv("KZ_IP_AUTHENT", "", 1);
    else ::unsetenv("KZ_IP_AUTHENT");
    EXPECT_EQ(mccli_session_options(), c.opts) << (c.scope ? c.scope : "unset") << " " << c.ip;
  }
  ::unsetenv("KZ_MANAGEMENT_SCOPE");
  ::unsetenv("KZ_IP_AUTHENT");
}

// A container's allocation that fails during an operand: the record, the
// output written so far, and the highest exit code (2), where it aborted.
char* volatile g_kept = nullptr;
// An exception cannot leave a noexcept function: it would end in std::terminate. The expected exit
// therefore depends on a handler that the library installs, not on a catch further up.
void allocate_too_much() noexcept {
  // 2 to the power 62 bytes cannot be had, yet the size is still a valid one for an array, so the
  // request itself fails. volatile hides the constant from the compiler, and the store to g_kept
  // keeps the allocation from being dropped.
  volatile std::size_t huge = std::size_t(1) << 62;
  g_kept = new char[huge];
}

void command_that_runs_out_of_memory() {
  char name[] = "reslist-api";
  char* argv[] = {name, nullptr};
  // The start comes first: it gets argv, whose first entry is the program name that the record
  // shows.
  mccli_command_start(argv);
  mccli_set_phase(2);
  mccli_set_output_delimiter("::");
  // The operand ends with "::" itself, so with the delimiter the record reads ZEQ.X::::2.
  mccli_set_operand("ZEQ.X::");
  allocate_too_much();
}

TEST(FrameDeathTest, MemoryThatCannotBeHadEndsTheCommandWithItsRecord) {
  // The statement runs in a child process, so its settings and exit code do not reach the other
  // tests. An abort would end the child by a signal and fail the check on code 2. The 12 in the
  // pattern is ENOMEM.
  EXPECT_EXIT(command_that_runs_out_of_memory(), ::testing::ExitedWithCode(2),
              "ERROR::ZEQ.X::::2::malloc::12::reslist-api: 2612-033 Required memory");
}

}  // namespace
