// Writes the seeds of the stream-reader fuzz target: a piece size, then
// groups of the client protocol's framing (length word, byte-order byte) one
// after the other, of the sizes a connection carries.
#include <cstdint>
#include <vector>

#include "fuzz_seed_writer.h"
#include "proto/wire/byte_order.h"

namespace {

std::vector<std::uint8_t> stream(std::uint8_t piece, const std::vector<std::uint32_t>& lengths) {
  std::vector<std::uint8_t> out{piece};
  for (std::uint32_t n : lengths) {
    std::vector<std::uint8_t> m(n, static_cast<std::uint8_t>(n));
    store_u32(m.data(), n, ByteOrder::kLittle);
    m[5] = 2;  // little-endian
    out.insert(out.end(), m.begin(), m.end());
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = fuzzseed::seed_dir(argc, argv);
  fuzzseed::write_seed(dir, "one_query", stream(255, {104}));
  fuzzseed::write_seed(dir, "three_in_one_write", stream(255, {104, 32, 200}));
  fuzzseed::write_seed(dir, "small_pieces", stream(2, {104, 64, 40}));
  fuzzseed::write_seed(dir, "grows_past_first_buffer", stream(100, {1500, 32, 3000}));
  return 0;
}
