// A tuning file as it could arrive from another node: read, and what reads
// must read back the same after it is written again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "domainmgrd/norqparams/tuning_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::optional<dmg::NORQParamsInfo> v = dmg::parseNORQParamsFile(text);
  if (!v) return 0;
  std::optional<dmg::NORQParamsInfo> again = dmg::parseNORQParamsFile(dmg::formatNORQParamsFile(*v));
  if (!again || dmg::formatNORQParamsFile(*again) != dmg::formatNORQParamsFile(*v)) __builtin_trap();
  return 0;
}
