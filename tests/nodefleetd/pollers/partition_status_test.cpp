// Guards the console's partition poller: statuses follow the active list (and
// become unknown when it is missing, each change reported once), partitions
// missing from the list of all partitions are reported for deletion, a
// missing or empty list deletes nothing, the CEC list reaches its one
// registered callback, a callback may call back in, and long lines come in
// pieces. The console's key-setting command: its arguments and the result it
// leaves (the last number; the exit code when it leaves none, also in a file
// an earlier run left; 1 without a result file).
#include "nodefleetd/pollers/partition_status.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace nodefleet;
namespace fs = std::filesystem;

struct Seen {
  std::vector<std::vector<std::string>> changes;
  std::vector<std::string> deleted;
  std::vector<std::vector<std::string>> cecs;
  PartitionStatus* poller = nullptr;
};

std::vector<std::string> items(strent* l) {
  std::vector<std::string> v;
  for (; l; l = l->next) v.push_back(l->str);
  return v;
}

class Partitions : public ::testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/nf_ptn_XXXXXX";
    dir_ = ::mkdtemp(t);
    ::chmod(dir_.c_str(), 0700);
    // The status command leaves what the test put into "<dir>/next/".
    fs::create_directories(dir_ + "/next");
    cmd_ = dir_ + "/ptncmd";
    std::ofstream(cmd_)
        << "#!/bin/sh\nrm -f " << dir_ << "/*.txt\ncp " << dir_ << "/next/*.txt " << dir_ << "/ 2>/dev/null\nexit 0\n";
    ::chmod(cmd_.c_str(), 0755);
    p_ = std::make_unique<PartitionStatus>(cmd_, dir_);
    seen_.poller = p_.get();
    p_->setStatusChangeCB([](void* a, strent* l) { static_cast<Seen*>(a)->changes.push_back(items(l)); }, &seen_);
    p_->setDeleteCB(
        [](void* a, char* h) {
          auto* s = static_cast<Seen*>(a);
          s->deleted.push_back(h);
          s->poller->removeHost(h);
        },
        &seen_);
  }
  void TearDown() override {
    PartitionStatus::registerForCECList(nullptr, nullptr);
    p_.reset();
    fs::remove_all(dir_);
  }
  void next(const char* name, const std::string& text) { std::ofstream(dir_ + "/next/" + name) << text; }
  void drop(const char* name) { fs::remove(dir_ + "/next/" + name); }
  std::string dir_, cmd_;
  std::unique_ptr<PartitionStatus> p_;
  Seen seen_;
};

TEST_F(Partitions, StatusesFollowTheActiveList) {
  p_->addHost("lp1", "1*9117-MMA*SN01");
  p_->addHost("lp2", "2*9117-MMA*SN01");
  EXPECT_EQ(p_->getHostStatus("lp1"), 1) << "a new partition node is taken as active until a poll";
  EXPECT_EQ(p_->getHostStatus("nope"), 127);
  next("actptnlist.txt", "1*9117-MMA*SN01\n");
  next("ptnlist.txt", "1*9117-MMA*SN01\n2*9117-MMA*SN01\n");
  p_->updateStatus();
  ASSERT_EQ(seen_.changes.size(), 1u);
  EXPECT_EQ(seen_.changes[0], (std::vector<std::string>{"lp2"})) << "only the one that is not active changed";
  EXPECT_EQ(p_->getHostStatus("lp1"), 1);
  EXPECT_EQ(p_->getHostStatus("lp2"), 0);
  p_->updateStatus();
  EXPECT_EQ(seen_.changes.size(), 1u) << "the same lists report nothing";
  drop("actptnlist.txt");
  p_->updateStatus();
  ASSERT_EQ(seen_.changes.size(), 2u);
  EXPECT_EQ(seen_.changes[1], (std::vector<std::string>{"lp1", "lp2"}));
  EXPECT_EQ(p_->getHostStatus("lp1"), 127);
  p_->updateStatus();
  EXPECT_EQ(seen_.changes.size(), 2u) << "already unknown: not reported again";
  EXPECT_TRUE(seen_.deleted.empty());
}

