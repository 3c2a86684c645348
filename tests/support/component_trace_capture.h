// A manager's trace component written to a private file for the life of the
// object, for tests that read what an administrator finds in the trace. One at
// a time per process.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/kz_tr/tr.h"
#include "platform/norq_base/c_trace_manager.h"

namespace hatest {

class ComponentTraceCapture {
 public:
  using SetTrace = void (*)(norq_base::CTraceComponent*);
  // `levels` as the trace manager reads them ("_X:Errors=1,_X:Info=8");
  // `set_trace` hands the component to the manager's messages.
  ComponentTraceCapture(const char* component, const norq_base::CTraceCategory* categories, int count,
                        const std::string& levels, SetTrace set_trace)
      : name_(component), set_trace_(set_trace) {
    char t[] = "/tmp/component_trace_XXXXXX";
    dir_ = ::mkdtemp(t);
    path_ = dir_ + "/trace";
    tr_reset_for_testing();
    EXPECT_EQ(tr_set_filename_1(path_.c_str()), 0);
    component_ = norq_base::CTraceManager::newComponent(component, categories, count);
    EXPECT_NE(component_, nullptr);
    EXPECT_EQ(norq_base::CTraceManager::setLevels(levels.c_str()), 0);
    set_trace_(component_);
  }
  ~ComponentTraceCapture() {
    set_trace_(nullptr);
    delete component_;
    tr_reset_for_testing();
    std::filesystem::remove_all(dir_);
  }
  ComponentTraceCapture(const ComponentTraceCapture&) = delete;
  ComponentTraceCapture& operator=(const ComponentTraceCapture&) = delete;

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
      std::size_t c = line.find(name_);
      if (c == std::string::npos) continue;
      std::istringstream rest(line.substr(c + name_.size()));
      int id = 0;
      if (rest >> id) out.push_back(id);
    }
    return out;
  }

 private:
  std::string name_;
  SetTrace set_trace_;
  std::string dir_, path_;
  norq_base::CTraceComponent* component_ = nullptr;
};

}  // namespace hatest
