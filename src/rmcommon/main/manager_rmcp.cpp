/*
 * Looks up a class by name in the manager's list and calls its maker, turning an exception or an
 * unlisted name into the manager's own error and a null result.
 */
#include "rmcommon/main/manager_rmcp.h"

#include <cstdlib>
#include <cstring>
#include <exception>

namespace rmcommon {

std::string local_tree_path() {
  const char* v = std::getenv("KZ_TAV_VAR_DIR");
  // An empty variable counts as unset. With /tmp/v the result is /tmp/v/IW/registry/local_tree.
  return std::string(v && *v ? v : "/var/kz") + "/IW/registry/local_tree";
}

ManagerRmcp::ManagerRmcp(const char* name, unsigned flag, std::span<const ClassEntry> classes)
    : norq_rmf2v::RMRmcp(name, static_cast<int>(flag), nullptr, 0, 1),
      classes_(classes),
      tree_(std::make_unique<norq_rmf::RMTree>(local_tree_path().c_str())) {}

norq_rmf2v::RMRccp* ManagerRmcp::createRCCP(const char* className, cu_error_t** error) {
  for (const ClassEntry& c : classes_) {
    if (std::strcmp(c.name, className) != 0) continue;
    try {
      // The entry's function runs the constructor, whose std::exception is caught here and does
      // not reach the caller.
      return c.init(className, RM_OBJECT_BASIC, this);
    } catch (const std::exception& e) {
      classFailed(className, e.what(), error);
      return nullptr;
    }
  }
  classUnknown(className, error);
  return nullptr;
}

}  // namespace rmcommon
