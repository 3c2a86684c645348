// Sequences of define, remove, list and monitor of two sensors, typed as an
// administrator types them, each on a daemon of its own: every answer must be
// what a fresh daemon gives for the sensors that are defined at that moment,
// and the daemon never refuses the manager's stream. The first row is the
// sequence that once dropped the manager: the removed sensor's bind index,
// still held by the daemon until its periodic unbind, was given to the
// sensor listed next.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "tests/proberd/support/manager_node.h"

namespace {

using namespace rmtesting;
using namespace std::chrono_literals;

constexpr const char* kClass = "ZEQ.Sensor";

std::vector<std::string> words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

std::string sorted_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

class SensorSequences : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    char t[] = "/tmp/prober_seq_XXXXXX";
    ASSERT_NE(::mkdtemp(t), nullptr);
    dir_ = t;
    ::chmod(dir_.c_str(), 0755);
    node_ = std::make_unique<ManagerNode>(std::vector<std::string>{test_rmdefs("proberd/sensor")}, "ZEQ.Prober");
    node_->start();
  }
  void TearDown() override {
    events_client_.reset();
    node_.reset();
    std::filesystem::remove_all(dir_);
  }
  // Each sensor prints its own number, so values cannot be mixed up.
  std::string script(const std::string& name) {
    std::string p = dir_ + "/" + name;
    std::ofstream(p) << "#!/bin/sh\necho Int32=" << value(name) << "\n";
    ::chmod(p.c_str(), 0755);
    return p;
  }
  static int value(const std::string& name) { return 100 + name[0]; }

  std::string dir_;
  std::unique_ptr<ManagerNode> node_;
  std::unique_ptr<Client> events_client_;
};

// Steps: "+x" define sensor x (resmake-api), "-x" remove it (resremove-api),
// "L" list the names (reslist-api), "Mx" list its dynamic value (which starts
// and ends monitoring), "Ex" register an event on it that stays (a client
// session of this test), "W" wait past the daemon's release of unused binds.
TEST_P(SensorSequences, AnswerAsAFreshDaemonDoes) {
  if (HasFatalFailure() || IsSkipped()) return;
  auto& n = node_->node();
  std::set<std::string> defined;
  Events ev;
  std::size_t events_expected = 0;
  std::string done;
  for (const std::string& step : words(GetParam())) {
    done += step + " ";
    std::string at = "after \"" + done + "\"";
    char op = step[0];
    std::string x = step.substr(1);
    if (op == '+') {
      auto r = admin(n, "resmake-api",
                     {"ZEQ.Sensor::Name::" + x + "::Command::" + script(x) + "::RefreshInterval::0::UserName::nobody"});
      ASSERT_EQ(r.status, 0) << at << ": " << r.err << node_->logs();
      defined.insert(x);
    } else if (op == '-') {
      auto r = admin(n, "resremove-api", {"-s", "ZEQ.Sensor::Name == \"" + x + "\""});
      ASSERT_EQ(r.status, 0) << at << ": " << r.err << node_->logs();
      defined.erase(x);
    } else if (op == 'L') {
      auto r = admin(n, "reslist-api", {"-s", "ZEQ.Sensor::::Name"});
      std::string want;
      for (const std::string& d : defined) want += d + "\n";
      EXPECT_EQ(r.status, defined.empty() ? 6 : 0) << at << ": " << r.err;
      EXPECT_EQ(sorted_lines(r.out), want) << at << ": " << r.err << node_->logs();
      EXPECT_EQ(r.err.find("2610-"), std::string::npos) << at << ": " << r.err;
    } else if (op == 'M') {
      auto r = admin(n, "reslist-api", {"-s", "ZEQ.Sensor::Name==\"" + x + "\"::Int32"});
      EXPECT_EQ(r.status, 0) << at << ": " << r.err;
      EXPECT_EQ(r.out, std::to_string(value(x)) + "\n") << at << ": " << r.err << node_->logs();
    } else if (op == 'E') {
      if (!events_client_) {
        events_client_ = std::make_unique<Client>();
        ASSERT_TRUE(events_client_->ok());
        events_client_->dispatch();
      }
      std::string sel = "Name == \"" + x + "\"";
      mc_reg_rsp_t* r = nullptr;
      ASSERT_EQ(mc_reg_event_select_bp(events_client_->s(), &r, MC_REG_OPTS_IMMED_EVAL, kClass, sel.c_str(), nullptr,
                                       0, "Int32 > 0", nullptr, Events::cb, &ev),
                0);
      ASSERT_EQ(r->mc_error.mc_errnum, 0u) << at << ": " << (r->mc_error.mc_error_msg ? r->mc_error.mc_error_msg : "");
      mc_free_response(r);
      ++events_expected;
      ASSERT_TRUE(ev.wait_for(events_expected)) << at << node_->logs();
      EXPECT_DOUBLE_EQ(ev.all().back().number, value(x)) << at;
    } else if (op == 'W') {
      std::this_thread::sleep_for(4500ms);
    } else {
      FAIL() << "unknown step " << step;
    }
  }
  std::string log = n.default_log() + n.errlog_text();
  EXPECT_EQ(log.find("2610-214"), std::string::npos) << "the daemon refused the manager's stream\n" << node_->logs();
  EXPECT_EQ(node_->manager_pid() > 0, true) << node_->logs();
}

INSTANTIATE_TEST_SUITE_P(TwoSensors, SensorSequences,
                         ::testing::Values("+a L +b -a L",          // the fault's own sequence
                                           "+a L +b -a L Mb L",
                                           "+a +b L -a +a L Ma Mb",
                                           "+a Ma -a +b Mb L",
                                           "+a Ea -a +b L Mb",
                                           "+a Ea +b Eb -a L -b L +a L Ma",
                                           "+a +b L -a -b L +a L +b Mb L",
                                           "+a L -a W +b L +a L Ma Mb",
                                           "+a +b Ma Mb -b +b Mb -a L"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name;
                           for (const char* c = info.param; *c; ++c)
                             name += *c == '+' ? "Add" : *c == '-' ? "Rm" : *c == ' ' ? "_" : std::string(1, *c);
                           return name;
                         });

}  // namespace
