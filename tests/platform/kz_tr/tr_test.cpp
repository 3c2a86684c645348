// The trace library: levels written into the caller's array by level setting
// (before and after registration), the file in force kept on a failed change,
// records one per line from many threads, and the size bound with its .bak.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/kz_tr/tr.h"

namespace {

// The library's state belongs to the whole process, so it is reset both before and after each
// case, and each case gets a directory of its own.
class TraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("KZ_TR_TRACE_LEVELS");
    ::setenv("KZ_TR_FILENAME", "", 1);  // no default file: each case sets its own
    // Comes after the environment is set, because settings from the environment take effect with a
    // reset; a case that changes a variable has to reset again.
    tr_reset_for_testing();
    // A writable array, since mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/kz_tr_test.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // Reset first, so the library has let go of a trace file in the directory before that is
    // removed.
    tr_reset_for_testing();
    std::filesystem::remove_all(dir_);
  }
  std::vector<std::string> lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  std::string dir_;
};

// Each entry is id, name, default level and minimum level. Registration starts a category at its
// minimum, not its default: Info begins at 0 and gets its 4 only from a setting that names it
// without a number. Errors never drops below 1.
const tr_category_t kCategories[] = {
    {0, "Errors", 1, 1}, {1, "API", 0, 0}, {2, "Info", 4, 0}, {3, "Perf", 0, 0}};

TEST_F(TraceTest, LevelSettingsSetTheCallersLevels) {
  struct Case {
    const char* levels;
    int errors, api, info, perf;
  } cases[] = {
      {"_SEC:Info=8", 1, 0, 8, 0},
      {"_SEC:*=300", 255, 255, 255, 255},
      {"*:Perf=7,_SEC:API=2", 1, 2, 0, 7},
      {"_SEC:Info", 1, 0, 4, 0},       // the category's default level
      {"_SEC:Errors=0", 1, 0, 0, 0},   // never below the minimum
      {"_OTHER:*=9", 1, 0, 0, 0},      // another component
  };
  for (const auto& c : cases) {
    // Without this reset the second round would register _SEC twice, and the settings of one case
    // would carry over into the next.
    tr_reset_for_testing();
    // Filled with 9 to show that registration itself writes the array: the _OTHER case matches
    // nothing here and still expects 1, 0, 0, 0. A level above 255, such as 300, is held at 255,
    // the most an unsigned char can store.
    unsigned char levels[4] = {9, 9, 9, 9};
    ASSERT_EQ(tr_register_component_1("_SEC", levels, kCategories, 4), 0);
    ASSERT_EQ(tr_set_trace_levels_1(c.levels), 0) << c.levels;
    EXPECT_EQ(levels[0], c.errors) << c.levels;
    EXPECT_EQ(levels[1], c.api) << c.levels;
    EXPECT_EQ(levels[2], c.info) << c.levels;
    EXPECT_EQ(levels[3], c.perf) << c.levels;
  }
}

TEST_F(TraceTest, MalformedLevelSettingsChangeNothing) {
  unsigned char levels[4] = {};
  ASSERT_EQ(tr_register_component_1("_SEC", levels, kCategories, 4), 0);
  // A level of 2 is put in force first, so that a refused setting can be told from one that
  // cleared or changed it.
  ASSERT_EQ(tr_set_trace_levels_1("_SEC:Info=2"), 0);
  // Some of these begin with a valid part. "_SEC:Info=1,bad" must leave Info at 2, so a setting is
  // applied as a whole or not at all.
  for (const char* bad : {"", "Info=3", "_SEC:", "_SEC:Info=x", "_SEC:Info=3,,_SEC:API=1", ":Info=1",
                          "_SEC:Info=-1", "_SEC:Info=1,bad"}) {
    EXPECT_EQ(tr_set_trace_levels_1(bad), TR_ERR_LEVELS) << bad;
    EXPECT_EQ(levels[2], 2) << bad;
  }
  EXPECT_EQ(tr_set_trace_levels_1(nullptr), TR_ERR_INVALID);
}

TEST_F(TraceTest, LevelsSetBeforeRegistrationAndFromTheEnvironmentHold) {
  ::setenv("KZ_TR_TRACE_LEVELS", "_MCD:msgs=3", 1);
  // SetUp has already reset the library with the variable unset; this second reset makes it take
  // up the new value.
  tr_reset_for_testing();
  // Adds to the setting from the environment instead of replacing it. Both wait until _MCD
  // registers, which then gets Errors 5 from the wildcard and msgs 3 from its own entry.
  ASSERT_EQ(tr_set_trace_levels_1("*:Errors=5"), 0);
  const tr_category_t cats[] = {{0, "Errors", 0, 0}, {1, "msgs", 0, 0}};
  unsigned char levels[2] = {};
  ASSERT_EQ(tr_register_component_1("_MCD", levels, cats, 2), 0);
  EXPECT_EQ(levels[0], 5);
  EXPECT_EQ(levels[1], 3);
  EXPECT_EQ(tr_get_level_1("_MCD", "msgs"), 3);
  EXPECT_EQ(tr_register_component_1("_MCD", levels, cats, 2), TR_ERR_DUPLICATE);
  EXPECT_EQ(tr_unregister_component_1("_MCD"), 0);
  EXPECT_EQ(tr_get_level_1("_MCD", "msgs"), -1);
}

