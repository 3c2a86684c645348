// The domain manager's trace ("_DMG", its Errors, Info and Debug records on
// up to the levels given) written to a private file for the life of the
// object, for tests that read what an administrator finds in the trace. One
// at a time per process.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "domainmgrd/messages/dmg_messages.h"
#include "platform/kz_tr/tr.h"
#include "platform/norq_base/c_trace_manager.h"

namespace dmgtest {

class TraceCapture {
 public:
  explicit TraceCapture(int debugLevel = 10) {
    char t[] = "/tmp/dmg_trace_XXXXXX";
    dir_ = ::mkdtemp(t);
    path_ = dir_ + "/trace";
    tr_reset_for_testing();
    EXPECT_EQ(tr_set_filename_1(path_.c_str()), 0);
    static const norq_base::CTraceCategory categories[] = {
        {0, "Errors", 1, 0}, {1, "Info", 1, 0}, {2, "Debug", 0, 0}};
    component_ = norq_base::CTraceManager::newComponent(dmg::kComponent, categories, 3);
    EXPECT_NE(component_, nullptr);
    const std::string levels = std::string("_DMG:Errors=1,_DMG:Info=8,_DMG:Debug=") + std::to_string(debugLevel);
    EXPECT_EQ(norq_base::CTraceManager::setLevels(levels.c_str()), 0);
    dmg::set_trace(component_);
  }
  ~TraceCapture() {
    dmg::set_trace(nullptr);
    delete component_;
    tr_reset_for_testing();
    std::filesystem::remove_all(dir_);
  }
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;

  // The whole trace so far.
  std::string text() const {
    tr_flush_1();
    std::ifstream in(path_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Whether `wanted` appear in the trace in this order (each after the one
  // before it).
  bool inOrder(const std::vector<std::string>& wanted) const {
    std::string t = text();
    std::size_t at = 0;
    for (const std::string& w : wanted) {
      std::size_t f = t.find(w, at);
      if (f == std::string::npos) return false;
      at = f + w.size();
    }
    return true;
  }
  // The record ids of the trace's lines, in order (the number after the
  // component's name on each line).
  std::vector<int> ids() const {
    std::vector<int> out;
    std::istringstream in(text());
    for (std::string line; std::getline(in, line);) {
      std::size_t c = line.find(dmg::kComponent);
      if (c == std::string::npos) continue;
      std::istringstream rest(line.substr(c + std::string(dmg::kComponent).size()));
      int id = 0;
      if (rest >> id) out.push_back(id);
    }
    return out;
  }

 private:
  std::string dir_, path_;
  norq_base::CTraceComponent* component_ = nullptr;
};

}  // namespace dmgtest
