// The command records the cluster tests send through a command client and
// what they read of the answers: an enumeration of a class's resources, how
// many handles and final answers came, and the answers shown in a failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/tavd/cluster/event_log.h"
#include "tests/tavd/support/cmd_client.h"

namespace tavcluster {

// An enumeration of the resources a select string names ("" all; the nodes it
// names are where it runs).
inline tavdtest::Bytes enumerate(std::uint32_t id, const char* cls, const std::string& select) {
  tavdtest::CmdRecord c(0x00000009, id, 40);
  c.text(tavp::kOffCmdClassOff, cls);
  c.text(tavp::kOffCmdSelectOff, select.empty() ? nullptr : select.c_str());
  return c.finish();
}

inline std::string describe(const std::vector<tavdtest::Bytes>& records) {
  std::string out;
  for (const tavdtest::Bytes& r : records)
    out += "  error 0x" + hex32(tavdtest::rsp_error(r)) + (tavdtest::rsp_final(r) ? " final " : " ") +
           tavdtest::rsp_message(r) + "\n";
  return out;
}

// Handles in an enumeration's answers (count at 80, handles from 84).
inline std::size_t handles_in(const std::vector<tavdtest::Bytes>& records) {
  std::size_t n = 0;
  for (const tavdtest::Bytes& r : records)
    if (tavdtest::rsp_error(r) == 0 && r.size() >= 84) n += tavdtest::word_at(r, 80);
  return n;
}

inline int finals(const std::vector<tavdtest::Bytes>& records) {
  int n = 0;
  for (const tavdtest::Bytes& r : records) n += tavdtest::rsp_final(r) ? 1 : 0;
  return n;
}

}  // namespace tavcluster
