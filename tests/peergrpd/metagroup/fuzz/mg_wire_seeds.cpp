// Writes the metagroup payload fuzz target's seeds: each payload kind as the
// metagroup layer writes it, in both byte orders, behind the mode byte the
// target reads (kind in the low bits, 0x80 for big endian).
#include <cstdint>
#include <vector>

#include "fuzz_seed_writer.h"
#include "peergrpd/metagroup/wire/mg_wire_codec.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint8_t mode(int kind, ByteOrder order) {
  return static_cast<std::uint8_t>(kind | (order == ByteOrder::kBig ? 0x80 : 0));
}

Bytes p1(bool ns, ByteOrder order) {
  MGInsertP1 p;
  p.oldNodes = {1, 2, 7};
  p.newNodes = {3, 5};
  if (ns) p.newIncarnations = {SequenceNum(4), SequenceNum(9)};
  Bytes b(1 + mgwire::InsertP1Length(ns, 3, 2));
  b[0] = mode(ns ? 1 : 0, order);
  mgWriteInsertP1(b.data() + 1, p, ns, order);
  return b;
}

Bytes del(ByteOrder order) {
  MGDeletePayload d;
  d.sender = 1;
  d.nodes = {3, 4, 4095};
  Bytes b(1 + mgwire::DeleteLength(3));
  b[0] = mode(2, order);
  mgWriteDelete(b.data() + 1, d, order);
  return b;
}

Bytes dump(ByteOrder order) {
  const std::uint16_t g = 2;
  Bytes b(1 + mgwire::kDumpRecords + g * mgwire::kDumpRecordLength, 0);
  b[0] = mode(3, order);
  mgWriteGroupDumpCount(b.data() + 1, g, order);
  mgWriteGroupDump(b.data() + 1 + mgwire::kDumpRecords, MGGroupDump(GroupId(5, SequenceNum(1)), "alpha", true,
                                                                    SequenceNum(17)), order);
  mgWriteGroupDump(b.data() + 1 + mgwire::kDumpRecords + mgwire::kDumpRecordLength,
                   MGGroupDump(GroupId(6, SequenceNum(3)), "sixteen_chars_xy", false, SequenceNum(0)), order);
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = fuzzseed::seed_dir(argc, argv);
  for (ByteOrder order : {ByteOrder::kLittle, ByteOrder::kBig}) {
    std::string o = order == ByteOrder::kBig ? "_big" : "_little";
    fuzzseed::write_seed(dir, "insert_p1" + o, p1(false, order));
    fuzzseed::write_seed(dir, "insert_p1_ns" + o, p1(true, order));
    fuzzseed::write_seed(dir, "delete" + o, del(order));
    fuzzseed::write_seed(dir, "group_dump" + o, dump(order));
  }
  return 0;
}
