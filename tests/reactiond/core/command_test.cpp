// Command jobs and their queue: the records written before and after a
// command with their templates, categories and kept output, the environment a
// command gets, four commands at once with the fifth waiting, shutdown,
// and the bounded queue.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "reactiond/core/command_job.h"
#include "reactiond/core/command_queue.h"

namespace {

using namespace reaction;
using namespace std::chrono_literals;

struct Records : AuditSink {
  struct One {
    std::uint32_t templateId, category;
    std::vector<std::string> fields;  // elements from 4 on, as text
    std::chrono::steady_clock::time_point at;
  };
  std::mutex mu;
  std::vector<One> got;
  void write(AuditRecord& r) override {
    One o{r.templateId(), r.category(), {}, std::chrono::steady_clock::now()};
    const auto& e = r.elements();
    for (std::size_t i = 4; i < e.size(); ++i) {
      if (e[i].type == KZ_CHAR_PTR) o.fields.push_back(e[i].value.ptr_char);
      else if (e[i].type == KZ_INT32) o.fields.push_back(std::to_string(e[i].value.val_int32));
      else if (e[i].type == KZ_UINT32) o.fields.push_back(std::to_string(e[i].value.val_uint32));
      else o.fields.push_back(std::to_string(e[i].value.val_int64));
    }
    std::lock_guard<std::mutex> l(mu);
    got.push_back(o);
  }
};

class Jobs : public ::testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/rx_jobs_XXXXXX";
    dir_ = ::mkdtemp(t);
    sink_ = std::make_shared<Records>();
    event_ = std::make_shared<Event>("resp", "cond", 0, 1000, 5, std::vector<std::string>{"REACTION_COND_NAME=cond"});
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string script(const std::string& name, const std::string& body) {
    std::string p = dir_ + "/" + name;
    std::ofstream(p) << "#!/bin/sh\n" << body;
    ::chmod(p.c_str(), 0755);
    return p;
  }
  JobSetup setup(const std::string& command) {
    JobSetup s;
    s.command = command;
    s.user = "";  // the tests' own user
    return s;
  }
  std::string dir_;
  std::shared_ptr<Records> sink_;
  std::shared_ptr<Event> event_;
};

TEST_F(Jobs, RecordsBeforeAndAfterACommand) {
  RunCommand quiet(sink_, event_, setup(script("quiet", "exit 0\n")));
  quiet.startCommand();
  ASSERT_EQ(sink_->got.size(), 2u);
  EXPECT_EQ(sink_->got[0].templateId, 39u);
  EXPECT_EQ(sink_->got[1].templateId, 40u);
  EXPECT_EQ(sink_->got[1].fields.size(), 6u);  // elements 4..9
  EXPECT_EQ(sink_->got[1].fields[0], "91");
  EXPECT_EQ(sink_->got[1].fields[1], "cond");
  EXPECT_EQ(sink_->got[1].fields[2], "1000000005");
  EXPECT_EQ(sink_->got[1].fields[4], "resp");
  EXPECT_EQ(sink_->got[1].fields[5], "0");

  sink_->got.clear();
  JobSetup failing = setup(script("failing", "echo oops >&2\nexit 3\n"));
  failing.checkReturnCode = 1;
  failing.expectedReturnCode = 0;
  RunCommand f(sink_, event_, failing);
  f.startCommand();
  ASSERT_EQ(sink_->got.size(), 2u);
  EXPECT_EQ(sink_->got[1].templateId, 50u);
  EXPECT_EQ(sink_->got[1].category, 1u);
  EXPECT_EQ(sink_->got[1].fields[5], "3");
  EXPECT_EQ(sink_->got[1].fields[6], "0");
  EXPECT_EQ(sink_->got[1].fields[7], "oops\n");

  sink_->got.clear();
  JobSetup matching = setup(script("both", "echo out\necho err >&2\nexit 0\n"));
  matching.checkReturnCode = 1;
  matching.captureFlags = kCaptureStdout | kCaptureStderr;
  RunCommand m(sink_, event_, matching);
  m.startCommand();
  EXPECT_EQ(sink_->got.at(1).templateId, 48u);
  EXPECT_EQ(sink_->got[1].fields[6], "out\n");
  EXPECT_EQ(sink_->got[1].fields[7], "err\n");
}

TEST_F(Jobs, OutputIsKeptToItsLimitAndOnlyWhenAsked) {
  std::string big = script("big", "head -c 5000 /dev/zero | tr '\\0' x\n");
  JobSetup keep = setup(big);
  keep.captureFlags = kCaptureStdout | kCaptureStderr;
  RunCommand k(sink_, event_, keep);
  k.startCommand();
  ASSERT_EQ(sink_->got.size(), 2u);
  EXPECT_EQ(sink_->got[1].templateId, 43u);
  EXPECT_EQ(sink_->got[1].fields.back(), std::string(2048, 'x'));
  sink_->got.clear();
  RunCommand drop(sink_, event_, setup(big));
  drop.startCommand();
  EXPECT_EQ(sink_->got.at(1).templateId, 40u);
}

