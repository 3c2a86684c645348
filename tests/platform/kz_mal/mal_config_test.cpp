// The security configuration file: its grammar, the re-reading of a changed
// file, the eight mechanism module slots, module loading and the translation
// between mnemonics and codes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/kz_cu/cu_error.h"
#include "platform/kz_mal/mal_config.h"
#include "platform/kz_mal/mal_state.h"
#include "platform/kz_mal/mech_names.h"

namespace {

namespace fs = std::filesystem;

// What one parse gave, copied out of the record list so that it outlives the list. The vectors run
// in parallel: index i is the same record in each, in list order.
struct Parsed {
  int rc;
  std::vector<std::string> mnemonics;
  std::vector<std::uint32_t> codes, priorities, options;
  std::vector<std::string> paths;
};

// The text is a std::string so that it can hold NUL bytes. The parser gets a writable copy with
// one more NUL at the end, which the size passed does not count. The reported count must match the
// records found by walking the list; after a failure both are expected to be zero.
Parsed parse(std::string text) {
  Parsed p{};
  sec_config_rec_s* list = nullptr;
  int count = 0;
  std::vector<char> buf(text.begin(), text.end());
  buf.push_back('\0');
  p.rc = sec__parse_config_text(buf.data(), text.size(), &list, &count);
  for (sec_config_rec_s* r = list; r; r = r->next) {
    p.mnemonics.push_back(r->mnemonic);
    p.codes.push_back(r->code);
    p.priorities.push_back(r->priority);
    p.options.push_back(r->options);
    p.paths.push_back(r->path);
  }
  EXPECT_EQ(static_cast<std::size_t>(count), p.mnemonics.size());
  sec__free_config_recs(list);
  return p;
}

int current_msg() {
  cu_error_t* e = nullptr;
  cu_get_error_1(&e);
  int n = e ? e->cu_msg_num : -1;
  cu_rel_error_1(e);
  return n;
}

TEST(ConfigGrammar, CommentsAndEmptyLinesAroundTwoRecordsInFileOrder) {
  // Fields may be separated by blanks or tabs, and numbers may carry a 0x or a leading 0. The word
  // after the path gives the options: "IU" sets 0x3, while "x" sets nothing.
  Parsed p = parse("# mechanisms\n\n  1 unix 0x1 /lib/unix.so\tIU\n\n2\thost\t02\t/lib/host.so x\n");
  ASSERT_EQ(p.rc, 0);
  EXPECT_EQ(p.mnemonics, (std::vector<std::string>{"unix", "host"}));
  EXPECT_EQ(p.codes, (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(p.paths, (std::vector<std::string>{"/lib/unix.so", "/lib/host.so"}));
  EXPECT_EQ(p.options, (std::vector<std::uint32_t>{0x3, 0}));
}

TEST(ConfigGrammar, InvalidFilesAndConflictsGiveTwentyOne) {
  struct Case {
    const char* text;
    int msg;
  } cases[] = {
      {"1 unix 1 /lib/unix.so", 22},               // ends right after the module path
      {"", 22},                                    // empty
      {" \n\t\n", 22},                             // white space only
      {"-1 unix 1 /lib/u.so \n", 22},              // a record starting with neither '#' nor a letter or digit
      {"1x unix 1 /lib/u.so \n", 22},              // a priority that is not wholly a number
      {"1 9unix 1 /lib/u.so \n", 22},              // a mnemonic starting with a digit
      {"1 unix 4294967296 /lib/u.so \n", 22},      // a code out of range
      {"1 unix\n", 22},                            // missing fields
      {"0x10 a 1 /a \n16 b 2 /b \n", 74},          // the same priority written two ways
      {"1 a 5 /a \n2 b 5 /b \n", 75},              // the same code
      {"1 same 1 /a \n2 same 2 /b \n", 75},        // the same mnemonic
  };
  // Every case returns the same 21, so the message number is what tells them apart: 22 for bad
  // syntax, 74 for a repeated priority, 75 for a repeated code or mnemonic. No records may come
  // back in any case.
  for (const Case& c : cases) {
    Parsed p = parse(c.text);
    EXPECT_EQ(p.rc, 21) << c.text;
    EXPECT_TRUE(p.mnemonics.empty()) << c.text;
    EXPECT_EQ(current_msg(), c.msg) << c.text;
  }
  // The length 21 is ten characters, the NUL and ten more; without it the string would end at the
  // NUL and the text would be valid. The literal is split because "\02" would be read as one octal
  // escape.
  EXPECT_EQ(parse(std::string("1 a 1 /a \n\0" "2 b 2 /b \n", 21)).rc, 21);  // a NUL byte
  EXPECT_EQ(parse("1 Same 1 /a \n2 same 2 /b \n").rc, 0);  // mnemonics differ in case
}

// The library state of this process reads one file, chosen at its first use.
class ConfigState : public ::testing::Test {
 protected:
  // The environment variable is set before the library is initialised, because the file's path is
  // settled at first use and a later change would not be seen.
  static void SetUpTestSuite() {
    static std::string dir = [] {
      std::string t = (fs::temp_directory_path() / "malcfg-XXXXXX").string();
      if (!mkdtemp(t.data())) std::abort();
      return t;
    }();
    dir_ = dir;
    setenv("KZ_SEC_CONFIG", (dir_ + "/dizur.cfg").c_str(), 1);
    sec__kzs_init_once();
  }

  // The overload with an error code is used so that a failed removal does not throw.
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Writes the configuration with a modification time later than any
  // reading so far, so the next reading takes it.
  static void write(const std::string& text) {
    // Static, so the times keep rising across the tests, which share one library state: the first
    // write is stamped 20 seconds ahead of the clock, the next 30. Writes within the same second
    // still differ.
    static std::time_t stamp = std::time(nullptr) + 10;
    std::string path = dir_ + "/dizur.cfg";
    // The temporary stream is closed at the end of this statement, so no later flush can replace
    // the time set below.
    std::ofstream(path, std::ios::trunc) << text;
    stamp += 10;
    struct timespec times[2] = {{stamp, 0}, {stamp, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
  }

  // Runs the read and the slot reservation under the state's mutex. With selected given, the slots
  // are appended to it, so a caller that reuses a vector clears it first. The list ends with a
  // null pointer; the array is freed here, but the slots it points to belong to the library state.
  static int read_and_reserve(std::vector<sec_mpm_slot_s*>* selected = nullptr) {
    pthread_mutex_lock(&SEC_STATE.mutex);
    sec_mpm_slot_s** list = nullptr;
    int rc = sec__read_reserve_select(selected ? &list : nullptr);
    if (rc == 0 && list)
      for (sec_mpm_slot_s** s = list; *s; ++s) selected->push_back(*s);
    std::free(list);
    pthread_mutex_unlock(&SEC_STATE.mutex);
    return rc;
  }

  static std::string dir_;
};
std::string ConfigState::dir_;

TEST_F(ConfigState, RemovedMechanismsGoStaleAndLeaveTheSelection) {
  // The tests of this class use different codes, because a slot taken by one test is still taken
  // in the next: 101 and 102 here, the 200s and 300s further on.
  write("1 alpha 101 /a \n2 beta 102 /b \n");
  std::vector<sec_mpm_slot_s*> sel;
  ASSERT_EQ(read_and_reserve(&sel), 0);
  ASSERT_EQ(sel.size(), 2u);
  write("1 alpha 101 /a \n");
  sel.clear();
  ASSERT_EQ(read_and_reserve(&sel), 0);
  ASSERT_EQ(sel.size(), 1u);
  EXPECT_STREQ(sel[0]->mnemonic, "alpha");
  sec_mpm_slot_s* beta = sec__get_mpm_entry(102);
  ASSERT_NE(beta, nullptr);  // the slot stays with its code
  EXPECT_TRUE(beta->flags & SEC_SLOT_STALE);
}

TEST_F(ConfigState, AnInvalidFileKeepsThePreviousRecords) {
  write("1 gamma 201 /g \n");
  ASSERT_EQ(read_and_reserve(), 0);
  write("garbage\n");
  pthread_mutex_lock(&SEC_STATE.mutex);
  // Calls the reader alone, with the mutex held, to look at the records without reserving slots.
  EXPECT_EQ(sec__read_config(), 21);
  ASSERT_EQ(SEC_STATE.rec_count, 1);
  EXPECT_STREQ(SEC_STATE.recs->mnemonic, "gamma");
  pthread_mutex_unlock(&SEC_STATE.mutex);
  // A later valid file must still be taken: the failed reading may not stop the next one.
  write("1 gamma 201 /g \n3 delta 202 /d \n");
  pthread_mutex_lock(&SEC_STATE.mutex);
  EXPECT_EQ(sec__read_config(), 0);
  EXPECT_EQ(SEC_STATE.rec_count, 2);
  pthread_mutex_unlock(&SEC_STATE.mutex);
}

// The nine records have distinct priorities, mnemonics and codes, 900 to 908, so the file itself
// is valid and the 21 comes from running out of slots. The child reports both checks through its
// exit code, since its memory is not visible to the parent.
TEST_F(ConfigState, ANinthMechanismCodeFindsNoSlot) {
  // Slots stay taken for the life of a process: run it in a child.
  EXPECT_EXIT(
      {
        std::string text;
        for (int i = 0; i < 9; ++i)
          text += std::to_string(i + 1) + " m" + std::to_string(i) + " " + std::to_string(900 + i) + " /m \n";
        write(text);
        int rc = read_and_reserve();
        std::exit(rc == 21 && SEC_STATE.slots_used == 8 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(ConfigState, MnemonicsAndCodesTranslateThroughTheSlots) {
  write("1 unix 301 /u \n2 host 302 /h \n");
  ASSERT_EQ(read_and_reserve(), 0);
  pthread_mutex_lock(&SEC_STATE.mutex);
  sec_buffer_s buf{};
  int count = -1;
  // A repeated name is stored once, so "none none" is a single code 0: two head bytes and four
  // code bytes make the length 6.
  EXPECT_EQ(sec__translate_mech_mnemonics(nullptr, "none none", &buf, &count), 0);
  EXPECT_EQ(count, 1);
  ASSERT_EQ(buf.length, 6);
  EXPECT_EQ(std::memcmp(buf.value, "\x81\x01\0\0\0\0", 6), 0);
  std::free(buf.value);

  // With a null first argument an unknown name is skipped and the call still gives 0. The second
  // "host" is dropped too, leaving two codes in the order of the text.
  EXPECT_EQ(sec__translate_mech_mnemonics(nullptr, "host unknown unix host", &buf, &count), 0);
  EXPECT_EQ(count, 2);
  char text[64];
  EXPECT_EQ(sec__translate_mech_codes(&buf, count, text, sizeof text), 0);
  EXPECT_STREQ(text, "host unix");
  std::free(buf.value);

  int dummy = 1;
  // With a non-null first argument the same unknown name fails the whole call, and no buffer is
  // handed out although "unix" is known.
  EXPECT_EQ(sec__translate_mech_mnemonics(&dummy, "unix unknown", &buf, &count), 8);
  EXPECT_EQ(buf.value, nullptr);
  // Seventeen letters are refused even with a null first argument, where a shorter unknown name is
  // merely skipped.
  EXPECT_EQ(sec__translate_mech_mnemonics(nullptr, "abcdefghijklmnopq", &buf, &count), 8);

  // After the two head bytes come the codes 0 and 0x7fff. Code 0 prints as "none", and 0x7fff,
  // which no slot has, is left out. Two codes fill the ten bytes exactly; three would need
  // fourteen.
  unsigned char codes[] = {0x81, 1, 0, 0, 0, 0, 0, 0, 0x7f, 0xff};
  sec_buffer_s zero_and_unknown{10, codes};
  EXPECT_EQ(sec__translate_mech_codes(&zero_and_unknown, 2, text, sizeof text), 0);
  EXPECT_STREQ(text, "none");
  EXPECT_EQ(sec__translate_mech_codes(&zero_and_unknown, 3, text, sizeof text), 7);  // more codes than bytes
  pthread_mutex_unlock(&SEC_STATE.mutex);

  // The name must match as a whole word: "nonesuch" only begins with it.
  EXPECT_EQ(sec__contains_mech_none("unix none"), 1);
  EXPECT_EQ(sec__contains_mech_none("unix nonesuch"), 0);
}

TEST_F(ConfigState, ModulesThatAreMissingEmptyOrLackTheirEntryPointDoNotLoad) {
  std::string empty = dir_ + "/empty.so", missing = dir_ + "/missing.so", text = dir_ + "/text.so";
  std::ofstream(empty).close();
  std::ofstream(text) << "not a module\n";
  const char* noinit = std::getenv("MAL_TEST_NOINIT_MODULE");
  // A missing and an empty file share message 47, while a file with content that is not a module
  // gives 48. The module without its entry point, 49, is tested only when the environment names
  // one.
  std::vector<std::pair<std::string, int>> cases = {{missing, 47}, {empty, 47}, {text, 48}};
  if (noinit) cases.push_back({noinit, 49});
  for (auto& [path, msg] : cases) {
    sec_mpm_slot_s slot{};
    // The slot borrows the string held in cases, which outlives it.
    slot.path = path.data();
    EXPECT_EQ(sec__load_mpm(&slot), 22) << path;
    EXPECT_EQ(current_msg(), msg) << path;
    EXPECT_EQ(slot.handle, nullptr);
    EXPECT_FALSE(slot.flags & SEC_SLOT_LOADED);
  }
}

TEST(EnvironmentEntries, NamesAndValuesAreBounded) {
  char* out = nullptr;
  EXPECT_EQ(sec__create_varval("X", "unix host", &out), 0);
  EXPECT_STREQ(out, "KZ_SEC_IMP_MECHS=unix host");
  EXPECT_EQ(sec__create_varval("", "v", &out), 0);
  EXPECT_EQ(out, nullptr);
  // One character over a power of two in each case: a value of 257 and a name of 65 are refused
  // with 21. An empty name, above, is no error but gives a null entry.
  EXPECT_EQ(sec__create_varval("X", std::string(257, 'a').c_str(), &out), 21);
  EXPECT_EQ(sec__create_varval(std::string(65, 'n').c_str(), "v", &out), 21);
  EXPECT_EQ(sec__create_empty_varval("KZ_SEC_MECH", &out), 0);
  EXPECT_STREQ(out, "KZ_SEC_MECH=");
}

}  // namespace
