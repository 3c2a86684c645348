// Feeds UpdateIPConfig what a client or another node could send: the input
// is cut into structured values (each element a type byte and its value),
// read as the action's interface records and checked against a node's
// stored interfaces. Records read back are never more than the elements
// allow, and each carries a handle and a single change mark.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "domainmgrd/netif/network_interface.h"
#include "tests/domainmgrd/support/fuzz_sd.h"
#include "tests/support/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzin::Input in(data, size);
  std::vector<dmg::NetIfInfo> stored(2);
  stored[0].rh.header = stored[1].rh.header = 0x10;
  stored[0].rh.id1 = 1;
  stored[0].nodeId = 7;
  stored[1].rh.id1 = 2;
  stored[1].nodeId = 8;
  while (!in.empty()) {
    dmg::ValueBlock b;
    kz_structured_data_t* v = dmgfuzz::read_sd(in, &b, 64, true);
    std::vector<dmg::NetIfInfo> records;
    if (!dmg::parseUpdateIPConfig(v, &records)) continue;
    if (records.size() * 12 + 1 > v->count) __builtin_trap();
    for (const dmg::NetIfInfo& r : records)
      if (r.flags != dmg::kMarkAdd && r.flags != dmg::kMarkDelete && r.flags != dmg::kMarkChange) __builtin_trap();
    dmg::updateIPConfigAllowed(records, 7, stored);
  }
  return 0;
}
