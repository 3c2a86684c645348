// dmg_coordinator_mgrd: the resource manager "TestCoord" of the cluster
// tests, a product that depends on the peer domain. Its one class answers
// the domain manager's "configCoordination" question as the administrator
// told it: it agrees unless the file "coord.refuse" exists in the node's
// monitoring tree (KZ_TAV_VAR_DIR), whose first line is then the reason it
// gives. Every question is written to "coord.log" there, one line each:
// "<operation> <domain> <target node>".
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf2v/rm_class_table.h"
#include "platform/norq_rmf2v/rm_manager_main.h"
#include "platform/norq_rmf2v/rm_rccp.h"

namespace {

const kz_value_t kOne = [] {
  kz_value_t v{};
  v.val_uint32 = 1;
  return v;
}();

const RMPersAttrDefs kPersClass[] = {{"Variety", KZ_UINT32, nullptr, &kOne, 1, 0x21, {0x02}}};
const RMActionDefs kClassActions[] = {{"configCoordination", nullptr, nullptr, 0x2, {0x02}}};
const RMClassDef kDef = {
    "ZEQ.TestCoordinator", 0x04, {0, 0}, {0, 0}, {0, 0}, kPersClass, 1, nullptr, 0, nullptr, 0, nullptr, 0,
    kClassActions, 1, nullptr, 0,
};

std::string tree() {
  const char* v = std::getenv("KZ_TAV_VAR_DIR");
  return v ? v : "/var/kz";
}

std::string text_at(const kz_structured_data_t* sd, unsigned i) {
  if (!sd || i >= sd->count || sd->elements[i].type != KZ_CHAR_PTR || !sd->elements[i].value.ptr_char) return "-";
  std::string s = sd->elements[i].value.ptr_char;
  return s.empty() ? "-" : s;
}

class CoordinatorRccp : public norq_rmf2v::RMRccp {
 public:
  explicit CoordinatorRccp(norq_rmf2v::RMRmcp* rmcp) : RMRccp(&kDef, rmcp, 0) {}

  void invokeClassAction(norq_rmf2v::RMActionResponse* rsp, int actionId, kz_structured_data_t* input) override {
    if (actionId != 0) return RMRccp::invokeClassAction(rsp, actionId, input);
    unsigned op = input && input->count > 0 && input->elements[0].type == KZ_UINT32
                      ? input->elements[0].value.val_uint32
                      : 99;
    std::ofstream(tree() + "/coord.log", std::ios::app)
        << op << " " << text_at(input, 1) << " " << text_at(input, 2) << "\n";
    std::string reason;
    bool refuse = false;
    if (std::ifstream f(tree() + "/coord.refuse"); f) {
      refuse = true;
      std::getline(f, reason);
    }
    auto* out = static_cast<kz_structured_data_t*>(std::calloc(1, KZ_SD_SIZE(2)));
    out->count = 2;
    out->elements[0].type = KZ_UINT32;
    out->elements[0].value.val_uint32 = refuse ? 0 : 1;
    out->elements[1].type = KZ_CHAR_PTR;
    out->elements[1].value.ptr_char = const_cast<char*>(reason.c_str());
    rsp->ActionResponse(actionId, out);
    std::free(out);
    rsp->ResponseComplete();
  }
};

norq_rmf2v::RMRccp* make_coordinator(const char*, rm_object_type, norq_rmf2v::RMRmcp* rmcp) {
  return new CoordinatorRccp(rmcp);
}

const norq_rmf2v::RMClassEntry kClasses[] = {{"ZEQ.TestCoordinator", make_coordinator}};

class CoordinatorRmcp : public norq_rmf2v::RMClassTableRmcp {
 public:
  CoordinatorRmcp() : RMClassTableRmcp("TestCoord", kClasses) {}
  ~CoordinatorRmcp() override { cleanup(); }
};

const norq_base::CTraceCategory kTraceCategories[] = {{0, "Errors", 1, 0}, {1, "Info", 1, 0}};

class Coordinator : public norq_rmf2v::RMManager {
 public:
  Coordinator()
      : RMManager({.name = "TestCoord", .traceSize = 0x40000, .fullTraceSize = 0x100000,
                   .traceSpec = "*:Errors=255,_RMF:Info=2", .fullTraceSpec = "*:*=255", .traceId = "_TCO",
                   .traceCategories = kTraceCategories, .traceCategoryCount = 2, .requestThreads = 1}) {}

 protected:
  norq_rmf2v::RMRmcp* makeControlPoint() override { return new CoordinatorRmcp(); }
};

}  // namespace

int main(int argc, char** argv) { return Coordinator().main(argc, argv); }