// The event's entries, then the action's EnvList as it stands: an entry
// naming an event variable comes after the one the system set, and the
// command gets both, in that order.
TEST_F(Jobs, TheEnvironmentIsTheEventsThenTheActions) {
  std::string out = dir_ + "/env";
  JobSetup s = setup(script("env", "tr '\\0' '\\n' < /proc/$$/environ > " + out + "\n"));
  s.envList = {"MY_SETTING=1", "REACTION_COND_NAME=mine"};
  RunCommand c(sink_, event_, s);
  EXPECT_EQ(c.commandEnv(),
            (std::vector<std::string>{"REACTION_COND_NAME=cond", "MY_SETTING=1", "REACTION_COND_NAME=mine"}));
  c.startCommand();
  std::vector<std::string> got;
  {
    std::ifstream in(out);
    std::string line;
    while (std::getline(in, line)) got.push_back(line);
  }
  // Nothing else: no PATH of the runner's either.
  EXPECT_EQ(got, c.commandEnv());
}

TEST_F(Jobs, FourRunAtOnceAndTheFifthWhenOneEnds) {
  CommandQueue q(4, 16);
  q.start();
  std::string slow = script("slow", "sleep 1\n");
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 5; ++i) {
    auto ev = std::make_shared<Event>("resp" + std::to_string(i), "cond", 0, 1, 0, std::vector<std::string>{});
    auto job = std::make_unique<RunCommand>(sink_, ev, setup(slow));
    ASSERT_TRUE(q.add(job));
  }
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard<std::mutex> l(sink_->mu);
      if (sink_->got.size() == 10) break;
    }
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(sink_->got.size(), 10u);
  std::vector<double> starts;
  for (const auto& r : sink_->got)
    if (r.templateId == 39) starts.push_back(std::chrono::duration<double>(r.at - t0).count());
  ASSERT_EQ(starts.size(), 5u);
  std::sort(starts.begin(), starts.end());
  EXPECT_LT(starts[3], 0.5);
  EXPECT_GT(starts[4], 0.9);
  q.stop();
}

TEST_F(Jobs, TheQueueIsBoundedAndStopsForGood) {
  CommandQueue q(1, 2);
  q.start();
  std::string slow = script("slower", "sleep 2\n");
  int refused = 0;
  for (int i = 0; i < 6; ++i) {
    auto job = std::make_unique<RunCommand>(sink_, event_, setup(slow));
    if (!q.add(job)) {
      ++refused;
      job->writeNotQueued(static_cast<std::uint32_t>(q.waiting()));
    }
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(refused, 3);  // one running, two waiting
  std::uint32_t notQueued = 0;
  {
    std::lock_guard<std::mutex> l(sink_->mu);
    for (const auto& r : sink_->got) notQueued += r.templateId == 53;
  }
  EXPECT_EQ(notQueued, 3u);
  // Stop: the waiting jobs never run; the running one is waited for.
  q.stop();
  auto job = std::make_unique<RunCommand>(sink_, event_, setup(slow));
  EXPECT_FALSE(q.add(job));
  std::lock_guard<std::mutex> l(sink_->mu);
  int started = 0;
  for (const auto& r : sink_->got) started += r.templateId == 39;
  EXPECT_EQ(started, 1);
}

// Shutdown with a command under way: the queue goes (the daemon then frees
// the audit writer) only after the command has ended and its completion
// record is written, however long it runs.
TEST_F(Jobs, TheQueueGoesOnlyAfterTheRunningCommandHasEnded) {
  std::string marker = dir_ + "/ended";
  std::string longer = script("longer", "sleep 7\ntouch " + marker + "\n");
  {
    CommandQueue q(1, 4);
    q.start();
    auto job = std::make_unique<RunCommand>(sink_, event_, setup(longer));
    ASSERT_TRUE(q.add(job));
    auto waiting = std::make_unique<RunCommand>(sink_, event_, setup(longer));
    ASSERT_TRUE(q.add(waiting));
    for (int i = 0; i < 200; ++i) {
      {
        std::lock_guard<std::mutex> l(sink_->mu);
        if (!sink_->got.empty()) break;
      }
      std::this_thread::sleep_for(10ms);
    }
  }
  EXPECT_TRUE(std::filesystem::exists(marker));
  std::lock_guard<std::mutex> l(sink_->mu);
  ASSERT_EQ(sink_->got.size(), 2u);  // the second job never ran
  EXPECT_EQ(sink_->got[0].templateId, 39u);
  EXPECT_EQ(sink_->got[1].templateId, 40u);
}

}  // namespace
