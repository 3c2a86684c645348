// Fuzz target: one command group from the daemon, served by the framework's
// dispatch into a class with the default operations (define, undefine, set,
// queries, enumerations, binds, monitoring, match sets), in either byte order.
// The first input byte picks the order; the rest is the message.
#include <cstddef>
#include <cstdint>

#include "platform/norq_rmf2v/rm_internal.h"
#include "tests/platform/norq_rmf2v/fuzz/fuzz_classes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static rmfuzz::World world;
  if (size < 1) return 0;
  ByteOrder order = data[0] & 1 ? ByteOrder::kBig : ByteOrder::kLittle;
  rmp::Bytes msg(data + 1, data + size);
  norq_rmf2v::rm_dispatch_group(world.rmcp.get(), 0, msg, order);
  // Each input starts from a fresh connection's state and an empty table.
  world.rccp->clearBound();
  world.rccp->setBound(0, rmfuzz::kClassId);
  if (norq_rmf::RMTable* t = world.rccp->getResourceTable()) {
    for (auto& h : t->getHandles(nullptr)) {
      t->deleteRowByHandle(h);
      if (auto* r = world.rccp->findRcpByHandle(&h)) r->deleteRcp();
    }
  }
  return 0;
}
