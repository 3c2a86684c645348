// Writes, beside each seed of the dispatch target, the same records as a
// client of the other byte order sends them ("other_<name>", byte 0 bit 2
// set), converted by the protocol's own conversion; run by hand after the
// seeds change: build/bin/tavd_dispatch_fuzz_seeds tests/tavd/commands/fuzz/seeds
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_seed_writer.h"
#include "proto/tav_client/group_codec.h"
#include "proto/tav_client/group_convert.h"
#include "proto/tav_client/group_header.h"

int main(int argc, char** argv) {
  std::string dir = fuzzseed::seed_dir(argc, argv);
  for (const auto& f : std::filesystem::directory_iterator(dir)) {
    std::string name = f.path().filename().string();
    if (name.rfind("other_", 0) == 0) continue;
    std::ifstream in(f.path(), std::ios::binary);
    std::vector<std::uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (b.empty() || (b[0] & 4)) continue;
    std::vector<std::vector<std::uint8_t>> records;
    for (std::size_t at = 1; at + 12 <= b.size() && records.size() < 32;) {
      std::uint32_t len = load_u32(b.data() + at, kHostOrder);
      if (len < 12 || len > b.size() - at) len = static_cast<std::uint32_t>(b.size() - at);
      records.emplace_back(b.begin() + at, b.begin() + at + len);
      at += len;
    }
    std::vector<std::uint8_t> g = tavp::build_group(tavp::kKindCommand, 0, 1, 0x14, records, kHostOrder);
    tavp::convert_command_records(g.data(), g.size(), kHostOrder);
    std::vector<std::uint8_t> out{static_cast<std::uint8_t>(b[0] | 4)};
    std::size_t at = tavp::padded_header_size(records.size());
    for (const auto& r : records) {
      out.insert(out.end(), g.begin() + at, g.begin() + at + r.size());
      at += r.size();
    }
    fuzzseed::write_seed(dir, "other_" + name, out);
  }
  return 0;
}
