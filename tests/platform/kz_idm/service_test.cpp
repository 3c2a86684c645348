// The native mapping service: translators registered by mechanisms, map
// entries read from the map files (and read again when the files are edited
// while the service runs), the rule cache, the translator look-up of the
// outside library, and the groups of a local user.
#include <grp.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "platform/kz_idm/idm_api.h"
#include "platform/kz_idm/idm_native.h"
#include "platform/kz_idm/idm_rules.h"
#include "platform/kz_tr/tr.h"

namespace {

namespace fs = std::filesystem;

std::atomic<int> rule_builds{0};

char* dup(const std::string& s) { return strdup(s.c_str()); }

// Identities "user@host"; entries "userpat@hostpat" (a pattern without '@' is
// not a rule; the identity "bad" is not valid for the mechanism).
int translate(const idm_mapentry_s* e, const char* netid, idm_rule_s* r, idm_id_s* id) {
  if (e) {
    ++rule_builds;
    std::string s = e->identity;
    auto at = s.find('@');
    if (at == std::string::npos) return 39;
    r->rgy_id = dup("t");
    r->rgy = dup(s.substr(at + 1));
    r->count = 1;
    r->tokens = static_cast<char**>(std::malloc(sizeof(char*)));
    r->tokens[0] = dup(s.substr(0, at));
    if (!e->denial) {
      r->mapping = static_cast<sec_buffer_s*>(std::malloc(sizeof(sec_buffer_s)));
      r->mapping->value = dup(e->mapping);
      r->mapping->length = static_cast<std::int32_t>(std::strlen(e->mapping));
    }
  }
  std::string n = netid;
  auto at = n.find('@');
  if (n == "bad" || at == std::string::npos) return 31;
  id->rgy_id = dup("t");
  id->rgy = dup(n.substr(at + 1));
  id->count = 1;
  id->tokens = static_cast<char**>(std::malloc(sizeof(char*)));
  id->tokens[0] = dup(n.substr(0, at));
  return 0;
}

void cleanup(idm_rule_s* r, idm_id_s* id) {
  if (r) {
    std::free(r->rgy_id);
    std::free(r->rgy);
    for (std::uint32_t i = 0; r->tokens && i < r->count; ++i) std::free(r->tokens[i]);
    std::free(r->tokens);
    if (r->mapping) std::free(r->mapping->value);
    std::free(r->mapping);
    *r = idm_rule_s{};
  }
  if (id) {
    std::free(id->rgy_id);
    std::free(id->rgy);
    for (std::uint32_t i = 0; id->tokens && i < id->count; ++i) std::free(id->tokens[i]);
    std::free(id->tokens);
    *id = idm_id_s{};
  }
}

int other_translate(const idm_mapentry_s*, const char*, idm_rule_s*, idm_id_s*) { return 38; }

class Service : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string t = (fs::temp_directory_path() / "idmsvc-XXXXXX").string();
    ASSERT_NE(mkdtemp(t.data()), nullptr);
    root_ = t;
    setenv("DIZUR_TESTING_MAP_DIR", root_.c_str(), 1);
    setenv("DIZUR_TESTING_DEFAULT_MAP_DIR", (root_ / "none").c_str(), 1);
    // A mechanism of its own per test: each translator record keeps its map
    // files' state for the life of the process.
    mech_ = std::string("svc") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ASSERT_EQ(idm__native_register_translator(mech_.c_str(), translate, cleanup), 0);
  }
  void TearDown() override { fs::remove_all(root_); }

  void write_local(const std::string& text) {
    fs::path p = root_ / "dizur_map.local";
    std::ofstream(p, std::ios::trunc) << text;
    stamp_ += 10;
    struct timespec t[2] = {{stamp_, 0}, {stamp_, 0}};
    utimensat(AT_FDCWD, p.c_str(), t, 0);
  }

  // The mapped user, "" for none or a denial, or "rc=N" for another result.
  std::string map(const std::string& netid) {
    sec_buffer_s out{};
    int rc = idm__native_map_identity(mech_.c_str(), netid.c_str(), &out);
    std::string s = rc ? "rc=" + std::to_string(rc) : out.value ? std::string(static_cast<char*>(out.value), out.length) : "";
    idm__release_buffer(&out);
    return s;
  }

  fs::path root_;
  std::string mech_;
  std::time_t stamp_ = std::time(nullptr) - 100000;
};

