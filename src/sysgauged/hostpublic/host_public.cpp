/*
 * Keeps one registry row that publishes the local host's key token and name. The class constructor
 * makes the row, with a zero-length key, when the table has none. From then on updateKey compares
 * the row with the current token and resolver name and writes only the differences through the
 * class's RMVerUpd. It is reached from each query and, while resource attribute 0 is monitored,
 * from a scheduled operation that queues itself again. The resource lock covers the comparison and
 * the write; opMu_ covers only the monitoring and queue state and is not held while updateKey
 * runs.
 */
#include "sysgauged/hostpublic/host_public.h"

#include <netdb.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "hostauth/keyfile/host_keys.h"
#include "hostauth/token/host_token.h"
#include "platform/kz_cu/cu_host.h"
#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf/rm_values.h"
#include "platform/norq_rmf2v/rm_locks.h"
#include "sysgauged/daemon/sg_messages.h"
#include "sysgauged/daemon/sg_trace.h"

namespace sysgauge::hostpublic {

using namespace norq_rmf2v;

namespace {

constexpr unsigned kUpdatePeriodMs = 60000;
constexpr int kNoKey = 21;  // the key file is missing or malformed

#define V1 {0x02, 0, 0, 0, 0, 0, 0, 0}
const kz_value_t kDefVariety = {.val_uint32 = 1};

// Has the layout of sr_sd_def_t with room for two fields, since publicKeySd casts it: the count
// must stay first and equal the number of fields.
struct PublicKeySd {
  std::uint32_t number_of_fields;
  sr_sd_field_def_t fields[2];
};
const PublicKeySd kPublicKeySd = {2, {{KZ_CHAR_PTR, const_cast<char*>("Type")}, {KZ_CHAR_PTR, const_cast<char*>("Value")}}};
const sr_sd_def_t* publicKeySd() { return reinterpret_cast<const sr_sd_def_t*>(&kPublicKeySd); }

const RMPersAttrDefs persClassAttrs[1] = {{"Variety", KZ_UINT32, nullptr, &kDefVariety, 1, 0x20, V1}};
// An entry's place is its attribute id, so the order must match the enum in the header: PublicKey
// is the fourth entry and kPublicKey is 3.
const RMPersAttrDefs persResAttrs[6] = {
    {"ResourceHandle", KZ_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x32, V1},
    {"Variety", KZ_UINT32, nullptr, nullptr, 0, 0x32, V1},
    {"NodeIDs", KZ_UINT64_ARRAY, nullptr, nullptr, 0, 0x2a, V1},
    {"PublicKey", KZ_SD_PTR, publicKeySd(), nullptr, 0, 0x33, V1},
    {"PublicKeyBinary", KZ_BINARY_PTR, nullptr, nullptr, 0, 0x33, V1},
    {"Hostname", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x33, V1},
};
const RMDynAttrDefs dynClassAttrs[3] = {
    {"ResourceDefined", KZ_NONE, nullptr, TAV_QUANTUM, 0, V1},
    {"ResourceUndefined", KZ_NONE, nullptr, TAV_QUANTUM, 0, V1},
    {"ConfigChanged", KZ_NONE, nullptr, TAV_QUANTUM, 0, V1},
};
// Dynamic ids are counted apart from persistent ones: 0 here is ConfigChanged, while persistent id
// 0 is ResourceHandle.
const RMDynAttrDefs dynResAttrs[1] = {{"ConfigChanged", KZ_UINT32, nullptr, TAV_STATE, 0, V1}};

// A structured {Type, Value} value of two texts (both null: the empty key,
// whose two fields are none).
struct KeyText {
  kz_structured_data_t* sd = nullptr;
  // The block is owned, but the texts are only pointed to, so they must live until the update that
  // uses the value has been applied.
  KeyText(const char* type, const char* value) {
    sd = static_cast<kz_structured_data_t*>(std::calloc(1, KZ_SD_SIZE(2)));
    if (!sd) throw norq_rmf::RMOperError("updateKey", __LINE__, __FILE__, "malloc", ENOMEM);
    sd->count = 2;
    sd->elements[0].type = KZ_CHAR_PTR;
    sd->elements[0].value.ptr_char = const_cast<char*>(type);
    sd->elements[1].type = KZ_CHAR_PTR;
    sd->elements[1].value.ptr_char = const_cast<char*>(value);
  }
  ~KeyText() { std::free(sd); }
};

struct Binary {
  kz_binary_t* b = nullptr;
  Binary(const void* data, std::size_t n) {
    b = static_cast<kz_binary_t*>(std::calloc(1, KZ_BINARY_SIZE(n)));
    if (!b) throw norq_rmf::RMOperError("updateKey", __LINE__, __FILE__, "malloc", ENOMEM);
    b->length = static_cast<std::uint32_t>(n);
    if (n) std::memcpy(b->data, data, n);
  }
  ~Binary() { std::free(b); }
};

}  // namespace

// The counts 1, 6, 3 and 1 are the sizes of the arrays before them and must change with them.
const RMClassDef HostPublicClassDef = {
    "ZEQ.HostPublic", 0x2, {0x1B, 0}, {0, 0}, {0x03, 0}, persClassAttrs, 1, persResAttrs, 6, dynClassAttrs, 3,
    dynResAttrs,      1,   nullptr,   0,      nullptr,     0,
};

std::string official_host_name() {
  char name[256] = {};
  if (::gethostname(name, 255) != 0) return "";
  struct hostent* h = nullptr;
  if (cu_gethostbyname_1(name, &h) == 0 && h && h->h_name && *h->h_name) return h->h_name;
  return name;
}

// ---- class

HostPublicRccp::HostPublicRccp(const RMClassDef* def, SysgaugeRmcp* rmcp, int) : RMRccp(def, rmcp, 0), rmcp_(rmcp) {
  trace_info(300, "HostPublicRccp: building");
  RMVuObject objects[] = {{RM_VU_OBJ_CLASS, 1, def}};
  // createResource stages its row through vu_ under objectId_, so both must be set before the
  // table is looked at.
  vu_ = std::make_unique<RMVerUpd>(objects, 1, rmcp, nullptr, nullptr);
  setVerUpd(vu_.get());
  objectId_ = vu_->getObjectId(RM_VU_OBJ_CLASS, def->className);
  try {
    norq_rmf::RMTable* t = getResourceTable();
    // Only an empty table gets a new row, so an existing resource keeps its handle. A failure is
    // traced and goes no further: the class is then built without the resource.
    if (t && t->getHandles(nullptr).empty()) createResource();
  } catch (const std::exception& e) {
    trace_error(301, "HostPublicRccp: the host key resource cannot be made: %s", e.what());
  }
  trace_info(302, "HostPublicRccp: built");
}

HostPublicRccp::~HostPublicRccp() {
  // The resource goes while this class is whole: its destructor reaches the
  // schedule through it.
  deleteRcps();
  // vu_ is destroyed before the base class, so the base must let go of the pointer first.
  setVerUpd(nullptr);
  trace_info(303, "HostPublicRccp: destroyed");
}

// The values point at locals (handle, node array, key, binary, host name), so applyUpdates has to
// run before they go; their guards free them on a throw too.
void HostPublicRccp::createResource() {
  kz_resource_handle_t handle{};
  if (makeResourceHandles(rmcp_->getNodeNumber(), 1, 1, &handle) != 0)
    throw norq_rmf::RMOperError("createResource", __LINE__, __FILE__, "makeResourceHandles", 0);
  auto* nodes = static_cast<kz_array_t*>(std::calloc(1, KZ_ARRAY_SIZE(1)));
  if (!nodes) throw norq_rmf::RMOperError("createResource", __LINE__, __FILE__, "malloc", ENOMEM);
  nodes->count = 1;
  nodes->elements[0].val_uint64 = rmcp_->getNodeId();
  struct Free {
    void* p;
    ~Free() { std::free(p); }
  } freeNodes{nodes};
  KeyText key("", "");
  Binary bin(nullptr, 0);
  std::string host = official_host_name();
  rm_attribute_value v[6] = {};
  v[0] = {kResourceHandle, KZ_RSRC_HANDLE_PTR, {}};
  v[0].rm_value.ptr_rsrc_handle = &handle;
  v[1] = {kNodeIDs, KZ_UINT64_ARRAY, {}};
  v[1].rm_value.ptr_array = nodes;
  v[2] = {kVariety, KZ_UINT32, {}};
  v[2].rm_value.val_uint32 = 1;
  v[3] = {kPublicKeyBinary, KZ_BINARY_PTR, {}};
  v[3].rm_value.ptr_binary = bin.b;
  v[4] = {kPublicKey, KZ_SD_PTR, {}};
  v[4].rm_value.ptr_sd = key.sd;
  v[5] = {kHostname, KZ_CHAR_PTR, {}};
  v[5].rm_value.ptr_char = const_cast<char*>(host.c_str());
  vu_->addResource(objectId_, &handle, v, 6, nullptr);
  try {
    vu_->applyUpdates(nullptr, 0);
  } catch (...) {
    // The RMVerUpd is shared with updateKey, so a failed change is dropped rather than left staged
    // for the next update.
    vu_->clearUpdates();
    throw;
  }
  trace_info(304, "HostPublicRccp: the host key resource was made");
}

RMRcp* HostPublicRccp::createRCP(const kz_resource_handle_t* handle, rm_attribute_value* values, unsigned count) {
  return new HostPublicRcp(handle, this, values, count);
}

void HostPublicRccp::refreshConfig(RMSimpleResponse* rsp) { rsp->SimpleResponse(nullptr); }

void HostPublicRccp::validateSetClassParms(rm_attribute_value*, cu_error_t** errors, unsigned count) {
  for (unsigned i = 0; i < count; ++i) errors[i] = nullptr;
}

void HostPublicRccp::startMonitoring(rm_attribute_id_t, int) {}
void HostPublicRccp::stopMonitoring(rm_attribute_id_t) {}

void HostPublicRccp::reportDynAttributeValues(rm_attribute_id_t* ids, unsigned count, RMAttributeValueResponse* rsp) {
  std::vector<rm_attribute_value> out;
  std::set<rm_attribute_id_t> seen;
  for (unsigned i = 0; i < count; ++i) {
    // The range test comes first, and an id enters seen only when it is monitored, so the ids 2,
    // 2, 5 with only ConfigChanged monitored give one value for 2.
    if (ids[i] < 0 || ids[i] > 2 || !testMonitoringFlag(ids[i]) || !seen.insert(ids[i]).second) continue;
    rm_attribute_value v{ids[i], KZ_NONE, {}};
    v.rm_value.val_uint32 = 1;
    out.push_back(v);
  }
  if (out.empty()) return;
  if (rsp) rsp->AttributeValueResponse(out.data(), static_cast<unsigned>(out.size()));
  else notifyDynamicClassAttrsModified(out.data(), static_cast<unsigned>(out.size()));
}

// ---- resource

HostPublicRcp::HostPublicRcp(const kz_resource_handle_t* handle, HostPublicRccp* rccp, const rm_attribute_value* values,
                             unsigned count)
    : RMRcp(handle, rccp, values, count) {}

HostPublicRcp::~HostPublicRcp() {
  norq_rmf2v::RMScheduleHandle op;
  {
    std::lock_guard<std::mutex> lock(opMu_);
    monitoring_ = false;  // a running update queues itself no more
    // The handle is tested below, not queued_: a running operation has already cleared queued_ but
    // still has to be waited for.
    op = updateKeyOp_;
    queued_ = false;
  }
  // An "UpdateKey" running now uses this resource: it is waited for (without
  // opMu_, which it takes).
  if (op)
    if (RMSchedule* s = cls()->sysgauge()->getSchedule()) s->removeOperationWait(op);
}

void HostPublicRcp::updateKey() {
  lockRcp guard(this);
  HostPublicRccp* c = cls();
  norq_rmf::RMTable* t = c->getResourceTable();
  const char* names[] = {"PublicKey", "PublicKeyBinary", "Hostname"};
  kz_value_t stored[3] = {};
  kz_value_t* ptrs[] = {&stored[0], &stored[1], &stored[2]};
  sec_buffer_t token = nullptr;
  char* hex = nullptr;
  char* method = nullptr;
  auto release = [&] {
    for (auto& v : stored) std::free(v.ptr);
    sec_release_host_token(&token);
    std::free(hex);
    std::free(method);
  };
  try {
    kz_value_t key{};
    key.ptr_rsrc_handle = const_cast<kz_resource_handle_t*>(getResourceHandle());
    bool have = t && t->getFieldsByKey(key, KZ_RSRC_HANDLE_PTR, names, ptrs, 3);
    int rc = sec_get_localhost_token(2, &token);
    const void* bytes = nullptr;
    std::size_t length = 0;
    // A return of kNoKey passes with bytes null and length 0, which is the empty key; other
    // failures throw before the stored key is touched.
    if (rc == 0 && token) {
      bytes = token->value;
      length = token->length > 0 ? static_cast<std::size_t>(token->length) : 0;
    } else if (rc != kNoKey) {
      throw norq_rmf::RMOperError("updateKey", __LINE__, __FILE__, "sec_get_localhost_token", rc);
    }
    std::vector<rm_attribute_value> changes;
    std::unique_ptr<KeyText> keyText;
    std::unique_ptr<Binary> bin;
    const kz_binary_t* old = have ? stored[1].ptr_binary : nullptr;
    // With no row or no stored binary, old is null and the key counts as changed. Two lengths of 0
    // are equal without memcmp, so a host without a key does not rewrite its row at each pass.
    bool same = old && old->length == length && (length == 0 || std::memcmp(old->data, bytes, length) == 0);
    if (!same) {
      if (length) {
        int prc = sec_print_localhost_token(&hex, &method);
        if (prc != 0) throw norq_rmf::RMOperError("updateKey", __LINE__, __FILE__, "sec_print_localhost_token", prc);
      }
      // The printable and binary forms are changed in one update so that they stay in step. With
      // length 0, method and hex are still null and give the empty key.
      keyText = std::make_unique<KeyText>(method, hex);  // {Type = method, Value = hexadecimal text}
      bin = std::make_unique<Binary>(bytes, length);
      rm_attribute_value k{kPublicKey, KZ_SD_PTR, {}};
      k.rm_value.ptr_sd = keyText->sd;
      changes.push_back(k);
      rm_attribute_value b{kPublicKeyBinary, KZ_BINARY_PTR, {}};
      b.rm_value.ptr_binary = bin->b;
      changes.push_back(b);
    }
    std::string host = official_host_name();
    if (!have || !stored[2].ptr_char || host != stored[2].ptr_char) {
      rm_attribute_value h{kHostname, KZ_CHAR_PTR, {}};
      h.rm_value.ptr_char = const_cast<char*>(host.c_str());
      changes.push_back(h);
    }
    if (!changes.empty()) {
      RMVerUpd* vu = c->update();
      vu->chgResource(c->objectId(), getResourceHandle(), changes.data(), static_cast<unsigned>(changes.size()),
                      nullptr);
      try {
        vu->applyUpdates(nullptr, 0);
      } catch (...) {
        vu->clearUpdates();
        throw;
      }
      trace_info(310, "HostPublicRcp: %zu attributes changed", changes.size());
    }
  } catch (...) {
    release();
    throw;
  }
  release();
}

void HostPublicRcp::getAttributeValues(RMAttributeValueResponse* rsp, rm_attribute_id_t* ids, unsigned count) {
  // updateKey has dropped the resource lock before the base class answers. After a failed refresh
  // the stored values are not served.
  try {
    updateKey();
  } catch (const std::exception& e) {
    ErrorHolder h(norq_rmf::RMMapExceptionToError(e));
    for (unsigned i = 0; i < count; ++i) rsp->AttributeValueErrorResponse(ids[i], h.e);
    rsp->ResponseComplete();
    return;
  }
  RMRcp::getAttributeValues(rsp, ids, count);
}

void HostPublicRcp::validateSetResourceParms(rm_attribute_value*, cu_error_t** errors, unsigned count) {
  for (unsigned i = 0; i < count; ++i) errors[i] = nullptr;
}

void HostPublicRcp::stubUpdateKey(void* resource) {
  auto* self = static_cast<HostPublicRcp*>(resource);
  {
    std::lock_guard<std::mutex> lock(self->opMu_);
    // This run no longer counts as pending. If monitoring was stopped before it got here, it ends
    // without reading the key.
    self->queued_ = false;
    if (!self->monitoring_) return;
  }
  // A failure passes out (the schedule traces it) and the operation is not
  // queued again until monitoring starts anew.
  self->updateKey();
  std::lock_guard<std::mutex> lock(self->opMu_);
  // opMu_ was free during updateKey, so monitoring may have stopped, or stopped and started again
  // with an operation of its own; testing queued_ keeps a second one from being queued.
  if (!self->monitoring_ || self->queued_ || self->cls()->sysgauge()->stopping()) return;
  if (RMSchedule* s = self->cls()->sysgauge()->getSchedule()) {
    self->updateKeyOp_ = s->addOperation("UpdateKey", &HostPublicRcp::stubUpdateKey, self, RMSchedule::after(kUpdatePeriodMs));
    self->queued_ = true;
  }
}

void HostPublicRcp::startMonitoring(rm_attribute_id_t id, int) {
  if (id != 0) return;
  {
    std::lock_guard<std::mutex> lock(opMu_);
    // Set first, because stubUpdateKey returns at once when it is false.
    monitoring_ = true;
  }
  try {
    // Called directly, not through the schedule, so the first read is done before monitoring is
    // accepted and a failure reaches the caller.
    stubUpdateKey(this);
  } catch (const std::exception& e) {
    // The monitoring is refused with the failure, and nothing is queued.
    trace_error(311, "UpdateKey failed: %s", e.what());
    std::lock_guard<std::mutex> lock(opMu_);
    monitoring_ = false;
    throw;
  }
}

void HostPublicRcp::stopMonitoring(rm_attribute_id_t id) {
  if (id != 0) return;
  std::lock_guard<std::mutex> lock(opMu_);
  monitoring_ = false;
  // A run in progress has queued_ false and is not removed; it finds monitoring_ false and does
  // not queue itself. Waiting for it here would block, since it needs opMu_, which is held.
  if (queued_)
    if (RMSchedule* s = cls()->sysgauge()->getSchedule()) s->removeOperation(updateKeyOp_);
  queued_ = false;
}

bool HostPublicRcp::updateQueued() {
  std::lock_guard<std::mutex> lock(opMu_);
  return queued_;
}

void HostPublicRcp::reportDynAttributeValues(rm_attribute_id_t* ids, unsigned count, RMAttributeValueResponse* rsp) {
  bool want = false;
  for (unsigned i = 0; i < count; ++i) want |= ids[i] == 0;
  // Id 0 has to be both asked for and monitored; repeats still give one value.
  if (!want || !testMonitoringFlag(0)) return;
  rm_attribute_value v{0, KZ_UINT32, {}};
  v.rm_value.val_uint32 = configChangedValue_;
  if (rsp) rsp->AttributeValueResponse(&v, 1);
  else notifyDynamicResourceAttrsModified(&v, 1);
}

RMRccp* initHostPublic(const char*, rm_object_type, SysgaugeRmcp* rmcp) {
  return new HostPublicRccp(&HostPublicClassDef, rmcp, 0);
}

}  // namespace sysgauge::hostpublic
