// Event responses as an administrator sets them up, with the resource
// commands only: a program resource for a `sleep`, a response that runs a
// script dumping its arguments and environment, a condition on the program's
// Processes and an active association. Starting and killing the `sleep` runs
// the script for the event and for its re-arm; recshow prints the audit
// records of both, recpurge deletes some by criteria. With the audit log's
// manager stopped, events still reach their responses at once, and their
// records are in the log once it runs again.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/mccli/support/run_command.h"
#include "tests/proberd/support/manager_node.h"

namespace {

using namespace rmtesting;
using namespace std::chrono_literals;

std::string sysgauge_class_dir() { return testctl::bin_dir() + "/../src/sysgauged/main/rmdefs-test"; }

std::string make_dir(const char* prefix) {
  std::string t = std::string("/tmp/") + prefix + "_XXXXXX";
  return ::mkdtemp(t.data());
}

std::vector<std::string> split_lines(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  std::string l;
  while (std::getline(in, l)) out.push_back(l);
  return out;
}

class ProgramCommands : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    keys_ = new std::string(make_dir("rx_keys"));
    node_ = new ManagerNode(
        {test_rmdefs("reactiond/main"), test_rmdefs("recordkeeperd/main"), sysgauge_class_dir()},
        "ZEQ.REACTION",
        {"DIZUR_TESTING_PUBK_FILE=" + *keys_ + "/kz_has.pkf", "DIZUR_TESTING_PVTK_FILE=" + *keys_ + "/kz_has.qkf"},
        "DEFAULT\n  root@LOCALHOST * rwax\n  LOCALHOST * r\n");
    node_->keep_test_classes = true;
    node_->before_start = [](tavdtest::TavdNode& n) {
      std::filesystem::create_directories(n.var() + "/IW/log/mc/ZEQ.Sysgauge");
      std::ofstream(n.var() + "/cfg/node_identity") << "node_id 0x5a17a9e0c0ffee01\nnode_number 1\n";
    };
    node_->start();
  }
  static void TearDownTestSuite() {
    delete node_;
    node_ = nullptr;
    std::filesystem::remove_all(*keys_);
    delete keys_;
  }
  void SetUp() override {
    if (!node_ || node_->node().pid() <= 0) GTEST_SKIP() << "tavd did not start";
    out_ = make_dir("rx_prog");
    std::ofstream(out_ + "/dump.sh") << "#!/bin/sh\nf=$(mktemp " << out_ << "/run.XXXXXX)\n"
                                     << "{ echo \"ARGS=$*\"; tr '\\0' '\\n' < /proc/$$/environ; } > \"$f\"\n"
                                     << "mv \"$f\" \"$f.done\"\n";
    ::chmod((out_ + "/dump.sh").c_str(), 0755);
  }
  void TearDown() override {
    if (sleeper_ > 0) {
      ::kill(sleeper_, SIGKILL);
      ::waitpid(sleeper_, nullptr, 0);
    }
    std::filesystem::remove_all(out_);
  }

  static mcclitest::Result cmd(const std::string& program, const std::vector<std::string>& args) {
    return mcclitest::run(program, args,
                          {{"KZ_TAV_VAR_DIR", node_->node().var()}, {"NLSPATH", "/nonexistent/%N"}, {"TZ", "UTC"}},
                          {"KZ_CONTACT", "KZ_MANAGEMENT_SCOPE", "KZ_CLI_QUOTE_STRING"});
  }
  // The handle a resmake-api run printed (its one line).
  static std::string made_handle(const mcclitest::Result& r) {
    std::vector<std::string> l = split_lines(r.out);
    return l.size() == 1 ? l[0] : "";
  }
  // The files the dump script wrote, oldest first, each its lines.
  std::vector<std::vector<std::string>> runs(std::size_t want, std::chrono::milliseconds limit = 30s) {
    std::vector<std::vector<std::string>> out;
    node_->wait_until([&] {
      out.clear();
      std::vector<std::pair<std::filesystem::file_time_type, std::string>> files;
      for (const auto& e : std::filesystem::directory_iterator(out_))
        if (e.path().extension() == ".done") files.emplace_back(e.last_write_time(), e.path().string());
      std::sort(files.begin(), files.end());
      for (const auto& f : files) out.push_back(split_lines(testctl::read_file(f.second)));
      return out.size() >= want;
    }, limit);
    return out;
  }
  static std::string value(const std::vector<std::string>& lines, const std::string& name) {
    for (const std::string& l : lines)
      if (l.rfind(name + "=", 0) == 0) return l.substr(name.size() + 1);
    return "<absent>";
  }
  static std::vector<std::string> names(const std::vector<std::string>& lines) {
    std::vector<std::string> n;
    for (std::size_t i = 1; i < lines.size(); ++i) n.push_back(lines[i].substr(0, lines[i].find('=')));
    return n;
  }
  // What the administrator would look at when nothing ran.
  static std::string state() {
    std::string s;
    for (const auto& [prog, args] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"reslist-api", {"-s", "ZEQ.Program::::Name::Processes"}},
             {"reslist-api", {"-s", "ZEQ.Condition::::Name::MonitorStatus"}},
             {"reslist-api", {"-s", "ZEQ.Program::::Name::NodeNameList"}},
             {"recshow", {}}}) {
      mcclitest::Result r = cmd(prog, args);
      s += "--- " + prog + " " + (args.empty() ? "" : args.back()) + ": " + std::to_string(r.status) + "\n" + r.out + r.err;
    }
    namespace fs = std::filesystem;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(node_->node().var() + "/IW/log/mc", ec))
      if (e.is_regular_file()) {
        std::string t = testctl::read_file(e.path().string());
        s += "--- " + e.path().string() + "\n" + (t.size() > 60000 ? t.substr(t.size() - 60000) : t);
      }
    return s;
  }
  void start_sleep(const char* seconds) {
    sleeper_ = ::fork();
    if (sleeper_ == 0) {
      ::execl("/bin/sleep", "sleep", seconds, static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }

  static ManagerNode* node_;
  static std::string* keys_;
  std::string out_;
  pid_t sleeper_ = -1;
};
ManagerNode* ProgramCommands::node_ = nullptr;
std::string* ProgramCommands::keys_ = nullptr;

TEST_F(ProgramCommands, StartingAndKillingAProgramRunsTheResponseAndIsAudited) {
  // An argument no other run's sleep has, so that runs side by side do not see each other's.
  const std::string seconds = "3599." + std::to_string(::getpid());
  auto r = cmd("resmake-api", {"ZEQ.Program::Name::sleeper::ProgramName::sleep::Filter::args |< {'" + seconds + "'}"});
  ASSERT_EQ(r.status, 0) << r.err << node_->logs();
  r = cmd("resmake-api", {"-I", "|",
                          "ZEQ.EventResponse|Name|dumper|Actions|{[\"act\",{},{},{},\"" + out_ +
                              "/dump.sh one two\",3,0,0,0,{\"MY_SETTING=a b\"},0]}"});
  ASSERT_EQ(r.status, 0) << r.err << node_->logs();
  std::string response = made_handle(r);
  ASSERT_FALSE(response.empty()) << r.out;
  r = cmd("resmake-api", {"-I", "|",
                          "ZEQ.Condition|Name|sleeping|ResourceClass|ZEQ.Program|EventExpression|"
                          "Processes.CurPidCount > 0|RearmExpression|Processes.CurPidCount == 0|SelectionString|"
                          "Name == 'sleeper'"});
  ASSERT_EQ(r.status, 0) << r.err << node_->logs();
  std::string condition = made_handle(r);
  ASSERT_FALSE(condition.empty()) << r.out;
  r = cmd("resmake-api", {"ZEQ.Association::ConditionHandle::" + condition + "::EventResponseHandle::" + response +
                              "::ActiveFlag::1"});
  ASSERT_EQ(r.status, 0) << r.err << node_->logs();

  start_sleep(seconds.c_str());
  std::vector<std::vector<std::string>> got = runs(1);
  ASSERT_EQ(got.size(), 1u) << state() << node_->logs();
  ::kill(sleeper_, SIGKILL);
  ::waitpid(sleeper_, nullptr, 0);
  pid_t killed = sleeper_;
  sleeper_ = -1;
  got = runs(2);
  ASSERT_EQ(got.size(), 2u) << node_->logs();

  const std::vector<std::string>& ev = got[0];
  EXPECT_EQ(value(ev, "ARGS"), "one two");
  // Entries 1 to 22 in their order, then the action's EnvList, nothing else.
  std::vector<std::string> want = {
      "REACTION_COND_HANDLE", "REACTION_COND_NAME", "REACTION_NODE_NAME", "REACTION_NODE_NAMELIST",
      "REACTION_COND_SEVERITYID", "REACTION_COND_SEVERITY", "REACTION_ER_HANDLE", "REACTION_RSRC_HANDLE",
      "REACTION_RSRC_NAME", "REACTION_RSRC_CLASS_NAME", "REACTION_RSRC_CLASS_PNAME", "REACTION_TIME",
      "REACTION_TYPEID", "REACTION_TYPE", "REACTION_RSRC_TYPE", "REACTION_EXPR", "REACTION_ATTR_NAME",
      "REACTION_ATTR_PNAME", "REACTION_DATA_TYPE", "REACTION_VALUE", "REACTION_SD_DATA_TYPES", "REACTION_ER_NAME",
      "MY_SETTING"};
  EXPECT_EQ(names(ev), want);
  EXPECT_EQ(value(ev, "REACTION_TYPEID"), "0");
  EXPECT_EQ(value(got[1], "REACTION_TYPEID"), "1");
  EXPECT_EQ(value(ev, "REACTION_RSRC_NAME"), "sleeper");
  EXPECT_EQ(value(ev, "REACTION_RSRC_CLASS_PNAME"), "ZEQ.Program");
  EXPECT_EQ(value(ev, "REACTION_ATTR_PNAME"), "Processes");
  EXPECT_EQ(value(ev, "REACTION_DATA_TYPE"), "KZ_SD_PTR");
  EXPECT_EQ(value(ev, "REACTION_SD_DATA_TYPES"), "KZ_INT32,KZ_INT32,KZ_INT64_ARRAY,KZ_INT64_ARRAY");
  EXPECT_EQ(value(ev, "REACTION_ER_NAME"), "dumper");
  EXPECT_EQ(value(ev, "MY_SETTING"), "a b");
  // The value is the attribute's: one process now, none before; its pid.
  std::string v = value(ev, "REACTION_VALUE");
  EXPECT_EQ(v.rfind("[1,0,{" + std::to_string(killed) + "}", 0), 0u) << v;
  EXPECT_EQ(value(got[1], "REACTION_VALUE").rfind("[0,1,{}", 0), 0u) << value(got[1], "REACTION_VALUE");
  EXPECT_EQ(value(ev, "REACTION_EXPR"), "Processes.CurPidCount > 0");
  EXPECT_EQ(value(got[1], "REACTION_EXPR"), "Processes.CurPidCount == 0");

  // recshow: the reaction records in time order with rising sequence numbers.
  std::vector<std::string> lines;
  ASSERT_TRUE(node_->wait_until([&] {
    r = cmd("recshow", {"-x", "-S", "REACTION", "SequenceNumber", "TemplateId", "Message"});
    lines = split_lines(r.out);
    return lines.size() >= 7;
  })) << r.out << r.err << node_->logs();
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<unsigned long long> seqs;
  std::vector<int> ids;
  for (const std::string& l : lines) {
    seqs.push_back(std::stoull(l.substr(0, 18), nullptr, 16));
    ids.push_back(std::stoi(l.substr(19, 3)));
  }
  EXPECT_TRUE(std::is_sorted(seqs.begin(), seqs.end())) << r.out;
  EXPECT_EQ(std::adjacent_find(seqs.begin(), seqs.end()), seqs.end()) << r.out;
  EXPECT_EQ(ids.front(), 1) << r.out;  // monitoring started
  std::string all = r.out;
  EXPECT_NE(all.find("sleeping"), std::string::npos) << all;
  EXPECT_NE(all.find("dump.sh one two"), std::string::npos) << all;
  // The default table: one heading line, then the records, time first.
  r = cmd("recshow", {});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> table = split_lines(r.out);
  ASSERT_GE(table.size(), lines.size() + 1) << r.out;
  EXPECT_EQ(table[0].rfind("Time", 0), 0u) << table[0];
  EXPECT_NE(table[0].find("Subsystem Category Description"), std::string::npos) << table[0];
  // The long form labels the fields of a record.
  r = cmd("recshow", {"-l", "-S", "REACTION", "-s", "TemplateId == 1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Subsystem   = REACTION\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Description = "), std::string::npos) << r.out;

  // recpurge by criteria: the start record goes, the others stay.
  r = cmd("recpurge", {"-V", "-S", "REACTION", "-s", "TemplateId == 1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("records have been deleted from the audit log."), std::string::npos) << r.out;
  r = cmd("recshow", {"-x", "-S", "REACTION", "TemplateId"});
  for (const std::string& l : split_lines(r.out)) EXPECT_NE(l.substr(0, 3), "001") << r.out;
  EXPECT_GE(split_lines(r.out).size(), lines.size() - 1);
  // Selections with time values: nothing is newer than tomorrow.
  r = cmd("recshow", {"-x", "-s", "Time > #-0001"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(r.out.empty());
  r = cmd("recshow", {"-s", "Time > #123123592099"});
  EXPECT_EQ(split_lines(r.out).size(), 1u) << r.out;  // the heading line alone
  r = cmd("recshow", {"-S", "NOSUCH"});
  EXPECT_NE(r.err.find("2639-108"), std::string::npos) << r.err;
  EXPECT_EQ(r.status, 0);
  // The whole management scope: this node alone here; its name leads each line.
  r = cmd("recshow", {"-a", "-x", "NodeName", "Subsystem"});
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_FALSE(r.out.empty()) << r.err;
  for (const std::string& l : split_lines(r.out)) EXPECT_NE(l.find("REACTION"), std::string::npos) << r.out;
  // -n with the name of a subsystem of this node is -S with that name.
  r = cmd("recshow", {"-x", "-n", "REACTION", "Subsystem"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(r.out.empty());
  for (const std::string& l : split_lines(r.out)) EXPECT_EQ(l, "REACTION ") << r.out;
}

TEST_F(ProgramCommands, AStoppedAuditLogManagerDelaysNoResponse) {
  const std::string seconds = "3598." + std::to_string(::getpid());
  auto r = cmd("resmake-api", {"ZEQ.Program::Name::stopped-log::ProgramName::sleep::Filter::args |< {'" + seconds +
                                   "'}"});
  ASSERT_EQ(r.status, 0) << r.err << node_->logs();
  r = cmd("resmake-api", {"-I", "|",
                          "ZEQ.EventResponse|Name|stopped-log-dumper|Actions|{[\"act\",{},{},{},\"" + out_ +
                              "/dump.sh stopped\",3,0,0,0,{},0]}"});
  ASSERT_EQ(r.status, 0) << r.err << node_->logs();
  std::string response = made_handle(r);
  r = cmd("resmake-api", {"-I", "|",
                          "ZEQ.Condition|Name|stopped-log-sleeping|ResourceClass|ZEQ.Program|EventExpression|"
                          "Processes.CurPidCount > 0|RearmExpression|Processes.CurPidCount == 0|SelectionString|"
                          "Name == 'stopped-log'"});
  ASSERT_EQ(r.status, 0) << r.err << node_->logs();
  std::string condition = made_handle(r);
  r = cmd("resmake-api", {"ZEQ.Association::ConditionHandle::" + condition + "::EventResponseHandle::" + response +
                              "::ActiveFlag::1"});
  ASSERT_EQ(r.status, 0) << r.err << node_->logs();
  // The monitoring is recorded: the audit log's manager runs and the templates are there.
  ASSERT_TRUE(node_->wait_until([&] {
    r = cmd("recshow", {"-x", "-S", "REACTION", "-s", "ConditionName == 'stopped-log-sleeping'", "TemplateId"});
    return r.out.find("001") != std::string::npos;
  })) << r.out << r.err << node_->logs();
  pid_t keeper = node_->manager_pid("ZEQ.RecordKeeper");
  ASSERT_GT(keeper, 0);
  ASSERT_EQ(::kill(keeper, SIGSTOP), 0);
  struct Resume {
    pid_t p;
    ~Resume() { ::kill(p, SIGCONT); }
  } resume{keeper};

  // The program's scan finds the sleep within its interval; nothing waits
  // for the audit log's manager, which answers no AddRecord now.
  start_sleep(seconds.c_str());
  std::vector<std::vector<std::string>> got = runs(1, 30s);
  ASSERT_EQ(got.size(), 1u) << "the event's response did not run while the audit log's manager was stopped\n"
                            << node_->logs();
  ::kill(sleeper_, SIGKILL);
  ::waitpid(sleeper_, nullptr, 0);
  sleeper_ = -1;
  got = runs(2, 30s);
  ASSERT_EQ(got.size(), 2u) << "the re-arm's response did not run while the audit log's manager was stopped\n"
                            << node_->logs();
  EXPECT_EQ(value(got[0], "REACTION_TYPEID"), "0");
  EXPECT_EQ(value(got[1], "REACTION_TYPEID"), "1");

  // Running again, the manager takes what was held back: both events and their commands.
  ::kill(keeper, SIGCONT);
  std::vector<std::string> ids;
  ASSERT_TRUE(node_->wait_until([&] {
    r = cmd("recshow", {"-x", "-S", "REACTION", "-s", "ConditionName == 'stopped-log-sleeping'", "TemplateId"});
    ids = split_lines(r.out);
    return std::count(ids.begin(), ids.end(), "038 ") >= 2 && std::count(ids.begin(), ids.end(), "040 ") >= 2;
  }, 60s)) << r.out << r.err << node_->logs();
}

}  // namespace
