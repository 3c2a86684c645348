/*
 * Builds every path at the call from the install root cached here or from a directory tavd_paths
 * returns, so a moved base shows in the next call.
 */
#include "tavd/cdef/cdef_paths.h"

#include <memory>

#include "tavd/base/paths.h"
#include "tavd/base/test_settings.h"

namespace cdef_paths {
namespace {

// Null means the setting has not been looked up yet; the local static is constructed at first use.
std::unique_ptr<std::string>& root() {
  static std::unique_ptr<std::string> r;
  return r;
}

}  // namespace

const std::string& install_root() {
  auto& r = root();
  if (!r) {
    r = std::make_unique<std::string>(tavd_test_settings::path("KZ_TAV_INSTALL_DIR", "/usr/sbin/norq"));
  }
  return *r;
}

std::string rmdefs_installed() { return install_root() + "/cfg/rmdefs"; }
std::string rmdefs_local() { return tavd_paths::iw_dir() + "/cfg/rmdefs"; }
std::string rmdefs_fetched() { return tavd_paths::iw_dir() + "/cfg/rmdefs.rem"; }
std::string class_ids_installed() { return install_root() + "/cfg/kz_class_ids"; }
std::string class_ids_local() { return tavd_paths::cfg_dir() + "/kz_class_ids"; }
std::string rm_cdb(const std::string& manager) { return tavd_paths::cfg_dir() + "/mc." + manager + ".cdb"; }
std::string acl_file() { return tavd_paths::cfg_dir() + "/kztav.acls"; }
std::string acl_default() { return install_root() + "/cfg/kztav.acls"; }

// References obtained from install_root() dangle after this; the next call reads the setting
// again.
void reset_for_testing() {
  root().reset();
  tavd_paths::reset_for_testing();
}

}  // namespace cdef_paths
