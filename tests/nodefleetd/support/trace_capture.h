// The node fleet manager's trace ("_NFD", its Info records on) written to a
// private file for the life of the object, for tests that read what an
// administrator finds in the manager's trace. One at a time per process.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "nodefleetd/common/fleet_messages.h"
#include "platform/kz_tr/tr.h"
#include "platform/norq_base/c_trace_manager.h"

namespace fleettest {

class TraceCapture {
 public:
  TraceCapture() {
    char t[] = "/tmp/nf_trace_XXXXXX";
    dir_ = ::mkdtemp(t);
    path_ = dir_ + "/trace";
    tr_reset_for_testing();
    EXPECT_EQ(tr_set_filename_1(path_.c_str()), 0);
    static const norq_base::CTraceCategory categories[] = {{0, "Errors", 1, 0}, {1, "Info", 1, 0}};
    component_ = norq_base::CTraceManager::newComponent("_NFD", categories, 2);
    EXPECT_NE(component_, nullptr);
    EXPECT_EQ(norq_base::CTraceManager::setLevels("_NFD:Errors=1,_NFD:Info=1"), 0);
    nodefleet::set_trace(component_);
  }
  ~TraceCapture() {
    nodefleet::set_trace(nullptr);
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

 private:
  std::string dir_, path_;
  norq_base::CTraceComponent* component_ = nullptr;
};

}  // namespace fleettest
