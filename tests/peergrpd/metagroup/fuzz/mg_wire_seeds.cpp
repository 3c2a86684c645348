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

// The handler mode: a scene, then steps (mg_handlers.h).
Bytes handlers(std::uint8_t scene, ByteOrder order, const std::vector<std::pair<std::uint8_t, Bytes>>& steps) {
  Bytes b = {static_cast<std::uint8_t>(0x40 | (order == ByteOrder::kBig ? 0x80 : 0)), scene};
  for (const auto& [step, payload] : steps) {
    fuzzseed::put_u8(b, step);
    if ((step & 7) == 7)
      fuzzseed::put_u8(b, payload.empty() ? 0 : payload[0]);
    else
      fuzzseed::put_record(b, payload);
  }
  return b;
}

Bytes p1Payload(const std::vector<std::uint16_t>& oldNodes, const std::vector<std::uint16_t>& newNodes,
                ByteOrder order) {
  MGInsertP1 p;
  p.oldNodes = oldNodes;
  p.newNodes = newNodes;
  Bytes b(mgwire::InsertP1Length(false, static_cast<std::uint32_t>(oldNodes.size()),
                                 static_cast<std::uint32_t>(newNodes.size())));
  mgWriteInsertP1(b.data(), p, false, order);
  return b;
}

Bytes deletePayload(std::uint16_t sender, const std::vector<std::uint16_t>& nodes, ByteOrder order) {
  MGDeletePayload d;
  d.sender = sender;
  d.nodes = nodes;
  Bytes b(mgwire::DeleteLength(static_cast<std::uint32_t>(nodes.size())));
  mgWriteDelete(b.data(), d, order);
  return b;
}

// Step bytes: the type index (0 P1, 1 commit, 2 abort, 3 delete, 4 insert
// request, 5 delete request, 6 delete done) and the sender (node - 1) << 3.
constexpr std::uint8_t step(int type, int node) { return static_cast<std::uint8_t>(type | (node - 1) << 3); }

}  // namespace

int main(int argc, char** argv) {
  std::string dir = fuzzseed::seed_dir(argc, argv);
  for (ByteOrder order : {ByteOrder::kLittle, ByteOrder::kBig}) {
    std::string o = order == ByteOrder::kBig ? "_big" : "_little";
    fuzzseed::write_seed(dir, "insert_p1" + o, p1(false, order));
    fuzzseed::write_seed(dir, "insert_p1_ns" + o, p1(true, order));
    fuzzseed::write_seed(dir, "delete" + o, del(order));
    fuzzseed::write_seed(dir, "group_dump" + o, dump(order));
    // Node 2 is taken into node 1's group, which then loses node 3.
    fuzzseed::write_seed(dir, "handlers_member" + o,
                         handlers(1, order,
                                  {{step(0, 1), p1Payload({1, 3}, {2}, order)},
                                   {step(1, 1), {}},
                                   {step(3, 1), deletePayload(1, {3}, order)},
                                   {step(6, 1), {}}}));
    // Node 1 founds the group and takes nodes 2 and 3 in, then 3 asks to leave.
    fuzzseed::write_seed(dir, "handlers_leader" + o,
                         handlers(4, order,
                                  {{step(4, 2), {}},
                                   {7 | (2 - 1) << 3, {0x80}},
                                   {step(4, 3), {}},
                                   {7 | (2 - 1) << 3, {0x80}},
                                   {7 | (3 - 1) << 3, {0x80}},
                                   {step(5, 3), {}},
                                   {7, {20}}}));
  }
  return 0;
}
