// The identity map files: the line grammar, which files are in use, and the
// re-reading of files that change, appear or disappear.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/kz_idm/idm_mapfiles.h"

namespace {

namespace fs = std::filesystem;

// Holds copies, so a list can be released before it is compared. An empty mapping stands for the
// null pointer of a denial.
struct Entry {
  std::string identity, mapping;
  bool denial;
  bool operator==(const Entry&) const = default;
};

std::vector<Entry> entries_of(int count, const idm_mapentry_s* list) {
  std::vector<Entry> out;
  for (int i = 0; i < count; ++i)
    out.push_back({list[i].identity, list[i].mapping ? list[i].mapping : "", list[i].denial == 1});
  return out;
}

// Parses text as one map file's content for mnemonic "mech".
std::pair<int, std::vector<Entry>> parse(const std::string& text) {
  // The stream is opened for reading only, so the text behind the const_cast is not written to.
  // Even the empty grammar case passes a newline, which keeps the size above zero.
  FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  int count = 0;
  idm_mapentry_s* list = nullptr;
  int rc = idm__parse_mapfile("mech", "test.map", f, &count, &list);
  // The parser leaves the stream open, so closing it is the caller's task.
  std::fclose(f);
  auto out = entries_of(count, list);
  idm__native_release_entry_list(count, list);
  return {rc, out};
}

// The mechanism must touch its colon and match in case, so "mech :" and "Mech:" yield nothing.
// Identity and mapping are single words, and text after them is ignored. A denial takes no
// mapping, so "!user1=root" is dropped, and "#" cuts the line before "=" is looked for. A line
// that does not fit is skipped without an error: the result is still 0.
TEST(MapFileGrammar, LinesOfTheMechanismBecomeEntries) {
  struct Case {
    const char* line;
    std::vector<Entry> want;
  } cases[] = {
      {"mech:user1=root", {{"user1", "root", false}}},
      {"  mech:  user1 = root # x", {{"user1", "root", false}}},
      {"mech:user1=root extra", {{"user1", "root", false}}},
      {"\tmech:user1=\t root", {{"user1", "root", false}}},
      {"mech:!user1", {{"user1", "", true}}},
      {"mech:!  user1 trailing", {{"user1", "", true}}},
      {"mech :user1=root", {}},
      {"Mech:user1=root", {}},
      {"other:user1=root", {}},
      {"mech:!user1=root", {}},
      {"mech:!", {}},
      {"mech:!   ", {}},
      {"mech:user1", {}},
      {"mech:=root", {}},
      {"mech:user1=", {}},
      {"mech:user1=   ", {}},
      {"mech:", {}},
      {"# mech:user1=root", {}},
      {"mech:user1 # =root", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    auto [rc, got] = parse(std::string(c.line) + "\n");
    EXPECT_EQ(rc, 0) << c.line;
    EXPECT_EQ(got, c.want) << c.line;
  }
}

TEST(MapFileGrammar, ElevenEntriesAndALastLineWithoutNewline) {
  std::string text;
  for (int i = 0; i < 10; ++i) text += "mech:u" + std::to_string(i) + "=l" + std::to_string(i) + "\n";
  text += "mech:!u10";
  auto [rc, got] = parse(text);
  ASSERT_EQ(rc, 0);
  ASSERT_EQ(got.size(), 11u);
  EXPECT_EQ(got[9], (Entry{"u9", "l9", false}));
  EXPECT_EQ(got[10], (Entry{"u10", "", true}));
}

// In the comment line, 20 characters and 1004 x's put "mech:evil=root" at offset 1024. A reader
// that took long lines in pieces of that size would find it at the start of a piece and accept it
// as an entry.
TEST(MapFileGrammar, ALineLongerThan1023CharactersIsOneLine) {
  // The long line's entry counts, the end of its comment is no entry, and the
  // lines around it keep theirs.
  std::string comment = "mech:guest=nobody # " + std::string(1004, 'x') + "mech:evil=root\n";
  // The 1100 blanks push the entry itself past the first 1023 characters, and it must still be
  // found. The later "mech:dave=root" is trailing text of the same line.
  std::string indented = std::string(1100, ' ') + "mech:carol=carol " + std::string(2000, 'y') + " mech:dave=root\n";
  auto [rc, got] = parse("mech:first=one\n" + comment + indented + "mech:last=two\n");
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(got, (std::vector<Entry>{{"first", "one", false}, {"guest", "nobody", false}, {"carol", "carol", false},
                                     {"last", "two", false}}));
}

TEST(MapFileGrammar, ArgumentsAreChecked) {
  int count = 0;
  idm_mapentry_s* list = nullptr;
  FILE* f = fmemopen(const_cast<char*>("x"), 1, "r");
  EXPECT_EQ(idm__parse_mapfile("", "n", f, &count, &list), 23);
  EXPECT_EQ(idm__parse_mapfile("mech", "n", nullptr, &count, &list), 23);
  // A negative count is refused like a missing argument. The stream serves all the refused calls
  // and is closed once, afterwards.
  count = -1;
  EXPECT_EQ(idm__parse_mapfile("mech", "n", f, &count, &list), 23);
  std::fclose(f);
  idm_mapfiles_s* st = nullptr;
  EXPECT_EQ(idm__native_read_mapfiles(nullptr, &st, &count, &list), 23);
  EXPECT_EQ(idm__native_read_mapfiles("mech", nullptr, &count, &list), 23);
}

// Map files in two temporary directories standing for /var/kz/cfg and
// /usr/sbin/norq/cfg.
class MapFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string t = (fs::temp_directory_path() / "idmmap-XXXXXX").string();
    ASSERT_NE(mkdtemp(t.data()), nullptr);
    // mkdtemp replaces the X's inside t, so the path can only be taken after the call.
    root_ = t;
    fs::create_directories(root_ / "var");
    fs::create_directories(root_ / "usr");
    setenv("DIZUR_TESTING_MAP_DIR", (root_ / "var").c_str(), 1);
    setenv("DIZUR_TESTING_DEFAULT_MAP_DIR", (root_ / "usr").c_str(), 1);
  }
  // State and list are carried from one read to the next and released once here. The list can
  // still be null, as in the test without files.
  void TearDown() override {
    idm__native_release_entry_list(count_, list_);
    idm__native_release_cachef(st_);
    fs::remove_all(root_);
  }

