// Guards a poll whose change cannot be told (the changed name cannot be
// allocated): the name keeps its old status, so the next poll reports the
// change instead of losing it. The copy of the changed name that the
// string-list helper makes is failed on purpose.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "nodefleetd/common/strent.h"
#include "nodefleetd/pollers/fping_poll.h"
#include "tests/support/allocation_fault.h"

namespace {
// A host name of a length nothing else of the poll allocates: the copy the
// string-list helper makes of it is the one calloc of 1 + its length bytes.
const char kHost[] = "n1-lost-change-poll";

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
    alloc_fault::arm(nullptr, sizeof kHost, alloc_fault::Call::kCalloc);
    strent* first = poll.updateStatusAndRetChanges();
    ASSERT_EQ(alloc_fault::failures(), 1) << "the changed name was never allocated";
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
