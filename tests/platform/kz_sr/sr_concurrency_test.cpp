// Guards the registry under concurrent writers: two processes (and several threads)
// adding rows to one table at once lose nothing and leave a walkable file; a writer
// killed in the middle of a change leaves the old or the new table, never a torn one,
// and its leftover new file is cleared by the next change.
#include "tests/platform/kz_sr/registry_fixture.h"
#include "tests/platform/kz_sr/table_walker.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <set>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using kz::test::last_error_text;
using kz::test::RegistryTest;
using kz::test::text_value;
using kz::test::walk_table;

// Adds `n` rows named "<tag>-<i>" through a tree of its own; exits 0 when all were added.
[[noreturn]] void child_adds(const std::string& dir, const std::string& tag, int n) {
  sr_opaque_handle_t tree = 0, t = 0;
  if (sr_open_tree_1(&tree, 0, 0, 0) || sr_mount_local_tree_1(tree, "/SR", dir.c_str(), 1) ||
      sr_open_table_1(tree, "/SR/Shared", SR_MODE_WRITE, &t))
    _exit(2);
  for (int i = 0; i < n; ++i) {
    std::string name = tag + "-" + std::to_string(i);
    kz_value_t v = text_value(name.c_str());
    const char* names[] = {"Name"};
    const kz_value_t* values[] = {&v};
    if (sr_add_row_1(t, names, values, 1) != 0) _exit(3);
  }
  _exit(0);
}

TEST_F(RegistryTest, TwoProcessesAddingRowsLoseNothing) {
  sr_opaque_handle_t t = make_simple("/SR/Shared");
  ASSERT_NE(t, 0u);
  constexpr int kEach = 150;
  pid_t a = fork();
  if (a == 0) child_adds(dir_.path(), "a", kEach);
  pid_t b = fork();
  if (b == 0) child_adds(dir_.path(), "b", kEach);
  // This process writes through its own handle meanwhile (threads of one process).
  std::thread th([&] {
    for (int i = 0; i < 50; ++i) ASSERT_EQ(add(t, ("c-" + std::to_string(i)).c_str(), i), 0) << last_error_text();
  });
  th.join();
  int sa = 0, sb = 0;
  ASSERT_EQ(waitpid(a, &sa, 0), a);
  ASSERT_EQ(waitpid(b, &sb, 0), b);
  EXPECT_TRUE(WIFEXITED(sa) && WEXITSTATUS(sa) == 0) << "writer a failed: status " << sa;
  EXPECT_TRUE(WIFEXITED(sb) && WEXITSTATUS(sb) == 0) << "writer b failed: status " << sb;

  auto w = walk_table(dir_.read("Shared"));
  ASSERT_TRUE(w.ok) << w.error;
  std::set<std::string> names;
  for (auto& r : w.rows) names.insert(r[0]);
  EXPECT_EQ(names.size(), static_cast<size_t>(2 * kEach + 50)) << "rows of one writer were lost to another";
  ASSERT_EQ(w.commits.size(), 1u);
  EXPECT_EQ(w.commits[0], static_cast<std::uint64_t>(1 + 2 * kEach + 50)) << "a commit did not count";
}

TEST_F(RegistryTest, WriterKilledMidChangeLeavesOldOrNewTable) {
  sr_opaque_handle_t t = make_simple("/SR/Big");
  ASSERT_NE(t, 0u);
  // Large rows make each commit take a while, so kills land inside writes.
  std::string big(20000, 'x');
  for (int i = 0; i < 40; ++i) {
    std::string name = big + std::to_string(i);
    ASSERT_EQ(add(t, name.c_str(), i), 0);
  }
  std::uint64_t last_tcc = 41;
  for (int round = 0; round < 12; ++round) {
    pid_t p = fork();
    if (p == 0) {
      sr_opaque_handle_t tree = 0, h = 0;
      if (sr_open_tree_1(&tree, 0, 0, 0) || sr_mount_local_tree_1(tree, "/SR", dir_.path().c_str(), 1) ||
          sr_open_table_1(tree, "/SR/Big", SR_MODE_WRITE, &h))
        _exit(2);
      for (int i = 0;; ++i) {
        kz_value_t key = text_value((big + std::to_string(i % 40)).c_str()), c{};
        c.val_int32 = i;
        const char* names[] = {"Count"};
        const kz_value_t* values[] = {&c};
        sr_set_fields_by_key_1(h, key, names, values, 1);
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(3000 + 1700 * round));
    kill(p, SIGKILL);
    int st = 0;
    ASSERT_EQ(waitpid(p, &st, 0), p);
    auto w = walk_table(dir_.read("Big"));
    ASSERT_TRUE(w.ok) << "round " << round << ": the table file was torn: " << w.error;
    EXPECT_EQ(w.rows.size(), 40u);
    ASSERT_EQ(w.commits.size(), 1u);
    EXPECT_GE(w.commits[0], last_tcc) << "the change counter went back";
    last_tcc = w.commits[0];
    sr_opaque_handle_t r = 0;
    ASSERT_EQ(sr_open_table_1(tree_, "/SR/Big", SR_MODE_READ, &r), 0) << last_error_text();
    sr_close_table_1(r);
  }
  // The next change clears whatever new file a killed writer left behind.
  ASSERT_EQ(add(t, "after", 1), 0) << last_error_text();
  for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
    std::string n = e.path().filename().string();
    EXPECT_FALSE(n.size() > 4 && n.compare(n.size() - 4, 4, ".new") == 0) << "left over: " << n;
  }
}

}  // namespace
