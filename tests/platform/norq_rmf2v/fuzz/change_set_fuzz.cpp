// Fuzz target: change-set bytes as a peer node sends them, decoded, encoded
// again (the same bytes must decode to the same set), then applied and
// committed by a versioned update over a private registry tree (rows, class
// row, a file object), as every node of a domain does with a proposal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tests/platform/norq_rmf2v/fuzz/fuzz_classes.h"

namespace {
struct Vu {
  rmfuzz::World world;
  std::unique_ptr<norq_rmf2v::RMVerUpd> vu;
  std::string pattern;
  RMVuObject objects[2];
  Vu() {
    pattern = world.dir + "/%1$s/file";
    objects[0] = RMVuObject{RM_VU_OBJ_CLASS, 3, &rmfuzz::kDef};
    objects[1] = RMVuObject{RM_VU_OBJ_FILE, 6, pattern.c_str()};
    vu = std::make_unique<norq_rmf2v::RMVerUpd>(objects, 2, world.rmcp.get(), "peer", nullptr);
    world.rccp->setVerUpd(vu.get());
  }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Vu v;
  norq_rmf2v::RMVuChangeSet cs;
  if (!norq_rmf2v::rm_decode_change_set(data, size, &cs)) return 0;
  auto again = norq_rmf2v::rm_encode_change_set(cs);
  norq_rmf2v::RMVuChangeSet back;
  if (!norq_rmf2v::rm_decode_change_set(again.data(), again.size(), &back)) std::abort();
  if (norq_rmf2v::rm_encode_change_set(back) != again) std::abort();
  try {
    v.vu->applyUpdates(data, static_cast<unsigned>(size));
    v.vu->commitUpdates(data, static_cast<unsigned>(size));
  } catch (const std::exception&) {
    v.vu->abortUpdates();
  }
  if (norq_rmf::RMTable* t = v.world.rccp->getResourceTable())
    for (auto& h : t->getHandles(nullptr)) t->deleteRowByHandle(h);
  norq_rmf::RMTable* vt = v.vu->getTree()->openServerTable("/ZEQ/Fuzz/Resources", SR_MODE_WRITE);
  vt->deleteRows("");
  v.vu->getTree()->closeTable(vt);
  return 0;
}