TEST_F(TraceTest, BadRegistrationsAreRefused) {
  unsigned char levels[4] = {};
  const tr_category_t bad_id[] = {{64, "X", 0, 0}};
  // A colon separates component and category in a level setting, so a category with one in its
  // name could not be addressed.
  const tr_category_t bad_name[] = {{0, "a:b", 0, 0}};
  // Each call spoils one argument and keeps the others valid, so the refusal can only come from
  // that one.
  EXPECT_EQ(tr_register_component_1(nullptr, levels, kCategories, 4), TR_ERR_INVALID);
  EXPECT_EQ(tr_register_component_1("a_name_longer_than_15", levels, kCategories, 4), TR_ERR_INVALID);
  EXPECT_EQ(tr_register_component_1("_X", levels, bad_id, 1), TR_ERR_INVALID);
  EXPECT_EQ(tr_register_component_1("_X", levels, bad_name, 1), TR_ERR_INVALID);
  EXPECT_EQ(tr_register_component_1("_X", levels, kCategories, 0), TR_ERR_INVALID);
}

TEST_F(TraceTest, AFailedFileChangeKeepsTheFileInForce) {
  std::string good = dir_ + "/trace";
  ASSERT_EQ(tr_set_filename_1(good.c_str()), 0);
  std::string link = dir_ + "/link";
  ASSERT_EQ(::symlink(good.c_str(), link.c_str()), 0);
  // The link leads to the very file in force, so it is refused for being a link and not for its
  // target.
  EXPECT_EQ(tr_set_filename_1(link.c_str()), TR_ERR_FILE);  // never through a link
  EXPECT_EQ(tr_set_filename_1((dir_ + "/missing/trace").c_str()), TR_ERR_FILE);
  EXPECT_EQ(tr_set_filename_1(dir_.c_str()), TR_ERR_FILE);  // a directory
  char name[4096];
  ASSERT_EQ(tr_get_filename_1(name, sizeof name), 0);
  EXPECT_EQ(std::string(name), good);
  tr_record_fmt_string_1("_SEC", 7, "after %s", "failures");
  auto l = lines(good);
  ASSERT_EQ(l.size(), 1u);
  // The question mark follows the name because _SEC is not registered in this case; the record is
  // written all the same.
  EXPECT_NE(l[0].find("_SEC? 7 after failures"), std::string::npos) << l[0];
  struct stat st{};
  ASSERT_EQ(::stat(good.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(TraceTest, RecordsFromManyThreadsAreWholeLines) {
  std::string path = dir_ + "/trace";
  ASSERT_EQ(tr_set_filename_1(path.c_str()), 0);
  unsigned char levels[4] = {};
  ASSERT_EQ(tr_register_component_1("_SEC", levels, kCategories, 4), 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      // The format holds a line break on purpose: it must come out as the four characters \x0a, or
      // one record would take up two lines.
      for (int i = 0; i < 200; ++i) tr_record_fmt_string_1("_SEC", t, "thread %d record %d\nwith a break", t, i);
    });
  for (auto& th : threads) th.join();
  const unsigned char bytes[] = {0xde, 0xad};
  // After the count of 2 come pairs of pointer and length. The last length is written size_t{0}
  // because a plain 0 would be passed as an int. The null pointer is printed as (null).
  tr_record_data_1("_SEC", 9, 2, bytes, sizeof bytes, nullptr, size_t{0});
  auto l = lines(path);
  ASSERT_EQ(l.size(), 8u * 200 + 1);
  // Leaves out the last line, the data record, which was written after all threads had been
  // joined. The total is 8 * 200 + 1 = 1601.
  for (size_t i = 0; i + 1 < l.size(); ++i) {
    EXPECT_NE(l[i].find(" record "), std::string::npos) << l[i];
    EXPECT_NE(l[i].find("\\x0awith a break"), std::string::npos) << l[i];
  }
  EXPECT_NE(l.back().find("_SEC 9 data dead (null)"), std::string::npos) << l.back();
}

TEST_F(TraceTest, TheFileWrapsAtItsSizeIntoBak) {
  std::string path = dir_ + "/trace";
  ASSERT_EQ(tr_set_filename_1(path.c_str()), 0);
  ASSERT_EQ(tr_set_size_1(100), 0);  // raised to the minimum
  long long size = 0;
  ASSERT_EQ(tr_get_size_1(&size), 0);
  EXPECT_EQ(size, TR_MIN_FILE_SIZE);
  std::string filler(100, 'x');
  // 200 records of more than 100 bytes each come to over 20000 bytes, which has to exceed
  // TR_MIN_FILE_SIZE for the file to wrap. If it did not wrap, file_size would throw on the absent
  // .bak.
  for (int i = 0; i < 200; ++i) tr_record_fmt_string_1("_SEC", i, "%s", filler.c_str());
  EXPECT_LE(std::filesystem::file_size(path), static_cast<uintmax_t>(TR_MIN_FILE_SIZE));
  EXPECT_LE(std::filesystem::file_size(path + ".bak"), static_cast<uintmax_t>(TR_MIN_FILE_SIZE));
  auto l = lines(path);
  ASSERT_FALSE(l.empty());
  // The newest record, with id 199, must be in the current file and not in the .bak.
  EXPECT_NE(l.back().find(" 199 "), std::string::npos);
}

TEST_F(TraceTest, NoFileMeansNothingWritten) {
  // KZ_TR_FILENAME set empty: records go nowhere and nothing fails.
  tr_record_id_1("_SEC", 1);
  // Starts as "x", so an empty result shows that the call wrote to the buffer.
  char name[16] = "x";
  ASSERT_EQ(tr_get_filename_1(name, sizeof name), 0);
  EXPECT_STREQ(name, "");
  cu_error_t err{};
  // The error is all zeros, so its pointers are null; the check is that the call returns.
  tr_record_error_1("_SEC", -1, "f", "file.cpp", 3, &err);
}

}  // namespace
