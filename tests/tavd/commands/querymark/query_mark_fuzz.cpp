// Fuzz target of the reader of a query record's mark: the input is one manager
// record (code 0x4013: length, code, count, ids, then the daemon's mark) as a
// peer's command group carries it. Whatever its count says, the reader may read
// nothing outside the record and gives only the mark's bits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tavd/commands/query_attrs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 16) return 0;
  // Exactly the record's bytes, so that a read past them is seen.
  std::vector<std::uint8_t> record(data, data + size);
  std::uint32_t bits = query_attrs_asked(record.data(), static_cast<std::uint32_t>(record.size()));
  if (bits & ~0xFFu) std::abort();
  return 0;
}
