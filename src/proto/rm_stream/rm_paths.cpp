/*
 * Builds paths by plain concatenation, reading the environment afresh on each directory call and
 * filtering manager names before use.
 */
#include "proto/rm_stream/rm_paths.h"

#include <cstdlib>

namespace rmp {

namespace {

std::string iw_dir() {
  const char* v = std::getenv("KZ_TAV_VAR_DIR");
  // An empty setting counts as unset, giving "/var/kz/IW" rather than "/IW".
  return std::string(v && *v ? v : "/var/kz") + "/IW";
}

}  // namespace

std::string default_lck_dir() { return iw_dir() + "/lck/mc"; }
std::string default_soc_dir() { return iw_dir() + "/soc/mc"; }

bool path_safe_name(const std::string& n) {
  if (n.empty() || n.size() > 255 || n == "." || n == "..") return false;
  // Unsigned, so bytes from 0x80 up pass; as negative chars they would fall below 0x21. Space
  // (0x20) is refused.
  for (unsigned char c : n)
    if (c < 0x21 || c == 0x7F || c == '/') return false;
  return true;
}

std::string daemon_rm_socket(const std::string& soc) { return soc + "/rmsrv"; }
std::string rm_socket(const std::string& soc, const std::string& n) {
  return path_safe_name(n) ? soc + "/RM" + n + ".0" : "";
}
std::string rm_lock_file(const std::string& lck, const std::string& n) { return path_safe_name(n) ? lck + "/RM" + n : ""; }
std::string rm_shm_key_file(const std::string& lck, const std::string& n) {
  // Name "A" under "/l" gives "/l/RMASHM"; "a/b" gives "", which callers must check for.
  return path_safe_name(n) ? lck + "/RM" + n + "SHM" : "";
}

}  // namespace rmp
