// Writes the datagram fuzz target's seeds: datagrams as the engine encodes
// them, as one sender's runs in order, out of order, repeated, acknowledged,
// after the sender's restart and after it gave up on some.
#include <cstdint>
#include <vector>

#include "fuzz_seed_writer.h"
#include "platform/kz_prm/wire/datagram_codec.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace w = kzprm::wire;

Bytes data(std::uint64_t boot, std::uint32_t seq, std::uint32_t base, const char* text) {
  w::DataHeader h;
  h.common.kind = w::Kind::kData;
  h.common.dstNode = 2;
  h.common.boot = boot;
  h.seq = seq;
  h.base = base;
  h.flags = 0x10;
  Bytes b(w::kDataHeaderSize);
  std::string t(text);
  h.length = static_cast<std::uint32_t>(t.size());
  w::encodeDataHeader(h, b.data());
  b.insert(b.end(), t.begin(), t.end());
  return b;
}

Bytes ack(std::uint64_t boot, std::uint32_t seq) {
  w::Ack a;
  a.common.kind = w::Kind::kAck;
  a.common.dstNode = 2;
  a.common.boot = 77;
  a.ackedBoot = boot;
  a.seq = seq;
  Bytes b(w::kAckSize);
  w::encodeAck(a, b.data());
  return b;
}

Bytes run(const std::vector<Bytes>& datagrams) {
  Bytes out;
  for (const Bytes& d : datagrams) {
    fuzzseed::put_u8(out, 1);
    fuzzseed::put_record(out, d);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = fuzzseed::seed_dir(argc, argv);
  fuzzseed::write_seed(dir, "in_order", run({data(5, 1, 1, "a"), data(5, 2, 1, "bb"), data(5, 3, 2, "ccc")}));
  fuzzseed::write_seed(dir, "reordered", run({data(5, 3, 1, "c"), data(5, 1, 1, "a"), data(5, 2, 1, "b")}));
  fuzzseed::write_seed(dir, "repeated", run({data(5, 1, 1, "a"), data(5, 1, 1, "a"), data(5, 2, 2, "b")}));
  fuzzseed::write_seed(dir, "restart", run({data(5, 1, 1, "a"), data(9, 1, 1, "new"), data(5, 2, 1, "old")}));
  fuzzseed::write_seed(dir, "gave_up", run({data(5, 1, 1, "a"), data(5, 4, 3, "d"), data(5, 3, 3, "c")}));
  fuzzseed::write_seed(dir, "ack", run({ack(77, 1), data(5, 1, 1, "")}));
  return 0;
}
