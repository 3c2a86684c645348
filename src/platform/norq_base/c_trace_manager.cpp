/*
 * Gates trace records by a level byte per category before passing them to the trace library. A
 * component hands the library its own levels_ buffer at registration and later tests those bytes
 * through isOn.
 */
#include "platform/norq_base/c_trace_manager.h"

#include <cstdio>

namespace norq_base {

CTraceComponent::CTraceComponent(const char* id, const CTraceCategory* categories, int count) : id_(id ? id : "") {
  int max_id = 0;
  for (int i = 0; i < count; ++i) max_id = std::max(max_id, categories[i].tc_id);
  // Sized once, before registration, because the buffer's address is given away: category ids 1
  // and 5 make six bytes.
  levels_.assign(static_cast<size_t>(max_id) + 1, 0);
  ok_ = tr_register_component_1(id_.c_str(), levels_.data(), categories, count) == 0;
}

CTraceComponent::~CTraceComponent() {
  if (ok_) tr_unregister_component_1(id_.c_str());
}

void CTraceComponent::recordId(int cat, int level, int id) {
  if (isOn(cat, level)) tr_record_id_1(id_.c_str(), id);
}

void CTraceComponent::recordString(int cat, int level, int id, const char* fmt, ...) {
  // Tested first, so a category that is off costs no formatting.
  if (!isOn(cat, level)) return;
  va_list ap;
  va_start(ap, fmt);
  tr_record_vfmt_string_1(id_.c_str(), id, fmt, ap);
  va_end(ap);
}

void CTraceComponent::recordError(int cat, int level, int id, const char* function, const char* file, int line,
                                  const cu_error_t* err) {
  if (isOn(cat, level)) tr_record_error_1(id_.c_str(), id, function, file, line, err);
}

CTraceComponent* CTraceManager::newComponent(const char* id, const CTraceCategory* categories, int count) {
  if (!id || !categories || count <= 0) return nullptr;
  auto* c = new CTraceComponent(id, categories, count);
  // With ok_ false the destructor skips unregistering, so a refused id is only freed.
  if (!c->ok()) {
    delete c;
    return nullptr;
  }
  return c;
}

int CTraceManager::setLevels(const char* levels) { return levels ? tr_set_trace_levels_1(levels) : TR_ERR_INVALID; }

int CTraceManager::setFile(const char* path, long long size) {
  if (size > 0) tr_set_size_1(size);
  return tr_set_filename_1(path);
}

}  // namespace norq_base
