// Fuzzes the change-counter check's reader of its version list: every name it gives
// lies inside the file.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "srtools/format/version_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view file(reinterpret_cast<const char*>(data), size);
  std::vector<kz::srtools::VersionEntry> entries;
  if (!kz::srtools::read_version_list(file, &entries, nullptr)) return 0;
  for (const auto& e : entries) {
    if (e.name.size() >= size || file.find(e.name) == std::string_view::npos) std::abort();
    (void)kz::srtools::out_of_date(e.version, 0);
  }
  return 0;
}
