// Guards a poll whose change cannot be told (the changed name cannot be
// allocated): the name keeps its old status, so the next poll reports the
// change instead of losing it. The test program is linked with calloc
// wrapped (-Wl,--wrap=calloc): once armed, the wrapper fails the copy of the
// changed name that the string-list helper makes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

#include "nodefleetd/common/strent.h"
#include "nodefleetd/pollers/fping_poll.h"

extern "C" void* __real_calloc(std::size_t n, std::size_t size);

namespace {
// A host name of a length nothing else of the poll allocates: the copy the
// string-list helper makes of it is the one calloc of 1 + its length bytes.
const char kHost[] = "n1-lost-change-poll";
std::atomic<bool> fail_armed{false};
std::atomic<int> failed{0};
}  // namespace

// Fails, once armed, the calloc of the copy of kHost.
extern "C" void* __wrap_calloc(std::size_t n, std::size_t size) {
  if (fail_armed && n == sizeof kHost && size == 1 && fail_armed.exchange(false)) {
    ++failed;
    return nullptr;
  }
  return __real_calloc(n, size);
}

namespace {

using namespace nodefleet;

TEST(FpingPollLostChange, AChangeThatCannotBeToldIsReportedByTheNextPoll) {
  char t[] = "/tmp/nf_fping_lost_XXXXXX";
  std::string dir = ::mkdtemp(t);
  ::chmod(dir.c_str(), 0700);
  std::string prog = dir + "/fake_fping";
  std::ofstream(prog) << "#!/bin/sh\nexit 0\n";
  ::chmod(prog.c_str(), 0755);
  {
    FpingClass poll(prog, dir);
    poll.addHost(kHost);
    fail_armed = true;
    strent* first = poll.updateStatusAndRetChanges();
    ASSERT_EQ(failed, 1) << "the changed name was never allocated";
    EXPECT_EQ(first, nullptr);
    freestrlst(first);
    EXPECT_EQ(poll.getHostStatus(kHost), 127u) << "a change nobody heard of was kept";

    strent* second = poll.updateStatusAndRetChanges();
    ASSERT_NE(second, nullptr) << "the change was lost";
    EXPECT_STREQ(second->str, kHost);
    EXPECT_EQ(second->next, nullptr);
    freestrlst(second);
    EXPECT_EQ(poll.getHostStatus(kHost), 1u);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
