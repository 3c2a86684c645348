// Fuzz target: what a partition's reconfiguration manager answers, taken the
// way the partition command class takes it (the record's values read as the
// client library hands them over), to a capability query, a reconfiguration
// command (with the retrieval of an interrupted one) and a shutdown.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "partitionopd/lparcmd/lparcmd_defs.h"
#include "partitionopd/lparcmd/lparcmd_rccp.h"
#include "partitionopd/sessions/mc_link.h"
#include "platform/norq_rmf/rm_tree.h"
#include "platform/norq_rmf2v/rm_rmcp.h"
#include "tests/partitionopd/fuzz/answer_bytes.h"
#include "tests/partitionopd/support/fake_link.h"
#include "tests/proberd/support/rm_responses.h"
#include "tests/support/fuzz_private_dir.h"

namespace {

using namespace partoptest;

// Hands the command class its own RMTree through getTree, rooted in the directory given to the
// constructor, so what is kept there stays in this target's private directory.
class FuzzRmcp : public norq_rmf2v::RMRmcp {
 public:
  explicit FuzzRmcp(const std::string& dir) : RMRmcp("ZEQ.PartitionOp", 1, nullptr, 0, 1), tree_(dir.c_str()) {}
  norq_rmf::RMTree* getTree() override { return &tree_; }

 private:
  norq_rmf::RMTree tree_;
};

// Built once and shared by all inputs. The link belongs to rccp after the move; the raw pointer
// stays behind only to script answers.
struct World {
  FuzzRmcp* rmcp;
  LparCmdRccp* rccp;
  FakeLink* link;
  World() {
    rmcp = new FuzzRmcp(fuzzin::private_dir("partop_answer"));
    auto l = std::make_unique<FakeLink>();
    l->nodes = {node(0, "M", "S", "1", 3, 0x5)};
    link = l.get();
    LparCmdRccp::Timings t;
    // With zero waits an input that triggers busy or retrieval loops costs no sleeping, and three
    // tries bound the retrieval.
    t.startupWait = t.busyStep = t.retrieveWait = t.notifyGap = t.localRetry = std::chrono::milliseconds(0);
    t.retrieveTries = 3;
    rccp = new LparCmdRccp(partop::kLparCmdClass, RM_OBJECT_BASIC, rmcp, std::move(l), t,
                           [](const std::vector<std::string>&, bool) {});
    rccp->initCmdPrivate();
    rccp->startUp(0, nullptr);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World w;
  partopfuzz::Answer in;
  partopfuzz::decode(data, size, &in);
  DrmAnswer a;
  a.response = in.response;
  a.data = in.data;
  a.errnum = in.errnum;
  // Without flag bit 1 the decoded elements are dropped, so the answer goes out with no values.
  if (in.data) a.elements = partop::sd_values(in.record());
  w.link->with([&](FakeLink& f) {
    f.nodes[0].query = a;
    f.nodes[0].commands = {a};
    // The world outlives each input, so the recorded calls are emptied here or they would pile up.
    f.calls.clear();
  });
  int slot = w.rccp->getRemSessionByName("lpar0");
  w.rccp->table().update(slot, [](NodeSession& s) {
    s.state = kStateActive;
    s.sysCmdCaps1 = 0x5;
  });
  w.rccp->queryDRM(slot, true);
  // The query has just applied the fuzzed answer to the slot. State and capabilities are set again
  // so the commands below start from an active partition; 0x5 contains 0x4, the bit that output
  // retrieval needs.
  w.rccp->table().update(slot, [](NodeSession& s) {
    s.state = kStateActive;
    s.sysCmdCaps1 = 0x5;
  });
  rmtesting::Sd cmd;
  cmd.str("M").str("S").str("1").str("chhwres").u32(0).str("");
  rmtesting::Action r1;
  w.rccp->invokeClassAction(&r1, 1, cmd.get());
  rmtesting::Sd down;
  down.str("M").str("S").str("1").i32(1).str("now");
  rmtesting::Action r2;
  w.rccp->invokeClassAction(&r2, 2, down.get());
  // Whatever the partition answered, each action owes its caller exactly one record; the trap
  // turns a breach into a crash the fuzzer reports.
  if (r1.outputs.size() != 1 || r2.outputs.size() != 1) __builtin_trap();
  return 0;
}