TEST_F(Partitions, OnlyAListedSetOfPartitionsDeletes) {
  p_->addHost("lp1", "1*M*S");
  p_->addHost("lp2", "2*M*S");
  p_->addHost("lp2", "2*M*S");
  next("actptnlist.txt", "");
  next("ptnlist.txt", "");
  p_->updateStatus();
  EXPECT_TRUE(seen_.deleted.empty()) << "an empty list of partitions is a failed poll";
  drop("ptnlist.txt");
  p_->updateStatus();
  EXPECT_TRUE(seen_.deleted.empty()) << "a missing one too";
  next("ptnlist.txt", "1*M*S\n");
  p_->updateStatus();
  EXPECT_EQ(seen_.deleted, (std::vector<std::string>{"lp2", "lp2"}));
  EXPECT_EQ(p_->getHostStatus("lp2"), 127) << "both entries went through the callback's removeHost";
  EXPECT_EQ(p_->getHostStatus("lp1"), 0);
}

TEST_F(Partitions, TheCecListReachesItsCallback) {
  std::vector<std::vector<std::string>> got;
  PartitionStatus::registerForCECList([](void* a, strent* l) { static_cast<decltype(got)*>(a)->push_back(items(l)); },
                                      &got);
  next("ceclist.txt", "CEC-A\nCEC-B\n");
  p_->updateStatus();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], (std::vector<std::string>{"CEC-A", "CEC-B"}));
  next("ceclist.txt", "");
  p_->updateStatus();
  EXPECT_EQ(got.size(), 1u) << "an empty list calls nothing";
  next("ceclist.txt", std::string(127, 'x') + "\n" + std::string(130, 'y') + "\n");
  p_->updateStatus();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1], (std::vector<std::string>{std::string(127, 'x'), "", std::string(127, 'y'), "yyy"}))
      << "a line of 127 or more characters comes in pieces";
  PartitionStatus::registerForCECList(nullptr, nullptr);
  p_->updateStatus();
  EXPECT_EQ(got.size(), 2u);
}

TEST_F(Partitions, ListsThatAreLinksAreNotRead) {
  p_->addHost("lp1", "1*M*S");
  std::ofstream(dir_ + "/elsewhere") << "1*M*S\n";
  // The command leaves a link in place of the active list.
  std::ofstream(cmd_) << "#!/bin/sh\nrm -f " << dir_ << "/actptnlist.txt\nln -s " << dir_ << "/elsewhere " << dir_
                      << "/actptnlist.txt\n";
  p_->updateStatus();
  EXPECT_EQ(p_->getHostStatus("lp1"), 127) << "a link is a missing list";
}

TEST_F(Partitions, TheKeySettingCommandsResultIsWhatItLeaves) {
  ::setenv("KZ_NODEFLEET_TMPDIR", dir_.c_str(), 1);
  ::setenv("KZ_NODEFLEET_MZKBIN", dir_.c_str(), 1);
  const std::string result = dir_ + "/setkeyresult.txt";
  struct Case {
    std::string body;
    bool stale;  // the result file an earlier run left is still there
    int result;
  } cases[] = {
      {"echo \"$@\" > " + dir_ + "/args\necho 0 > " + result + "\nexit 5\n", false, 0},
      {"printf '1\\n2\\n7' > " + result + "\n", false, 7},
      {": > " + result + "\nexit 3\n", false, 3},
      {"exit 4\n", true, 4},
      {"exit 0\n", false, 1},
  };
  for (const Case& c : cases) {
    if (!c.stale) fs::remove(result);
    std::ofstream(dir_ + "/setcspkey") << "#!/bin/sh\n" << c.body;
    ::chmod((dir_ + "/setcspkey").c_str(), 0755);
    EXPECT_EQ(PartitionStatus::setKeyOnCEC("FRAME-1", "0a1b", 32), c.result) << c.body;
  }
  std::ifstream in(dir_ + "/args");
  std::string args;
  std::getline(in, args);
  EXPECT_EQ(args, "FRAME-1 0a1b 32") << "the frame, the key as hex text and its length";
  ::unsetenv("KZ_NODEFLEET_TMPDIR");
  ::unsetenv("KZ_NODEFLEET_MZKBIN");
}

}  // namespace
