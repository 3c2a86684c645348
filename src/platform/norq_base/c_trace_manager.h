// Trace components of a resource manager over the trace library (libkz_tr):
// one trace file per process, detail levels per component and category.
// newComponent registers a component and returns its object (owned by the
// manager, alive for the process); tests of levels are plain byte reads.
// Any thread.
#pragma once

#include <cstdarg>
#include <string>
#include <vector>

#include "platform/kz_cu/cu_error.h"
#include "platform/kz_tr/tr.h"

namespace norq_base {

using CTraceCategory = tr_category_t;

class CTraceComponent {
 public:
  CTraceComponent(const char* id, const CTraceCategory* categories, int count);
  ~CTraceComponent();
  const char* getId() const { return id_.c_str(); }
  // The current level of category `cat` (0 when out of range).
  int getLevel(int cat) const { return cat >= 0 && cat < static_cast<int>(levels_.size()) ? levels_[cat] : 0; }
  bool isOn(int cat, int level) const { return getLevel(cat) >= level; }
  void recordId(int cat, int level, int id);
  void recordString(int cat, int level, int id, const char* fmt, ...) __attribute__((format(printf, 5, 6)));
  void recordError(int cat, int level, int id, const char* function, const char* file, int line,
                   const cu_error_t* err);
  bool ok() const { return ok_; }

 private:
  std::string id_;
  std::vector<unsigned char> levels_;
  bool ok_ = false;
};

class CTraceManager {
 public:
  // Registers `id` with its categories; null when the trace library refuses
  // (the caller throws RMNoTrace). The object lives until the process ends.
  static CTraceComponent* newComponent(const char* id, const CTraceCategory* categories, int count);
  // Applies a level setting ("comp:cat=level,...") to every component.
  static int setLevels(const char* levels);
  static int setFile(const char* path, long long size);
};

}  // namespace norq_base
