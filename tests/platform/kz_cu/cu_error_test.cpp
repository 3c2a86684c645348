// Guards the error objects: each thread has its own current error, objects handed out
// are independent copies, inserts are typed from the default text (positional too) and
// messages come from the catalog of the current locale when present, else the default.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/catalog/catalog.h"
#include "platform/kz_cu/cu_codes.h"
#include "platform/kz_cu/cu_error.h"
#include "tests/platform/kz_cu/temp_dir.h"

namespace {

std::string message_of(const cu_error_t* e) {
  char* text = nullptr;
  EXPECT_EQ(cu_get_errmsg_1(e, &text), 0);
  std::string s = text ? text : "";
  cu_rel_errmsg_1(text);
  return s;
}

std::string current_message() {
  cu_error_t* e = nullptr;
  EXPECT_EQ(cu_get_error_1(&e), 0);
  std::string s = message_of(e);
  cu_rel_error_1(e);
  return s;
}

TEST(CuError, SetReturnsCodeAndEachThreadKeepsItsOwn) {
  EXPECT_EQ(cu_set_error_1(7, nullptr, "x.cat", 1, 2, "main %1$s", "thread"), 7);
  std::string other_before, other_after;
  std::thread t([&] {
    other_before = current_message();
    cu_set_error_1(9, nullptr, "x.cat", 1, 3, "worker %d", 5);
    other_after = current_message();
  });
  t.join();
  EXPECT_EQ(other_before, "") << "a new thread saw another thread's error";
  EXPECT_EQ(other_after, "worker 5");
  EXPECT_EQ(current_message(), "main thread") << "another thread's error replaced this one's";
  cu_set_no_error_1();
  cu_error_t* e = nullptr;
  ASSERT_EQ(cu_get_error_1(&e), 0);
  EXPECT_EQ(e->cu_error_id, 0);
  EXPECT_STREQ(e->cu_msg_default, "") << "the no-error object must hold printable texts";
  cu_rel_error_1(e);
}

TEST(CuError, CopiesAreIndependent) {
  cu_set_error_1(12, "FFDCID", "a.cat", 1, 4, "file %s code %d", "/etc/x", 3);
  cu_error_t* saved = nullptr;
  ASSERT_EQ(cu_get_error_1(&saved), 0);
  cu_set_error_1(13, nullptr, "b.cat", 1, 5, "other");
  EXPECT_EQ(saved->cu_error_id, 12) << "the caller's copy changed with the thread's error";
  EXPECT_EQ(message_of(saved), "file /etc/x code 3");
  EXPECT_STREQ(saved->cu_ffdc_id, "FFDCID");

  // Restoring a kept object leaves the caller's copy its own.
  ASSERT_EQ(cu_pset_error_1(saved), 0);
  cu_rel_error_1(saved);
  EXPECT_EQ(current_message(), "file /etc/x code 3") << "restored error lost its inserts";

  cu_error_t* pkg = nullptr;
  ASSERT_EQ(cu_pkg_error_1(&pkg, 40, nullptr, "c.cat", 2, 6, "packaged %s", "x"), 0);
  EXPECT_EQ(current_message(), "file /etc/x code 3") << "packaging an error changed the thread's error";
  cu_rel_error_1(pkg);
  cu_rel_error_1(nullptr);
}

TEST(CuError, InsertsTypedFromDefaultText) {
  struct Case {
    const char* name;
    std::string got, want;
  };
  auto make = [](auto... args) {
    cu_error_t* e = nullptr;
    EXPECT_EQ(cu_pkg_error_1(&e, 1, nullptr, "", 1, 1, args...), 0);
    std::string s = message_of(e);
    cu_rel_error_1(e);
    return s;
  };
  Case cases[] = {
      {"sequential", make("%s=%d (%ld, %lld) %.2f %c", "a", -4, 5L, 1LL << 40, 2.5, 'q'),
       "a=-4 (5, 1099511627776) 2.50 q"},
      {"positional reordered", make("%2$s then %1$d", 7, "second"), "second then 7"},
      {"star width", make("[%*d]", 5, 42), "[   42]"},
      {"null text", make("<%s>", static_cast<const char*>(nullptr)), "<(null)>"},
      {"percent", make("100%% of %u", 3u), "100% of 3"},
      {"gap stops reading", make("%1$d and %3$s", 1), "1 and %3$s"},
      {"negative int shown unsigned keeps 32 bits", make("%X/%x/%u", -1, -2, -1),
       "FFFFFFFF/fffffffe/4294967295"},
      {"negative long shown unsigned", make("%lx", -1L), "ffffffffffffffff"},
  };
  for (auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;

  cu_error_t* e = nullptr;
  ASSERT_EQ(cu_pkg_error_1(&e, 1, nullptr, "", 1, 1, "%lu %p %e", 5ul, nullptr, 1.0), 0);
  ASSERT_EQ(e->cu_arg_cnt, 3u);
  EXPECT_EQ(e->cu_args[0].cu_arg_type, CU_ERROR_ARG_LONG);
  EXPECT_EQ(e->cu_args[1].cu_arg_type, CU_ERROR_ARG_VOID_PTR);
  EXPECT_EQ(e->cu_args[2].cu_arg_type, CU_ERROR_ARG_DOUBLE);
  cu_rel_error_1(e);
}

TEST(CuError, TypedArgumentsAndMismatchedTranslations) {
  cu_error_arg_t args[2];
  args[0].cu_arg_type = CU_ERROR_ARG_CHAR_STR;
  args[0].cu_arg_value.cu_arg_char_str = const_cast<char*>("eth0");
  args[1].cu_arg_type = CU_ERROR_ARG_INT;
  args[1].cu_arg_value.cu_arg_int = 3;
  cu_error_t* e = nullptr;
  ASSERT_EQ(cu_apkg_error_1(&e, 5, nullptr, "", 1, 1, "%1$s down %2$d", args, 2), 0);
  EXPECT_EQ(message_of(e), "eth0 down 3");
  cu_rel_error_1(e);
  args[1].cu_arg_type = static_cast<cu_error_arg_type_t>(99);
  EXPECT_EQ(cu_apkg_error_1(&e, 5, nullptr, "", 1, 1, "x", args, 2), -1);
  EXPECT_EQ(cu_apkg_error_1(&e, 5, nullptr, "", 1, 1, "x", args, CU_MAX_ERROR_ARGS + 1), -1);

  // A format whose conversions disagree with the inserts prints them in their own types.
  args[1].cu_arg_type = CU_ERROR_ARG_INT;
  char* text = nullptr;
  ASSERT_EQ(cu_fmt_errmsg_1("%1$d/%2$s/%3$s/%n", args, 2, &text), 0);
  EXPECT_STREQ(text, "eth0/3/%3$s/");
  cu_rel_errmsg_1(text);

  // A translation asking for a gigabyte-wide field gets one of 1024.
  struct Case {
    const char* format;
    std::size_t length;
  } wide[] = {
      {"%2$999999999d", 1024},
      {"%1$-99999999999999999999s|", 1025},
      {"%2$.2000000000d", 1024},
      {"%2$1024d", 1024},
      {"%2$05d", 5},
  };
  for (const Case& c : wide) {
    ASSERT_EQ(cu_fmt_errmsg_1(c.format, args, 2, &text), 0) << c.format;
    EXPECT_EQ(std::strlen(text), c.length) << c.format;
    cu_rel_errmsg_1(text);
  }
}

TEST(CuError, MessageFromCatalogOfCurrentLocale) {
  kz::test::TempDir dir;
  dir.write("C/test_cu.cat", "$set 3\n7 Übersetzt: %1$s hat %2$d\n");
  std::string path = dir.path() + "/%L/%N";
  ::setenv("KZ_NLSPATH", path.c_str(), 1);
  std::setlocale(LC_MESSAGES, "C");
  cu_set_error_1(1, nullptr, "test_cu.cat", 3, 7, "default: %1$s has %2$d", "node", 4);
  EXPECT_EQ(current_message(), "Übersetzt: node hat 4");
  cu_set_error_1(1, nullptr, "test_cu.cat", 3, 8, "default: %1$s has %2$d", "node", 4);
  EXPECT_EQ(current_message(), "default: node has 4") << "a message missing from the catalog must give the default";
  cu_set_error_1(1, nullptr, "../C/test_cu.cat", 3, 7, "default: %1$s", "x");
  EXPECT_EQ(current_message(), "default: x") << "a catalog name with a path must not be opened";
  ::unsetenv("KZ_NLSPATH");
}

}  // namespace
