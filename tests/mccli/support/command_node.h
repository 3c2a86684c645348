// A monitoring daemon for the resource commands' tests: the node of the
// scripted test manager (class ZEQ.TestScript, rm_node.h) that also installs
// the typed test manager's class ZEQ.TestTypes (typesrm/), both started by the
// daemon on demand; and the resource commands run against it as an
// administrator runs them, with their output, error records and exit status.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/mccli/support/run_command.h"
#include "tests/tavd/rmtest/rm_node.h"

namespace mcclitest {

inline std::string command_classes_dir() { return testctl::bin_dir() + "/../tests/mccli/typesrm/rmdefs"; }

class CommandNode {
 public:
  // script: the scripted manager's; types: the typed manager's (types_rm.cpp).
  CommandNode(const std::string& script, const std::string& types, std::string acl = "")
      : rm_(script, {}, std::move(acl)) {
    std::ofstream(rm_.dir() + "/types-script") << types;
    auto install_script_class = rm_.node().before_start;
    rm_.node().before_start = [install_script_class](tavdtest::TavdNode& n) {
      install_script_class(n);
      if (::testing::Test::HasFatalFailure()) return;
      namespace fs = std::filesystem;
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(command_classes_dir(), ec)) {
        std::string f = e.path().filename().string();
        fs::copy_file(e.path(), f == "kz_class_ids" ? n.install_dir() + "/cfg/kz_class_ids" : n.rmdefs_dir() + "/" + f,
                      fs::copy_options::overwrite_existing, ec);
        ASSERT_FALSE(ec) << "the classes of the command tests are missing under " << command_classes_dir();
      }
    };
  }

  void start() { rm_.start(); }
  rmtest::RmNode& rm() { return rm_; }
  tavdtest::TavdNode& node() { return rm_.node(); }
  std::string types_log() const { return testctl::read_file(rm_.dir() + "/types-log"); }
  std::string logs() const { return rm_.logs() + "--- typed manager\n" + types_log(); }

  // A command with the node's daemon, the library's default texts and none of
  // the command settings unless given.
  Result cmd(const std::string& program, const std::vector<std::string>& args,
             std::map<std::string, std::string> env = {}) {
    std::vector<std::string> unset;
    for (const char* v : {"KZ_CONTACT", "KZ_MANAGEMENT_SCOPE", "KZ_CLI_QUOTE_STRING", "KZ_IP_AUTHENT", "LC_ALL",
                          "LC_MESSAGES", "LANG"})
      if (!env.count(v)) unset.push_back(v);
    env.emplace("KZ_TAV_VAR_DIR", rm_.node().var());
    env.emplace("NLSPATH", HA_TEST_MSG_DIR "/C/%N");
    return run(program, args, env, unset);
  }

 private:
  rmtest::RmNode rm_;
};

}  // namespace mcclitest
