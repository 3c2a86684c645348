// Writes the seeds of the query-mark fuzz target: manager records as the
// formatter makes them (ids, then the mark with each combination of its
// bits), and one of another daemon without a mark.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_seed_writer.h"
#include "tavd/commands/query_attrs.h"

namespace {

std::vector<std::uint8_t> record(const std::vector<std::uint32_t>& ids, bool mark, std::uint32_t bits) {
  std::size_t size = (16 + 4 * ids.size() + 7) & ~std::size_t{7};
  std::vector<std::uint8_t> r(size, 0);
  auto put = [&](std::size_t off, std::uint32_t v) { std::memcpy(r.data() + off, &v, 4); };
  put(0, static_cast<std::uint32_t>(size));
  put(4, 0x4013);
  put(8, static_cast<std::uint32_t>(ids.size()));
  for (std::size_t i = 0; i < ids.size(); ++i) put(12 + 4 * i, ids[i]);
  if (mark) put(12 + 4 * ids.size(), kQueryAttrsMark | bits);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = fuzzseed::seed_dir(argc, argv);
  fuzzseed::write_seed(dir, "plain", record({0, 1, 2}, true, 0));
  fuzzseed::write_seed(dir, "peer_domain", record({1}, true, QA_PEER_DOMAIN));
  fuzzseed::write_seed(dir, "node_ids_too", record({3, 4}, true, QA_NODE_IDS_TOO | QA_PEER_DOMAIN));
  fuzzseed::write_seed(dir, "carrier", record({0}, true, QA_CARRIER | QA_PEER_DOMAIN));
  fuzzseed::write_seed(dir, "unmarked", record({0, 0x7FFFFFFE}, false, 0));
  return 0;
}
