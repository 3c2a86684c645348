/*
 * Implements a resource class on the framework's control points: constant tables describe its
 * attributes and actions, and the overrides supply the live values behind them. GadgetRccp answers
 * for the class, counting its resources on demand, while GadgetRcp holds one resource's state,
 * ping count and sample count in atomics. State changes and pings are pushed to monitors as they
 * happen; the temperature is registered with the class's monitor and advances when reported. Both
 * reporting methods send through the response object if they are given one and as a notification
 * otherwise. Ids and actions not handled here are left to the base class or skipped.
 */
#include "tests/rmf_testmgr/gadget.h"

#include <atomic>
#include <cstdlib>
#include <set>

#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf2v/rm_locks.h"

namespace rmf_testmgr {

namespace {
// These ids are row positions in the tables below, so an enum and its table must change together:
// kVariety is 4 because Variety is the fifth row of kPersRsrc.
enum : int { kName, kHandle, kSize, kSerial, kVariety, kNodeIds };
enum : int { kOpState, kPings, kChanged, kTemperature };
enum : int { kCensus };

// The table row keeps this value's address, so it has to live as long as the table does.
const kz_value_t kLevelDefault = [] {
  kz_value_t v{};
  v.val_uint32 = 5;
  return v;
}();
const kz_value_t kOne = [] {
  kz_value_t v{};
  v.val_uint32 = 1;
  return v;
}();

// Persistent class attributes (settable; a class is never defined, so no
// define bits).
const RMPersAttrDefs kPersClass[] = {
    {"Level", KZ_UINT32, nullptr, &kLevelDefault, 1, 0x03, {0x02}},
    {"Motto", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x03, {0x02}},
};
// Persistent resource attributes: Name required, ResourceHandle, Serial,
// Variety and NodeIDs the framework's (not allowed at define), Serial read-only.
const RMPersAttrDefs kPersRsrc[] = {
    {"Name", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x07, {0x02}},
    {"ResourceHandle", KZ_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x32, {0x02}},
    {"Size", KZ_UINT32, nullptr, nullptr, 0, 0x0b, {0x02}},
    {"Serial", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x33, {0x02}},
    {"Variety", KZ_UINT32, nullptr, &kOne, 1, 0x32, {0x02}},
    {"NodeIDs", KZ_UINT64, nullptr, nullptr, 0, 0x32, {0x02}},
};
const RMDynAttrDefs kDynClass[] = {
    {"Census", KZ_UINT32, nullptr, TAV_STATE, 0x1, {0x02}},
};
const RMDynAttrDefs kDynRsrc[] = {
    {"OpState", KZ_INT32, nullptr, TAV_STATE, 0x1, {0x02}},
    {"Pings", KZ_UINT64, nullptr, TAV_COUNTER, 0x1, {0x02}},
    {"Changed", KZ_INT32, nullptr, TAV_QUANTUM, 0x1, {0x02}},
    {"Temperature", KZ_INT32, nullptr, TAV_STATE, 0x1, {0x02}},
};
const RMActionDefs kRsrcActions[] = {{"Ping", nullptr, nullptr, 0x2, {0x02}}};
const RMActionDefs kClassActions[] = {{"Count", nullptr, nullptr, 0x2, {0x02}}};

// In the masks, bit n stands for resource attribute id n: 0x1a is 2 + 8 + 16, bits 1, 3 and 4,
// thus kHandle, kSerial and kVariety. The number after each table is its row count and must follow
// when a row is added.
const RMClassDef kDef = {
    "ZEQ.TestGadget", 0x0e,
    {0x1a, 0x00},  // not allowed at define: ResourceHandle, Serial, Variety
    {0x01, 0x00},  // required at define: Name
    {0x03, 0x00},  // for a resource control point: Name, ResourceHandle
    kPersClass, 2, kPersRsrc, 6, kDynClass, 1, kDynRsrc, 4, kClassActions, 1, kRsrcActions, 1,
};

// Returns a single zeroed block that the caller releases with std::free. Types other than
// KZ_UINT32 are stored as 64-bit unsigned.
kz_structured_data_t* one_field(kz_data_type_t type, std::uint64_t value) {
  auto* sd = static_cast<kz_structured_data_t*>(std::calloc(1, KZ_SD_SIZE(1)));
  sd->count = 1;
  sd->elements[0].type = type;
  if (type == KZ_UINT32) sd->elements[0].value.val_uint32 = static_cast<std::uint32_t>(value);
  else sd->elements[0].value.val_uint64 = value;
  return sd;
}

struct Err {
  cu_error_t* e;
  explicit Err(int n, const char* f) : e(norq_rmf::RMPkgCommonError(n, f)) {}
  ~Err() { cu_rel_error_1(e); }
};
}  // namespace

const RMClassDef* gadget_class_def() { return &kDef; }

namespace {
// One setting for all gadgets in the process, atomic because it may be set while a request thread
// reads it.
std::atomic<std::uint64_t> g_state_node{0};
}  // namespace

void gadget_state_served_on(std::uint64_t node_id) { g_state_node = node_id; }

std::uint64_t GadgetRcp::getTargetNodeId(RMResourceOps op) {
  bool state = op == RM_RSRC_OP_ONLINE || op == RM_RSRC_OP_OFFLINE || op == RM_RSRC_OP_RESET;
  return state ? g_state_node.load() : 0;
}

GadgetRccp::GadgetRccp(norq_rmf2v::RMRmcp* rmcp) : RMRccp(&kDef, rmcp, 0) {
  monitor_ = std::make_unique<norq_rmf2v::RMMonitor>(this);
}

// The monitor was built on this object, so it goes first, while the object is still whole. During
// its destruction getMonitor() already returns null, which startMonitoring and stopMonitoring
// check for.
GadgetRccp::~GadgetRccp() { monitor_.reset(); }

norq_rmf2v::RMRcp* GadgetRccp::createRCP(const kz_resource_handle_t* handle, rm_attribute_value* values,
                                         unsigned count) {
  return new GadgetRcp(handle, this, values, count);
}

// Counts by walking the resources instead of keeping a total, so defining or removing one needs no
// bookkeeping here.
unsigned GadgetRccp::resourceCount() {
  unsigned n = 0;
  enumerateRcps([](void* t, norq_rmf2v::RMRcp*, int) -> int {
    ++*static_cast<unsigned*>(t);
    return 1;
  }, &n);
  return n;
}

void GadgetRccp::invokeClassAction(norq_rmf2v::RMActionResponse* rsp, int actionId, kz_structured_data_t* input) {
  // Count is row 0 of kClassActions; other ids get the base class's answer.
  if (actionId != 0) return RMRccp::invokeClassAction(rsp, actionId, input);
  kz_structured_data_t* out = one_field(KZ_UINT32, resourceCount());
  rsp->ActionResponse(actionId, out);
  std::free(out);
  rsp->ResponseComplete();
}

void GadgetRccp::reportDynAttributeValues(rm_attribute_id_t* ids, unsigned count,
                                          norq_rmf2v::RMAttributeValueResponse* rsp) {
  std::vector<rm_attribute_value> out;
  for (unsigned i = 0; i < count; ++i)
    if (ids[i] == kCensus && testMonitoringFlag(kCensus)) {
      rm_attribute_value v{kCensus, KZ_UINT32, {}};
      v.rm_value.val_uint32 = resourceCount();
      out.push_back(v);
    }
  // With no Census to report, the whole request goes to the base class, the response object
  // included.
  if (out.empty()) return RMRccp::reportDynAttributeValues(ids, count, rsp);
  if (rsp) rsp->AttributeValueResponse(out.data(), static_cast<unsigned>(out.size()));
  else notifyDynamicClassAttrsModified(out.data(), static_cast<unsigned>(out.size()));
}

GadgetRcp::GadgetRcp(const kz_resource_handle_t* handle, GadgetRccp* rccp, const rm_attribute_value* values,
                     unsigned count)
    : RMRcp(handle, rccp, values, count) {}

void GadgetRcp::reportDynAttributeValues(rm_attribute_id_t* ids, unsigned count,
                                         norq_rmf2v::RMAttributeValueResponse* rsp) {
  std::vector<rm_attribute_value> out;
  std::set<rm_attribute_id_t> seen;
  for (unsigned i = 0; i < count; ++i) {
    rm_attribute_id_t id = ids[i];
    // The monitoring test comes before the insert, and a repeated id is dropped before its value
    // is made. Asked for {3, 3}, the temperature is thus sampled once and samples_ moves by one,
    // not two.
    if (!testMonitoringFlag(id) || !seen.insert(id).second) continue;
    rm_attribute_value v{id, KZ_INT32, {}};
    switch (id) {
      case kOpState: v.rm_value.val_int32 = state_.load(); break;
      case kPings: v.rm_data_type = KZ_UINT64; v.rm_value.val_uint64 = pings_.load(); break;
      case kChanged: v.rm_value.val_int32 = 1; break;
      case kTemperature: v.rm_value.val_int32 = 20 + samples_.fetch_add(1); break;
      // This continues the for loop, so an id without a case adds nothing to the output.
      default: continue;
    }
    out.push_back(v);
  }
  if (out.empty()) return;
  if (rsp) rsp->AttributeValueResponse(out.data(), static_cast<unsigned>(out.size()));
  else notifyDynamicResourceAttrsModified(out.data(), static_cast<unsigned>(out.size()));
}

void GadgetRcp::invokeAction(norq_rmf2v::RMActionResponse* rsp, int actionId, kz_structured_data_t* input) {
  if (actionId != 0) return RMRcp::invokeAction(rsp, actionId, input);
  // n is this call's own count, used for both the notification and the answer. Two pings arriving
  // together at 4 get 5 and 6, whatever pings_ holds by the time they answer.
  std::uint64_t n = ++pings_;
  // The new count is out before the answer: whoever sees the answer sees it.
  rm_attribute_value v{kPings, KZ_UINT64, {}};
  v.rm_value.val_uint64 = n;
  if (testMonitoringFlag(kPings)) notifyDynamicResourceAttrsModified(&v, 1);
  kz_structured_data_t* out = one_field(KZ_UINT64, n);
  rsp->ActionResponse(actionId, out);
  std::free(out);
  rsp->ResponseComplete();
}

// Stores the state before notifying, so a read prompted by the notification finds the new value.
// It does not compare with the old state: setting the same one again notifies again. The callers
// here hold the resource's lock.
void GadgetRcp::setState(std::int32_t s) {
  state_ = s;
  if (testMonitoringFlag(kOpState)) {
    rm_attribute_value v{kOpState, KZ_INT32, {}};
    v.rm_value.val_int32 = s;
    notifyDynamicResourceAttrsModified(&v, 1);
  }
  // Changed has no stored value: its constant 1 just signals that something happened.
  if (testMonitoringFlag(kChanged)) {
    rm_attribute_value q{kChanged, KZ_INT32, {}};
    q.rm_value.val_int32 = 1;
    notifyDynamicResourceAttrsModified(&q, 1);
  }
}

void GadgetRcp::online(norq_rmf2v::RMSimpleResponse* rsp, std::uint64_t*, unsigned, kz_structured_data_t*) {
  norq_rmf2v::lockRcp guard(this);
  setState(TAV_OPSTATE_ONLINE);
  rsp->SimpleResponse(nullptr);
}

void GadgetRcp::offline(norq_rmf2v::RMSimpleResponse* rsp, rm_offline_opts, kz_structured_data_t*) {
  norq_rmf2v::lockRcp guard(this);
  setState(TAV_OPSTATE_OFFLINE);
  rsp->SimpleResponse(nullptr);
}

void GadgetRcp::reset(norq_rmf2v::RMSimpleResponse* rsp, kz_structured_data_t*) {
  norq_rmf2v::lockRcp guard(this);
  // A gadget already offline skips setState, which would otherwise announce a change that did not
  // take place.
  if (state_.load() != TAV_OPSTATE_OFFLINE) {
    setState(TAV_OPSTATE_OFFLINE);
  }
  // The count restarts without a notification; the next Ping reports 1.
  pings_ = 0;
  rsp->SimpleResponse(nullptr);
}

void GadgetRcp::startMonitoring(rm_attribute_id_t id, int) {
  // Temperature alone needs sampling, since setState and invokeAction push the other values
  // themselves.
  if (id == kTemperature && getRccp()->getMonitor()) getRccp()->getMonitor()->registerAttr(this, 1, id);
}

void GadgetRcp::stopMonitoring(rm_attribute_id_t id) {
  if (id == kTemperature && getRccp()->getMonitor()) getRccp()->getMonitor()->unregisterAttr(this, id);
}

}  // namespace rmf_testmgr
