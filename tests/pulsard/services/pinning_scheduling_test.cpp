// Guards what keeps the daemon in memory and on the processor: the thread table
// (blocks of 16 entries, collection for all threads, unknown threads), the memory
// map classification of a 64-bit process, locking of data, heap growth and stacks as
// the request asks (all undone by the next request), the memory status, and the
// per-thread real-time priorities with their limits.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "pulsard/services/memory_pinning.h"
#include "pulsard/services/scheduling.h"
#include "pulsard/services/thread_setup.h"
#include "pulsard/services/thread_table.h"
#include "tests/pulsard/config/config_test_support.h"

namespace {

// Reads the kernel's count of this process's locked memory, in kB. The offset 6 skips "VmLck:",
// and atol passes over the blanks and stops at the unit. The result is -1 when the line is
// missing, so callers test for <= 0 to cover both "nothing locked" and "not known".
long locked_kb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmLck:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

TEST(PulsardThreadTable, GrowsByBlocksAndCollectsEveryThread) {
  pulsard_test::LoggedDir d;
  ASSERT_TRUE(d.ok);
  pulsar_ttab_init();
  // Seventeen made-up threads: the seventeenth needs a second block.
  for (int i = 0; i < 17; ++i)
    ASSERT_EQ(pulsar_ttab_add(static_cast<pthread_t>(1000 + i), i % 18, reinterpret_cast<void*>(0x1000 * (i + 1)),
                              static_cast<std::size_t>(16384)),
              0);
  EXPECT_EQ(pulsar_ttab_get_tab_size(), 17);
  int type = -1;
  void* start = nullptr;
  std::size_t size = 0;
  // Thread 1016 is the one added with i = 16, so it sits in the second block. Its type is 16 % 18
  // = 16 and its start is 0x1000 * 17 = 0x11000.
  ASSERT_EQ(pulsar_ttab_get_info(static_cast<pthread_t>(1016), &type, &start, &size), 0);
  EXPECT_EQ(type, 16);
  EXPECT_EQ(start, reinterpret_cast<void*>(0x11000));

  // Too small arrays: nothing collected.
  pthread_t tids[17];
  int types[17];
  // On entry num is the room in the arrays. Three places for 17 threads is too few, so the
  // callback's 5 never comes back and num itself is overwritten with -1; it has to be set again
  // before the next call.
  int num = 3;
  EXPECT_EQ(pulsar_ttab_for_all_call(&num, tids, types, nullptr, nullptr, 1,
                                     [](int, pthread_t*, int*, void**, std::size_t*) { return 5; }),
            -1);
  EXPECT_EQ(num, -1);
  num = 17;
  // The callback's result is handed through, so 7 comes back only if every condition in it held.
  // Index 16 is the oldest entry, added with i = 0, hence type 0. The two arrays passed as null
  // reach the callback as null.
  EXPECT_EQ(pulsar_ttab_for_all_call(&num, tids, types, nullptr, nullptr, 0,
                                     [](int n, pthread_t* t, int* k, void** s, std::size_t* z) {
                                       // Newest first; only what was asked for.
                                       return n == 17 && t[0] == static_cast<pthread_t>(1016) && k[16] == 0 &&
                                                      s == nullptr && z == nullptr
                                                  ? 7
                                                  : 0;
                                     }),
            7);
  // With the flag at 1, a count of -1 is not taken as too little room: the callback still sees all
  // 17 threads. It returns n, so one result checks both the count and the oldest thread's place at
  // the end; -2 would mean a wrong order.
  num = -1;
  EXPECT_EQ(pulsar_ttab_for_all_call(&num, tids, nullptr, nullptr, nullptr, 1,
                                     [](int n, pthread_t* t, int*, void**, std::size_t*) {
                                       return t != nullptr && t[16] == static_cast<pthread_t>(1000) ? n : -2;
                                     }),
            17);

  for (int i = 0; i < 17; ++i) EXPECT_EQ(pulsar_ttab_del(static_cast<pthread_t>(1000 + i), 1), 0);
  EXPECT_EQ(pulsar_ttab_get_tab_size(), 0);
  EXPECT_EQ(pulsar_ttab_del(static_cast<pthread_t>(1000), 1), -1);
  EXPECT_TRUE(d.has_error(252)) << "deleting an unknown thread with the error flag reports 2523-251";
  EXPECT_NE(d.service_log().find("pulsar_ttab_size=0"), std::string::npos) << "and dumps the table";
  // A failed lookup still writes the type, as -1, replacing the 16 left from the earlier lookup.
  // Null is accepted for outputs the caller does not want.
  EXPECT_EQ(pulsar_ttab_get_info(static_cast<pthread_t>(1000), &type, nullptr, nullptr), -1);
  EXPECT_EQ(type, -1);
}

TEST(PulsardPinning, MemoryMapLinesOfA64BitProcess) {
  // The expected kinds: 1 for an executable mapping of a library file, 2 for a writable one, 0 for
  // a well-formed line that is neither (no access, heap, stack, anonymous), and -1 for a line that
  // does not parse, such as an unknown permission letter or a wrong separator.
  struct row {
    const char* line;
    int kind;
  } rows[] = {
      {"7f3a1c000000-7f3a1c022000 r-xp 00000000 08:01 1234 /usr/lib/x86_64-linux-gnu/libc.so.6\n", 1},
      {"7f3a1c200000-7f3a1c204000 rw-p 001f0000 08:01 1234 /usr/lib/x86_64-linux-gnu/libc.so.6\n", 2},
      {"7f3a1c204000-7f3a1c205000 ---p 001f4000 08:01 1234 /usr/lib/x86_64-linux-gnu/libc.so.6\n", 0},
      {"55d0c0a00000-55d0c0a21000 rw-p 00000000 00:00 0                          [heap]\n", 0},
      {"7ffc1a2b3000-7ffc1a2d4000 rw-p 00000000 00:00 0 [stack]\n", 0},
      {"7f3a1c300000-7f3a1c400000 rw-p 00000000 00:00 0\n", 0},
      {"08048000-08049000 r-xp 00000000 fd:01 77 /lib/libold.so\n", 1},
      {"7f3a1c000000-7f3a1c022000 r-zp 00000000 08:01 1234 /lib/x.so\n", -1},
      {"7f3a1c000000 7f3a1c022000 r-xp 00000000 08:01 1234 /lib/x.so\n", -1},
      {"7f3a1c000000-7f3a1c022000 r-xp 00000000 08-01 1234 /lib/x.so\n", -1},
      {"", -1},
  };
  for (const row& r : rows) {
    void* start = nullptr;
    std::size_t len = 0;
    EXPECT_EQ(pulsar_pin_shlib_seg_type(r.line, &start, &len), r.kind) << r.line;
  }
  void* start = nullptr;
  std::size_t len = 0;
  ASSERT_EQ(pulsar_pin_shlib_seg_type(rows[0].line, &start, &len), 1);
  EXPECT_EQ(start, reinterpret_cast<void*>(0x7f3a1c000000ULL));
  // The length is end minus start: 0x7f3a1c022000 - 0x7f3a1c000000 = 0x22000.
  EXPECT_EQ(len, 0x22000u);
  EXPECT_EQ(pulsar_pin_shlib_seg_type(nullptr, &start, &len), -1);
}

TEST(PulsardPinning, DataRequestLocksHeapGrowthAndTheNextRequestUndoesIt) {
  pulsard_test::LoggedDir d;
  ASSERT_TRUE(d.ok);
  pulsar_pin_init(nullptr);
  // Starts at -1 so that the 0 expected below can only have been written by the status call.
  int flags = -1;
  unsigned long text = 0, stat = 0, dyn = 0;
  pulsar_pin_mem_status(&flags, &text, &stat, &dyn);
  EXPECT_EQ(flags, 0);
  EXPECT_GT(text, 0u) << "the program's text segment has a size";
  EXPECT_GT(stat, 0u) << "the program's data segment has a size";

  pulsar_pinning(kPinData);
  // Whether locking is permitted shows only after a request has been tried, so the skip has to
  // follow the pinning call.
  if (locked_kb() <= 0) GTEST_SKIP() << "memory cannot be locked here (no CAP_IPC_LOCK)";
  EXPECT_EQ(d.service_log().find("call to mlock"), std::string::npos) << d.service_log();
  // The value is an address: heap below it is already locked. It serves as the mark that the
  // following steps compare against.
  const unsigned long pinned = pulsar_pin_curr_pinned_page();
  EXPECT_NE(pinned, 0u);
  // A block inside the locked heap locks nothing new.
  std::vector<char*> small;
  // The block runs from 64 to 32 bytes below the mark, so it lies wholly in locked memory and the
  // mark must not move.
  pulsar_pin_new_data(reinterpret_cast<void*>(pinned - 64), 32);
  EXPECT_EQ(pulsar_pin_curr_pinned_page(), pinned);
  // Memory beyond it is locked as it is handed out.
  void* big = nullptr;
  // The allocator may first hand out memory below the mark, so one block may not be enough. Up to
  // 64 blocks of 4 KB (256 KB) are taken until the mark moves. They are kept in a list and not
  // freed at once, as the allocator could otherwise return the same block each time.
  for (int i = 0; i < 64 && pulsar_pin_curr_pinned_page() == pinned; ++i) {
    char* p = static_cast<char*>(std::malloc(4096));
    small.push_back(p);
    pulsar_pin_new_data(p, 4096);
  }
  EXPECT_GT(pulsar_pin_curr_pinned_page(), pinned) << "heap growth under data pinning must be locked";
  // An anonymous mapping lies outside the heap, so the heap mark cannot cover it. Its 1 MB should
  // add 1024 kB to the locked count; the check asks for 1000 to leave some slack.
  big = ::mmap(nullptr, 1 << 20, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(big, MAP_FAILED);
  const long before = locked_kb();
  pulsar_pin_new_data(big, 1 << 20);
  EXPECT_GE(locked_kb(), before + 1000) << "a mapped allocation is locked whole";
  pulsar_pin_mem_status(nullptr, nullptr, nullptr, &dyn);
  EXPECT_GE(dyn, 1024u) << "the mapped allocation counts as dynamic data";

  // This must come before the munmap below: unmapping drops locked pages by itself and would hide
  // a mapping that the new request failed to unlock.
  pulsar_pinning(0);
  EXPECT_EQ(locked_kb(), 0) << "a new request first unlocks everything";
  ::munmap(big, 1 << 20);
  for (char* p : small) std::free(p);
}

TEST(PulsardPinning, StackRequestLocksTheWarmedStacksOfTheTable) {
  pulsard_test::LoggedDir d;
  ASSERT_TRUE(d.ok);
  pulsar_pin_init(nullptr);
  pulsar_ttab_init();
  void* start = nullptr;
  std::size_t len = 0;
  // Reports the warmed region through start and len. Those two values go into the thread table,
  // and that entry is what tells the later stack request which memory to lock.
  pulsar_pin_warmup_stack(kThreadAccept, &start, &len);
  ASSERT_NE(start, nullptr);
  EXPECT_EQ(len, 16384u) << "threads other than the main one warm 16 KB";
  pthread_t self = pthread_self();
  int type = kThreadAccept;
  // The return value is 0 here and again once stack pinning is on, so it does not show whether
  // anything was locked; only the locked count does.
  EXPECT_EQ(pulsar_pin_stack(1, &self, &type, &start, &len), 0) << "without stack pinning nothing is locked";
  ASSERT_EQ(pulsar_ttab_add(self, type, start, len), 0);
  pulsar_pinning(kPinStack);
  if (locked_kb() <= 0) GTEST_SKIP() << "memory cannot be locked here (no CAP_IPC_LOCK)";
  // The warmed 16384 bytes are 16 kB. The check is a lower bound because locking works on whole
  // pages and may cover a little more.
  EXPECT_GE(locked_kb(), 16);
  EXPECT_EQ(pulsar_pin_stack(1, &self, &type, &start, &len), 0);
  pulsar_pinning(0);
  EXPECT_EQ(locked_kb(), 0);
  EXPECT_EQ(pulsar_ttab_del(self, 1), 0);
}

TEST(PulsardScheduling, ThreadPrioritiesAroundTheBase) {
  struct row {
    // Main and receive threads keep the base. Print runs 5 below it but not under 1, the lowest
    // real-time priority: 75 gives 70, while 3 gives 1, not -2. Heartbeat runs above it, by 7 at
    // bases 3 and 30 (10 and 37) but only by 5 at 75 (80).
    int base, kind, expected;
  } rows[] = {
      {75, kThreadHeartbeat, 80}, {75, kThreadPrint, 70}, {75, kThreadMain, 75}, {75, kThreadCsockReceive, 75},
      {3, kThreadPrint, 1},       {3, kThreadHeartbeat, 10}, {30, kThreadHeartbeat, 37}, {1, kThreadMain, 1},
  };
  for (const row& r : rows)
    EXPECT_EQ(pulsar_sched_thread_priority(r.base, r.kind), r.expected) << "base " << r.base << " kind " << r.kind;
}

TEST(PulsardScheduling, FixedPriorityReachesEveryThreadAndIsTakenBack) {
  pulsard_test::LoggedDir d;
  ASSERT_TRUE(d.ok);
  pulsar_ttab_init();
  pulsar_sched_init();
  // A logging-kind thread that sleeps while the priority is set from outside.
  std::atomic<bool> stop{false};
  std::atomic<bool> started{false};
  pthread_t worker;
  // The pair holds pointers to stop (first) and started (second). The worker owns the pair and
  // deletes it, but the two flags live on this test's stack, so the worker has to be joined before
  // they go out of scope.
  ASSERT_TRUE(create_daemon_thread(&worker, [](void* arg) -> void* {
    auto* flags = static_cast<std::pair<std::atomic<bool>*, std::atomic<bool>*>*>(arg);
    thread_tunable_init(kThreadPrint);
    // Set only after the thread's own setup, so that the test does not change priorities before
    // the worker can be reached.
    flags->second->store(true);
    while (!flags->first->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    (void)pulsar_ttab_del(pthread_self(), 1);
    delete flags;
    return nullptr;
  }, new std::pair<std::atomic<bool>*, std::atomic<bool>*>(&stop, &started)));
  // Waits at most 400 * 5 ms = 2 s, so a worker that never starts fails the test instead of
  // hanging it.
  for (int i = 0; i < 400 && !started; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(started);

  sched_param probe{};
  probe.sched_priority = 1;
  // Tries the lowest real-time priority on this thread to learn whether the system permits it.
  // When it does not, the worker is still stopped and joined before the skip.
  if (pthread_setschedparam(pthread_self(), SCHED_RR, &probe) != 0) {
    stop = true;
    pthread_join(worker, nullptr);
    GTEST_SKIP() << "real-time scheduling is not permitted here";
  }
  // Undoes the probe, so that a real-time policy seen later comes from the call under test.
  // SCHED_OTHER accepts only priority 0.
  probe.sched_priority = 0;
  pthread_setschedparam(pthread_self(), SCHED_OTHER, &probe);

  // With base 6 the print thread lands on 6 - 5 = 1, the lowest value allowed, without needing the
  // lower limit.
  pulsar_sched_setprio(6);
  int policy = -1;
  sched_param sp{};
  ASSERT_EQ(pthread_getschedparam(worker, &policy, &sp), 0);
  EXPECT_EQ(policy, SCHED_RR);
  EXPECT_EQ(sp.sched_priority, 1) << "the logging thread runs 5 below the base";
  // (The kernel's view: the thread library keeps its own copy of what it set.)
  EXPECT_EQ(sched_getscheduler(0), SCHED_RR) << "the calling thread takes the base";
  ASSERT_EQ(sched_getparam(0, &sp), 0);
  EXPECT_EQ(sp.sched_priority, 6);

  // The worker must still be running here, since its policy is read through its handle next; it is
  // stopped only after these checks.
  pulsar_sched_setprio(-1);
  ASSERT_EQ(pthread_getschedparam(worker, &policy, &sp), 0);
  EXPECT_EQ(policy, SCHED_OTHER) << "without a fixed priority no thread stays real-time";
  EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER);
  EXPECT_EQ(pulsar_sched_base_prio(), -1);
  stop = true;
  pthread_join(worker, nullptr);
}

}  // namespace