TEST_F(Service, EntriesDecideInFileOrder) {
  write_local(mech_ + ":!mallory@*\n" + mech_ + ":*@hosta=*\n" + mech_ + ":bob@hostb=bobby\n");
  EXPECT_EQ(map("alice@hosta"), "alice");
  EXPECT_EQ(map("bob@hostb"), "bobby");
  EXPECT_EQ(map("mallory@hosta"), "");   // denied before the wildcard entry could map it
  EXPECT_EQ(map("carol@hostz"), "");     // no entry maps it
  EXPECT_EQ(map("bad"), "rc=31");
}

TEST_F(Service, EditsWhileRunningAreReadAgain) {
  write_local(mech_ + ":alice@h=one\n");
  EXPECT_EQ(map("alice@h"), "one");
  write_local(mech_ + ":alice@h=two\n");
  EXPECT_EQ(map("alice@h"), "two");
  write_local(mech_ + ":!alice@h\n");
  EXPECT_EQ(map("alice@h"), "");
  fs::remove(root_ / "dizur_map.local");
  EXPECT_EQ(map("alice@h"), "");
  write_local(mech_ + ":alice@h=three\n");
  EXPECT_EQ(map("alice@h"), "three");
}

TEST_F(Service, RulesAreBuiltOncePerEntryAndFailedOnesAreSkipped) {
  write_local(mech_ + ":norule=x\n" + mech_ + ":a**@h=y\n" + mech_ + ":*@h=*\n");
  rule_builds = 0;
  EXPECT_EQ(map("u1@h"), "u1");
  EXPECT_EQ(rule_builds.load(), 3);
  EXPECT_EQ(map("u2@h"), "u2");
  EXPECT_EQ(rule_builds.load(), 3);  // cached, the failed ones skipped at once
  write_local(mech_ + ":*@h=fixed\n");
  EXPECT_EQ(map("u3@h"), "fixed");
  EXPECT_EQ(rule_builds.load(), 4);
}

