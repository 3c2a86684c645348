// fping's output is an outside program's bytes: any text reaches the reading
// of silent targets, which must take it whole without reading past it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "nodefleetd/pollers/fping_output.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  bool any = false;
  auto targets = nodefleet::fping_silent_targets(std::string_view(reinterpret_cast<const char*>(data), size), &any);
  if (!any && !targets.empty()) __builtin_trap();
  return 0;
}
