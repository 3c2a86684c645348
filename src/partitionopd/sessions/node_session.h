// One partition's record in the session table (or one of the two built-in
// sessions): what the console knows of it. Plain data; the table guards it.
// Fixed-size texts of the record are cut to fit (names 100 bytes, machine
// and partition facts 25, both counting the terminator).
#pragma once

#include <cstdint>
#include <string>

#include "platform/kz_cu/kz_types.h"

namespace partop {

enum SessionState : int { kStateFree = 1, kStateActive = 8, kStateInactive = 16 };

inline constexpr std::size_t kNameBytes = 100, kFactBytes = 25;

// SysCmdCaps1 bits.
enum : std::uint32_t { kCapShutdown = 0x1, kCapRetrieve = 0x4 };

struct NodeSession {
  int state = kStateFree;
  kz_resource_handle_t handle{};
  std::uint32_t session = 0;  // the monitoring-daemon session (built-in sessions only)
  std::string nodeName;
  int lastStart = -1;
  std::string hwModel, hwSerial, lparId;
  std::string osName, kernelVersion;
  std::string dvxVersion;
  std::uint32_t dlparCaps = 0;
  std::uint32_t dlparInfoCount = 0;
  std::int32_t dlparInfoFirst = 0;
  std::uint32_t sysCmdCaps1 = 0, sysCmdCaps2 = 0;
  std::uint32_t notifiedDlparCaps = 0, notifiedCmdCaps = 0;
  int active = 0;
  bool queryFailed = false;
  unsigned queries = 0;
  int hostClass = 1;
  std::uint16_t messageId = 0;
  bool busy = false;

  // Back to free: no handle, no texts, numbers 0, last start -1, host class 1.
  void setNodeFree() { *this = NodeSession{}; }
  bool isMTMS(const std::string& mtm, const std::string& ms) const { return hwModel == mtm && hwSerial == ms; }
  bool isMTMSLPAR(const std::string& mtm, const std::string& ms, const std::string& lpar) const {
    return isMTMS(mtm, ms) && lparId == lpar;
  }
  void clearCaps() {
    dlparCaps = 0;
    dlparInfoCount = 0;
    dlparInfoFirst = 0;
    sysCmdCaps1 = sysCmdCaps2 = 0;
  }
};

// A text cut to a record field of `bytes` (terminator included).
inline std::string fit(const std::string& s, std::size_t bytes) { return s.size() < bytes ? s : s.substr(0, bytes - 1); }

inline bool handle_is_zero(const kz_resource_handle_t& h) {
  return h.header == 0 && h.location == 0 && (h.id1 | h.id2 | h.id3 | h.id4) == 0;
}
inline bool same_handle(const kz_resource_handle_t& a, const kz_resource_handle_t& b) {
  return a.header == b.header && a.location == b.location && a.id1 == b.id1 && a.id2 == b.id2 && a.id3 == b.id3 &&
         a.id4 == b.id4;
}

}  // namespace partop