  fs::path local() const { return root_ / "var" / "dizur_map.local"; }
  fs::path global() const { return root_ / "var" / "dizur_map.global"; }
  fs::path fallback() const { return root_ / "usr" / "dizur_map.global"; }

  // Writes a file with a modification time of its own, ten seconds after the
  // previous one, so every write is seen as a change.
  void write(const fs::path& p, const std::string& text) {
    // The temporary stream is closed at the end of this statement. If it stayed open until after
    // utimensat, its late flush would replace the chosen time with the current one.
    std::ofstream(p, std::ios::trunc) << text;
    stamp_ += 10;
    struct timespec t[2] = {{stamp_, 0}, {stamp_, 0}};
    utimensat(AT_FDCWD, p.c_str(), t, 0);
  }

  // Gives 0 when a new list was built, 1 when nothing changed, and another code on failure. Each
  // call passes the same members, so a successful read replaces the previous list.
  int read() { return idm__native_read_mapfiles("mech", &st_, &count_, &list_); }
  std::vector<std::string> identities() const {
    std::vector<std::string> out;
    for (const Entry& e : entries_of(count_, list_)) out.push_back(e.identity);
    return out;
  }

  fs::path root_;
  idm_mapfiles_s* st_ = nullptr;
  int count_ = 0;
  idm_mapentry_s* list_ = nullptr;
  // Starting 100000 seconds back, almost 28 hours, keeps the stamps clear of the current second. A
  // file stamped in the second it is read gets read again, which would spoil the checks that
  // expect 1.
  std::time_t stamp_ = std::time(nullptr) - 100000;
};

TEST_F(MapFiles, NoFileAtAllAnswersNothingChanged) {
  EXPECT_EQ(read(), 1);
  EXPECT_EQ(count_, 0);
  EXPECT_EQ(list_, nullptr);
}

