#include "domainmgrd/base/names.h"

#include <cstring>
#include <string>

#include "platform/kz_cu/cu_rsrc_id.h"

namespace dmg {

bool is_safe_file_name(const char* text, std::size_t max) {
  if (!text || !*text) return false;
  std::size_t n = strnlen(text, max + 1);
  if (n > max) return false;
  if (std::strcmp(text, ".") == 0 || std::strcmp(text, "..") == 0) return false;
  if (text[0] == '-') return false;
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '/' || c <= ' ' || c == 0x7f) return false;
  }
  return true;
}

bool is_node_tree_entry(const char* name) {
  static const char* const kOwn[] = {"IW", "cfg", "lck", "opctl"};
  if (!name) return false;
  for (const char* own : kOwn)
    if (std::strcmp(name, own) == 0) return true;
  return false;
}

bool is_valid_domain_name(const char* name) {
  // A leading '-' is a name like any other: the name is never a command's
  // argument (the subsystems get it in their environment).
  if (name && name[0] == '-') {
    std::string rest = std::string("x") + (name + 1);
    return std::strlen(name) <= kMaxDomainNameLength && is_safe_file_name(rest.c_str(), kMaxDomainNameLength);
  }
  return is_safe_file_name(name, kMaxDomainNameLength) && !is_node_tree_entry(name);
}

bool is_valid_domain_id(const char* id) { return is_safe_file_name(id, kMaxDomainIdLength); }

bool is_peer_domain_id(const char* id) {
  return id && std::strlen(id) == CU_RSRC_ID_TEXT_LENGTH && !std::strchr(id, '-') && is_valid_domain_id(id);
}

bool isNORQResourceClass(const char* cname) {
  // Without the maker's prefix: every entry is "ZEQ." and one of these. The
  // classes this system's managers serve and those of other products it
  // names; further names would be guesses at products that are not here.
  static const char* const kClasses[] = {
      "ATMDevice",      "Association",  "AuditLog",          "AuditLogTemplate", "CommunicationGroup",
      "Condition",      "DRM",          "EthernetDevice",    "EventResponse",    "FDDIDevice",
      "FileSystem",     "FleetCtrl",    "Host",              "HostPublic",       "LparCmd",
      "MNNetworkInterface", "ManagedNode", "ManagementServer", "NORQParameters", "NetDevice",
      "NetworkInterface", "NodeAuthenticate", "NodeGroup",   "NodeHwCtrl",       "PeerDomain",       "PeerNode",
      "Program",        "Sensor",       "TieBreaker",        "TokenRingDevice",
  };
  static constexpr char kPrefix[] = "ZEQ.";
  if (!cname || std::strncmp(cname, kPrefix, sizeof kPrefix - 1) != 0) return false;
  const char* rest = cname + sizeof kPrefix - 1;
  if (!*rest) return false;
  for (const char* c : kClasses)
    if (c[0] == rest[0] && std::strcmp(c, rest) == 0) return true;
  return false;
}

}  // namespace dmg
