// Guards the daemon's trusted host list cache: a changed list is seen at the
// next look-up (also a change within the second of the load), a vanished list
// gives 21 while the cache keeps its content, names ignore letter case, the
// first of two records of one name wins, and look-ups stay correct while
// another thread rewrites the list.
#include "hostauth/cache/thl_cache.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

#include "hostauth/thl/thl_store.h"
#include "hostauth/token/host_token.h"
#include "support.h"

namespace {

using namespace hatest;

void set_mtime(const std::string &path, time_t t) {
  timespec ts[2] = {{t, 0}, {t, 0}};
  utimensat(AT_FDCWD, path.c_str(), ts, 0);
}

void wait_for_next_second() {
  time_t now = time(nullptr);
  for (int i = 0; i < 300 && time(nullptr) == now; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

class ThlCache : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = dir_.file("kz_has.thl");
    setenv("DIZUR_TESTING_THL_FILE", file_.c_str(), 1);
    write_file(file_, thl_record("nodea", 8193, key_bytes(8, 1)));
    set_mtime(file_, time(nullptr) - 100);
    ASSERT_EQ(sec_init_thl_cache(&cache_), 0);
  }
  void TearDown() override {
    sec_destroy_thl_cache(&cache_);
    unsetenv("DIZUR_TESTING_THL_FILE");
  }
  // The key listed for host through the cache, or empty with *rc set.
  Bytes lookup(const char *host, int *rc) {
    sec_buffer_t t = nullptr;
    *rc = sec_get_host_token_from_cache(host, &cache_, &t);
    Bytes out;
    if (t != nullptr) {
      const auto *p = static_cast<const unsigned char *>(t->value);
      out.assign(p + 8, p + t->length);
      sec_release_host_token(&t);
    }
    return out;
  }
  TempDir dir_;
  std::string file_;
  sec_thlcache_desc cache_{};
};

TEST_F(ThlCache, FirstLookupLoadsTheFileAndNamesIgnoreCase) {
  EXPECT_EQ(cache_.stc_cache, nullptr) << "set-up must not load the list";
  int rc = -1;
  EXPECT_EQ(lookup("NodeA", &rc), key_bytes(8, 1));
  EXPECT_EQ(rc, 0);
  EXPECT_NE(cache_.stc_tstamp, 0u);
  lookup("nodeb", &rc);
  EXPECT_EQ(rc, 16);
  EXPECT_EQ(recorded_id(), "2650-949");
}

TEST_F(ThlCache, HostAddedToTheFileIsFoundWithoutSignal) {
  int rc = -1;
  lookup("nodea", &rc);
  ASSERT_EQ(rc, 0);
  write_file(file_, cat({thl_record("nodea", 8193, key_bytes(8, 1)), thl_record("nodeb", 8193, key_bytes(8, 2))}));
  set_mtime(file_, time(nullptr) - 50);
  EXPECT_EQ(lookup("nodeb", &rc), key_bytes(8, 2));
  EXPECT_EQ(rc, 0) << "a host added to the list was not seen by the daemon";
}

// A caller that looked at the list itself hands its time over: the look-up
// trusts it (no look of its own while it is the loaded one) and reloads when
// it differs.
TEST_F(ThlCache, LookupWithTheCallersTimeOfTheListReloadsOnlyWhenItDiffers) {
  int rc = -1;
  lookup("nodea", &rc);
  ASSERT_EQ(rc, 0);
  const std::uint32_t loaded = cache_.stc_tstamp;
  write_file(file_, cat({thl_record("nodea", 8193, key_bytes(8, 1)), thl_record("nodeb", 8193, key_bytes(8, 2))}));
  set_mtime(file_, time(nullptr) - 50);
  struct Case {
    bool new_time;
    int rc;
  } cases[] = {{false, 16}, {true, 0}};
  for (const Case &c : cases) {
    struct stat st {};
    ASSERT_EQ(stat(file_.c_str(), &st), 0);
    sec_buffer_t t = nullptr;
    EXPECT_EQ(sec_get_host_token_from_cache_at("nodeb", &cache_, c.new_time ? static_cast<std::uint32_t>(st.st_mtime) : loaded, &t),
              c.rc)
        << (c.new_time ? "the list's new time did not reload it" : "the loaded time made the look-up read the list");
    if (t != nullptr) sec_release_host_token(&t);
  }
}

TEST_F(ThlCache, VanishedFileFailsButCacheKeepsItsContent) {
  int rc = -1;
  lookup("nodea", &rc);
  ASSERT_EQ(rc, 0);
  rsearch_tree_t *before = cache_.stc_cache;
  unlink(file_.c_str());
  lookup("nodea", &rc);
  EXPECT_EQ(rc, 21);
  EXPECT_EQ(recorded_id(), "2650-958");
  EXPECT_EQ(cache_.stc_cache, before);
  ASSERT_NE(cache_.stc_cache, nullptr);
  EXPECT_EQ(cache_.stc_cache->rst_node_cnt, 1u);
}

TEST_F(ThlCache, DamagedFileLeavesOldContentInPlace) {
  int rc = -1;
  lookup("nodea", &rc);
  ASSERT_EQ(rc, 0);
  Bytes bad = thl_record("nodea", 8193, key_bytes(8, 3));
  bad[20] = 0x40;  // key length far beyond the slot
  write_file(file_, bad);
  set_mtime(file_, time(nullptr) - 40);
  lookup("nodea", &rc);
  EXPECT_EQ(rc, 21);
  ASSERT_NE(cache_.stc_cache, nullptr);
  EXPECT_EQ(cache_.stc_cache->rst_node_cnt, 1u);
}

TEST_F(ThlCache, ChangeWithinTheSecondOfTheLoadIsSeenLater) {
  // Load in the same second as the file's modification time (retried when a
  // second boundary falls in between).
  int rc = -1;
  for (int attempt = 0; attempt < 3; attempt++) {
    wait_for_next_second();
    set_mtime(file_, time(nullptr));
    lookup("nodea", &rc);
    ASSERT_EQ(rc, 0);
    if (cache_.stc_rstamp == cache_.stc_tstamp)
      break;
  }
  ASSERT_EQ(cache_.stc_rstamp, cache_.stc_tstamp);
  // Changed again within the same second: the modification time stays.
  write_file(file_, thl_record("nodea", 8193, key_bytes(8, 9)));
  set_mtime(file_, cache_.stc_tstamp);
  wait_for_next_second();
  EXPECT_EQ(lookup("nodea", &rc), key_bytes(8, 9)) << "a change in the second of the load was never loaded";
  EXPECT_EQ(rc, 0);
  EXPECT_NE(cache_.stc_tstamp, cache_.stc_rstamp);
}

TEST_F(ThlCache, ListStampedByAClockAheadOfOursIsReadAgain) {
  // The file system's clock can run ahead of the time of day: the list
  // carries a later second than the load, and a change within that second
  // keeps the same time.
  const time_t ahead = time(nullptr) + 5;
  set_mtime(file_, ahead);
  int rc = -1;
  ASSERT_EQ(lookup("nodea", &rc), key_bytes(8, 1));
  write_file(file_, thl_record("nodea", 8193, key_bytes(8, 7)));
  set_mtime(file_, ahead);
  EXPECT_EQ(lookup("nodea", &rc), key_bytes(8, 7)) << "the daemon kept a key the list no longer holds";
  EXPECT_EQ(rc, 0);
}

TEST_F(ThlCache, FirstRecordOfANameWinsAsInTheFile) {
  write_file(file_, cat({thl_record("dup", 8193, key_bytes(8, 1)), thl_record("DUP", 8193, key_bytes(8, 2)),
                         thl_record("dup", 8193, key_bytes(8, 3))}));
  set_mtime(file_, time(nullptr) - 30);
  int rc = -1;
  EXPECT_EQ(lookup("Dup", &rc), key_bytes(8, 1)) << "the cache and the file disagree on a duplicated name";
  sec_buffer_t direct = nullptr;
  ASSERT_EQ(sec_get_host_token("Dup", &direct), 0);
  EXPECT_EQ(Bytes(static_cast<unsigned char *>(direct->value) + 8,
                  static_cast<unsigned char *>(direct->value) + direct->length),
            key_bytes(8, 1));
  sec_release_host_token(&direct);
}

TEST_F(ThlCache, ArgumentChecks) {
  sec_buffer_t t = nullptr;
  EXPECT_EQ(sec_get_host_token_from_cache("", &cache_, &t), 4);
  EXPECT_EQ(sec_get_host_token_from_cache("a", nullptr, &t), 4);
  sec_buffer_s b{};
  sec_buffer_t set = &b;
  EXPECT_EQ(sec_get_host_token_from_cache("a", &cache_, &set), 4);
  EXPECT_EQ(sec_init_thl_cache(nullptr), 4);
  sec_destroy_thl_cache(nullptr);
}

// A name the search element cannot be made of (here one the C locale cannot
// put into UTF-8) is reported as that element's failure, with no token.
TEST_F(ThlCache, ASearchNameThatCannotBeMadeIsTheSearchElementsFailure) {
  sec_buffer_t t = nullptr;
  EXPECT_EQ(sec_get_host_token_from_cache("n\xe9ode", &cache_, &t), 6);
  EXPECT_EQ(t, nullptr);
  Recorded r = recorded_error();
  EXPECT_EQ(recorded_id(), "2650-952");
  EXPECT_NE(r.message.find("sec_get_host_token_from_cache(2)"), std::string::npos) << r.message;
}

TEST_F(ThlCache, LookupsStayCorrectWhileTheListIsRewritten) {
  // Writer: stores hosts w0..w19 one by one while readers look up nodea and
  // whatever has been stored so far.
  std::atomic<bool> done{false};
  std::atomic<int> stored{0};
  std::atomic<int> wrong{0}, failed{0};
  std::thread writer([&] {
    for (int i = 0; i < 20; i++) {
      std::string host = "w";
      host += std::to_string(i);
      Bytes key = key_bytes(8, static_cast<unsigned char>(100 + i));
      sec_buffer_t t = nullptr;
      sec_create_host_token("x", 8, key.data(), 8193, &t);
      if (sec_store_host_token(host.c_str(), t) == 0)
        stored = i + 1;
      sec_release_host_token(&t);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    done = true;
  });
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; r++) {
    readers.emplace_back([&] {
      // Until the writer is done (bounded), so every store meets look-ups.
      for (int n = 0; n < 100000 && !(done && n > 50); n++) {
        int rc = -1;
        if (lookup("nodea", &rc) != key_bytes(8, 1) || rc != 0)
          wrong++;
        int upto = stored.load();
        if (upto > 0) {
          int i = n % upto;
          std::string host = "w";
      host += std::to_string(i);
          Bytes got = lookup(host.c_str(), &rc);
          if (rc != 0)
            failed++;
          else if (got != key_bytes(8, static_cast<unsigned char>(100 + i)))
            wrong++;
        }
      }
    });
  }
  writer.join();
  for (auto &t : readers)
    t.join();
  EXPECT_EQ(wrong.load(), 0) << "a look-up returned another host's key";
  EXPECT_EQ(failed.load(), 0) << "a host stored before the look-up was not found";
  for (int i = 0; i < 20; i++) {
    int rc = -1;
    std::string host = "w";
    host += std::to_string(i);
    lookup(host.c_str(), &rc);
    EXPECT_EQ(rc, 0) << "host w" << i << " never reached the cache";
  }
}

void *lookup_thread(void *arg) {
  auto *cache = static_cast<sec_thlcache_t>(arg);
  sec_buffer_t t = nullptr;
  sec_get_host_token_from_cache("nodea", cache, &t);
  sec_release_host_token(&t);
  return nullptr;
}

TEST_F(ThlCache, CancelledLookupLeavesTheCacheUsable) {
  // Another process holds the list's write lock, so the reload waits; the
  // waiting worker is cancelled, and later look-ups must still work.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  if (child == 0) {
    int fd = open(file_.c_str(), O_RDWR);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fcntl(fd, F_SETLK, &fl);
    char c = 'r';
    (void)!write(ready[1], &c, 1);
    sleep(1);
    _exit(0);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  pthread_t t;
  ASSERT_EQ(pthread_create(&t, nullptr, lookup_thread, &cache_), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  pthread_cancel(t);
  pthread_join(t, nullptr);
  waitpid(child, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  pthread_mutex_lock(&cache_.stc_mutex.mutex);
  int count = cache_.stc_mutex.count, writers = cache_.stc_mutex.writers;
  pthread_mutex_unlock(&cache_.stc_mutex.mutex);
  EXPECT_EQ(count, 0) << "a cancelled look-up kept the cache locked";
  EXPECT_EQ(writers, 0);
  int rc = -1;
  EXPECT_EQ(lookup("nodea", &rc), key_bytes(8, 1));
  EXPECT_EQ(rc, 0);
}

}  // namespace