// Every routine of the service records its entry and exit at API level 1,
// its arguments and result at level 8; a mapping passes through the file, entry and rule
// routines.
TEST_F(Service, EachRoutineRecordsItsEntryAndExitInTheTrace) {
  const std::string trace = (root_ / "trace").string();
  ASSERT_EQ(tr_set_filename_1(trace.c_str()), 0);
  ASSERT_EQ(tr_set_trace_levels_1("_SEI:API=1"), 0);
  write_local(mech_ + ":*@h=*\n");
  EXPECT_EQ(map("u@h"), "u");
  auto text = [&] {
    std::ifstream in(trace);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  std::string one = text();
  for (const char* routine :
       {"idm__native_get_mapfile_names", "idm__native_test_mapfiles", "idm__native_test_mapfiles_v1",
        "idm__ready_mapfile", "idm__parse_mapfile", "idm__test_entry_mech", "idm__read_mapfile_entries",
        "idm__alloc_entries", "idm__native_cache_rule", "idm__native_check_rule", "idm__native_check_id",
        "idm__native_match_rgy", "idm__native_match_token", "idm__native_get_mapping", "idm__native_apply_rule"}) {
    EXPECT_NE(one.find(std::string(routine) + ": entry"), std::string::npos) << routine << "\n" << one;
    EXPECT_NE(one.find(std::string(routine) + ": exit\n"), std::string::npos) << routine;
  }
  ASSERT_EQ(tr_set_trace_levels_1("_SEI:API=8"), 0);
  write_local(mech_ + ":*@h=other\n");
  EXPECT_EQ(map("u@h"), "other");
  std::string eight = text().substr(one.size());
  EXPECT_NE(eight.find("idm__native_check_rule: exit rc=0"), std::string::npos) << eight;
  // At level 8 the entry records carry the arguments.
  EXPECT_NE(eight.find("idm__parse_mapfile: entry mnemonic=" + mech_ + " name="), std::string::npos) << eight;
  EXPECT_NE(eight.find("idm__native_match_token: entry pattern="), std::string::npos) << eight;
  EXPECT_NE(eight.find("idm__native_release_entry_list: exit"), std::string::npos) << eight;
  ASSERT_EQ(tr_set_trace_levels_1("_SEI:API=0"), 0);
}

TEST_F(Service, ASecondRegistrationReplacesTheRoutinesAndKeepsTheEntries) {
  write_local(mech_ + ":*@h=*\n");
  EXPECT_EQ(map("u@h"), "u");
  ASSERT_EQ(idm__native_register_translator(mech_.c_str(), other_translate, cleanup), 0);
  idm_translator_t tr = nullptr;
  idm_cleanup_t cl = nullptr;
  ASSERT_EQ(_sec_idm_get_translator(mech_.c_str(), &tr, &cl), 0);
  EXPECT_EQ(tr, other_translate);
  EXPECT_EQ(cl, cleanup);
  EXPECT_EQ(map("u@h"), "rc=38");  // the new translator's answer for the kept entry
  idm_translator_s* t = idm__native_find_translator(mech_.c_str());
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->entry_count, 1);
}

TEST(TranslatorLookUp, UnknownMnemonicsGiveNullRoutinesAndNullArgumentsFour) {
  idm_translator_t tr = translate;
  idm_cleanup_t cl = cleanup;
  EXPECT_EQ(_sec_idm_get_translator("never-registered", &tr, &cl), 0);
  EXPECT_EQ(tr, nullptr);
  EXPECT_EQ(cl, nullptr);
  EXPECT_EQ(_sec_idm_get_translator(nullptr, &tr, &cl), 4);
  EXPECT_EQ(_sec_idm_get_translator("x", nullptr, &cl), 4);
  sec_buffer_s out{};
  EXPECT_EQ(idm__native_map_identity("never-registered", "a@b", &out), 22);
}

TEST(Groups, ThePrimaryGroupComesFirstAndOnce) {
  struct passwd* pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  std::string user = pw->pw_name;
  struct group* pg = getgrgid(pw->pw_gid);
  ASSERT_NE(pg, nullptr);
  std::string primary = pg->gr_name;
  sec_buffer_s name{static_cast<std::int32_t>(user.size()), user.data()};
  int count = 0;
  sec_buffer_s* groups = nullptr;
  ASSERT_EQ(idm__native_get_groups(&name, &count, &groups), 0);
  ASSERT_GE(count, 1);
  EXPECT_EQ(std::string(static_cast<char*>(groups[0].value)), primary);
  std::multiset<std::string> got;
  for (int i = 0; i < count; ++i) got.insert(static_cast<char*>(groups[i].value));
  EXPECT_EQ(got.count(primary), 1u);
  // The others are exactly the groups that list the user.
  std::multiset<std::string> want{primary};
  setgrent();
  while (struct group* g = getgrent())
    if (primary != g->gr_name)
      for (char** m = g->gr_mem; *m; ++m)
        if (user == *m) want.insert(g->gr_name);
  endgrent();
  EXPECT_EQ(got, want);
  for (int i = 0; i < count; ++i) idm__release_buffer(&groups[i]);
  std::free(groups);

  sec_buffer_s nobody{12, const_cast<char*>("no-such-user")};
  EXPECT_EQ(idm__native_get_groups(&nobody, &count, &groups), 0);
  EXPECT_EQ(count, 0);
  std::free(groups);
}

}  // namespace
