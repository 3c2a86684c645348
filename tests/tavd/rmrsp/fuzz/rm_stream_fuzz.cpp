// Fuzz target of the daemon's reading of a resource manager's stream: the input
// is one stream as a manager would write it on its connection, read against a
// daemon state with bound classes and resources, monitored variables, cached
// attributes and internal commands waiting for answers. Nothing a manager sends
// may stop the daemon or read outside what it sent.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tests/tavd/rmrsp/fuzz/rm_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > rmp::kMaxStreamLength) return 0;
  rmfuzz::State st = rmfuzz::make_state();
  std::vector<std::uint8_t> copy(data, data + size);
  rmfuzz::resolve_blocks(copy.data(), copy.size(), st);
  parse_rsp_msg(st.rm, copy.data(), copy.size());
  rmfuzz::reset_state();
  return 0;
}

// The harness's own records of a run (classes, entries) are not all returned
// between inputs; what the daemon keeps is bounded by that state.
extern "C" const char* __lsan_default_options() { return "detect_leaks=0"; }