TEST_F(MapFiles, TheDefaultGlobalFileStandsInWhileTheOtherIsMissing) {
  write(fallback(), "mech:fromdefault=a\n");
  ASSERT_EQ(read(), 0);
  EXPECT_EQ(identities(), (std::vector<std::string>{"fromdefault"}));
  EXPECT_EQ(read(), 1);

  write(global(), "mech:fromglobal=b\n");
  ASSERT_EQ(read(), 0);
  EXPECT_EQ(identities(), (std::vector<std::string>{"fromglobal"}));

  write(fallback(), "mech:fromdefault=a\nmech:changed=c\n");  // not in use: no change
  EXPECT_EQ(read(), 1);

  // Removing the file in use counts as a change. The default file takes over with its present
  // content, including the line added while it was not in use.
  fs::remove(global());
  ASSERT_EQ(read(), 0);
  EXPECT_EQ(identities(), (std::vector<std::string>{"fromdefault", "changed"}));
}

TEST_F(MapFiles, AChangeInOneFileRebuildsTheListLocalEntriesFirst) {
  write(local(), "mech:l1=x\n");
  write(global(), "mech:g1=y\n");
  ASSERT_EQ(read(), 0);
  EXPECT_EQ(identities(), (std::vector<std::string>{"l1", "g1"}));
  // Only the global file changed, yet the list must again hold l1, and in front: the order follows
  // the role of the file, not its time.
  write(global(), "mech:g1=y\nmech:g2=z\n");
  ASSERT_EQ(read(), 0);
  EXPECT_EQ(identities(), (std::vector<std::string>{"l1", "g1", "g2"}));
  fs::remove(local());
  ASSERT_EQ(read(), 0);
  EXPECT_EQ(identities(), (std::vector<std::string>{"g1", "g2"}));
}

TEST_F(MapFiles, AFileRewrittenWithinTheSecondItWasReadIsReadAgain) {
  // Written without the helper, because this case needs a modification time in the current second.
  std::ofstream(local()) << "mech:a=1\n";
  ASSERT_EQ(read(), 0);
  // Rewritten now, within the same second as the read, keeping its time.
  struct stat before;
  stat(local().c_str(), &before);
  std::ofstream(local(), std::ios::trunc) << "mech:b=2\n";
  struct timespec t[2] = {before.st_atim, before.st_mtim};
  // Both contents are 9 bytes long and the old time is put back, so neither size nor time shows
  // the change. The reader has to distrust a file that it read in the second of its modification.
  utimensat(AT_FDCWD, local().c_str(), t, 0);
  // Once the clock has moved on, the situation under test no longer exists, so the result would
  // prove nothing.
  if (before.st_mtime != std::time(nullptr)) GTEST_SKIP() << "the second passed during the test";
  ASSERT_EQ(read(), 0);
  EXPECT_EQ(identities(), (std::vector<std::string>{"b"}));
}

TEST_F(MapFiles, AFailedReadKeepsTheListAndIsTriedAgain) {
  write(local(), "mech:a=1\n");
  ASSERT_EQ(read(), 0);
  write(local(), "mech:b=2\n");
  // A writer holds the file: the read cannot lock it.
  int held = ::open(local().c_str(), O_RDWR);
  ASSERT_GE(held, 0);
  struct flock fl{};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  // This lock belongs to the open file description, so it also blocks another open in the same
  // process. An ordinary fcntl lock belongs to the process and would let the reader through.
  ASSERT_EQ(::fcntl(held, F_OFD_SETLK, &fl), 0);
  EXPECT_EQ(read(), 30);
  EXPECT_EQ(identities(), (std::vector<std::string>{"a"}));
  EXPECT_EQ(read(), 30);  // still refused, not taken as current
  ::close(held);
  std::ofstream(local(), std::ios::trunc) << "mech:c=3\n";
  ASSERT_EQ(read(), 0);
  EXPECT_EQ(identities(), (std::vector<std::string>{"c"}));
}

}  // namespace
