#include "domainmgrd/remote/harvest_ops.h"

#include <cstring>

#include "domainmgrd/base/norq_version.h"
#include "domainmgrd/messages/dmg_errlog.h"
#include "domainmgrd/messages/dmg_messages.h"
#include "domainmgrd/records/netif_records.h"
#include "domainmgrd/records/value_block.h"
#include "platform/norq_rmf/rm_errors.h"

namespace dmg {

namespace {

kz_binary_t* binary_of(ValueBlock& b, const std::vector<unsigned char>& v) { return b.binary(v.data(), v.size()); }

// Interface records are the node's own words: this bounds what one answer
// may make this node keep and write into the topology (a node has a few).
constexpr std::size_t kMaxHarvestedInterfaces = 256;

}  // namespace

// ---------------------------------------------------------------- HarvestInfo

void HarvestInfo::setNodeNames(const std::vector<std::string>& names) {
  names_.clear();
  for (const std::string& n : names)
    if (!n.empty()) names_.push_back(n);
}

void HarvestInfo::addNetworkInterface(const NetIfInfo& in, std::uint32_t nodeFlags) {
  trace_info(2, "%s: interface %s address %s mask %s", getName(), in.name.c_str(), in.ipAddr.c_str(),
             in.subnetMask.c_str());
  NetIfInfo i = in;
  computeSubnetId(i.ipAddr.c_str(), i.subnetMask.c_str(), &i.subnetId);
  std::uint32_t word = kHbRequested;
  const char* first = getIpAddr(0);
  if (first && i.ipAddr == first && !(nodeFlags & kHbBondSlave)) word |= 0x80000000u;
  word |= nodeFlags & (kHbBondSlave | kHbNoAuto);
  if (word & (kHbBondSlave | kHbNoAuto)) word &= ~kHbRequested;
  i.heartbeatActive = word;
  i.flags = kMarkAdd;
  if (i.variety != 2) i.dstAddr.clear();
  interfaces_.push_back(i);
}

std::vector<std::string> HarvestInfo::duplicateAddresses() const {
  std::vector<std::string> out;
  for (std::size_t j = 0; j + 1 < interfaces_.size(); ++j) {
    if (interfaces_[j].heartbeatActive & kHbBondSlave) continue;
    for (std::size_t k = j + 1; k < interfaces_.size(); ++k)
      if (!(interfaces_[k].heartbeatActive & kHbBondSlave) && interfaces_[j].ipAddr == interfaces_[k].ipAddr) {
        out.push_back(interfaces_[j].ipAddr);
        break;
      }
  }
  return out;
}

int HarvestInfo::compare(const HarvestInfo& other) const {
  if (getNodeId() != other.getNodeId()) {
    for (const NetIfInfo& j : other.interfaces_)
      for (std::size_t i = 0; i < interfaces_.size(); ++i)
        if (interfaces_[i].ipAddr == j.ipAddr) return 100 + static_cast<int>(i);
    return 0;
  }
  if (interfaces_.size() != other.interfaces_.size()) return -1;
  for (const NetIfInfo& j : other.interfaces_) {
    bool found = false;
    for (const NetIfInfo& i : interfaces_) found = found || i.ipAddr == j.ipAddr;
    if (!found) return -1;
  }
  return 1;
}

void HarvestInfo::doOperation(TAVACSessionV1* session, norq_rmf::RMErrorList* errors, void* data) {
  const char* fn = "HarvestInfo::doOperation";
  errors_ = errors;
  setActionErrorCode(0);
  const auto* p = static_cast<const HarvestInfoParms*>(data);
  ValueBlock b;
  kz_resource_handle_t* rh = b.handle(p->rh);
  char* name = b.text(p->domainName);
  try {
    if (p->op == HarvestInfoParms::kHarvest || p->op == HarvestInfoParms::kReharvest) {
      bool re = p->op == HarvestInfoParms::kReharvest;
      TAVACInvokeClassActionRequestV1 req("ZEQ.PeerDomain", "Harvest", nullptr, 0, 6u, KZ_UINT32, re ? 0x11u : 1u,
                                          KZ_CHAR_PTR, name, KZ_RSRC_HANDLE_PTR, rh, KZ_UINT32, re ? 0u : p->tsPort,
                                          KZ_UINT32, re ? 0u : p->gsPort, KZ_UINT32, re ? 0u : p->tavPort);
      session->submitRequest(&req, static_cast<TAVACCallbackBaseV1*>(this));
      raise_request_error(fn, req);
    } else if (p->op == HarvestInfoParms::kInitConfig) {
      norq_version_t v = cvtVersionToNumeric(p->version.c_str());
      unsigned count = v >= kVer2_3_4_0 ? 12 : v >= kVer2_3_3_0 ? 11 : 9;
      kz_structured_data_t* sd = b.sd(count);
      auto set = [&](unsigned i, kz_data_type_t t) -> kz_value_t& {
        sd->elements[i].type = t;
        return sd->elements[i].value;
      };
      set(0, KZ_CHAR_PTR).ptr_char = name;
      set(1, KZ_RSRC_HANDLE_PTR).ptr_rsrc_handle = rh;
      set(2, KZ_UINT32).val_uint32 = getNodeNumber();
      set(3, KZ_CHAR_PTR).ptr_char = b.text(p->version);
      set(4, KZ_UINT32).val_uint32 = p->mixedVersions;
      set(5, KZ_UINT32).val_uint32 = p->tsPort;
      set(6, KZ_UINT32).val_uint32 = p->gsPort;
      set(7, KZ_UINT32).val_uint32 = p->tavPort;
      set(8, KZ_BINARY_PTR).ptr_binary = binary_of(b, p->configData);
      if (count >= 11) {
        set(9, KZ_UINT32).val_uint32 = static_cast<std::uint32_t>(p->configData.size());
        set(10, KZ_UINT32).val_uint32 = p->forceReplace;
      }
      if (count >= 12) set(11, KZ_UINT32).val_uint32 = p->quorumType;
      TAVACInvokeClassActionRequestV1 req("ZEQ.PeerDomain", "InitConfig", nullptr, 0, sd);
      session->submitRequest(&req, static_cast<TAVACCallbackBaseV1*>(this));
      raise_request_error(fn, req);
    } else if (p->op == HarvestInfoParms::kRemoveConfig) {
      TAVACInvokeClassActionRequestV1 req("ZEQ.PeerDomain", "RemoveConfig", nullptr, 0, 2u, KZ_CHAR_PTR, name,
                                          KZ_RSRC_HANDLE_PTR, rh);
      session->submitRequest(&req, static_cast<TAVACCallbackBaseV1*>(this));
      raise_request_error(fn, req);
    }
    // A request the node answered with no response at all fails, with an
    // error under the node's name that names the action: left running the
    // target would never be collected, and done it would pass for a node
    // that took part (a creation would go on without it and answer success).
    if (getState() == TGT_RUNNING) {
      const char* action = p->op == HarvestInfoParms::kInitConfig     ? "InitConfig (no answer)"
                           : p->op == HarvestInfoParms::kRemoveConfig ? "RemoveConfig (no answer)"
                                                                      : "Harvest (no answer)";
      throw norq_rmf::RMOperError(fn, __LINE__, __FILE__, action, -1);
    }
  } catch (const std::exception& e) {
    record_target_failure(this, errors, e);
    return;
  }
}

int HarvestInfo::handleCallback(TAVACResponseBaseV1* response) {
  const char* fn = "HarvestInfo::handleCallback";
  auto* r = static_cast<TAVACClassActionResponseV1*>(response)->getClassAction();
  if (!r) return 0;
  std::string action = request_action_of(this);
  trace_info(2, "%s: %s answered %u", getName(), action.c_str(), r->mc_error.mc_errnum);
  try {
    if (action == "Harvest") {
      if (r->mc_error.mc_errnum != 0) {
        disable();
        harvested_ = false;
        setActionErrorCode(r->mc_error.mc_errnum);
        raise_response_error(fn, r->mc_error);
      }
      const kz_structured_data_t* sd = r->mc_count ? r->mc_data : nullptr;
      std::uint32_t type = 0;
      if (sd_u32(sd, 0, &type) && type == 2) {
        std::uint64_t id = 0;
        if (sd_u64(sd, 1, &id) && sd_is(sd, 2, KZ_RSRC_HANDLE_PTR)) {
          setNodeId(id);
          if (sd->elements[2].value.ptr_rsrc_handle) rh_ = *sd->elements[2].value.ptr_rsrc_handle;
          if (chkdbglevel(8)) debugf(8, "HarvestHostInfo NodeId=0x%llx", static_cast<unsigned long long>(id));
        }
        std::string v;
        version_ = sd_text(sd, 3, &v) ? v : "";
        // A host key is a few hundred bytes: anything past 64 KiB is no key.
        key_.clear();
        if (sd_is(sd, 4, KZ_BINARY_PTR) && sd->elements[4].value.ptr_binary &&
            sd->elements[4].value.ptr_binary->length > 0 && sd->elements[4].value.ptr_binary->length <= 65536)
          key_.assign(reinterpret_cast<const char*>(sd->elements[4].value.ptr_binary->data),
                      sd->elements[4].value.ptr_binary->length);
        std::uint32_t exists = 0;
        if (sd_u32(sd, 5, &exists)) domain_exist_ = exists != 0;
      } else if (type == 1 && sd && sd->count > 9 && interfaces_.size() >= kMaxHarvestedInterfaces) {
        trace_info(1, "%s: an interface record past %zu dropped", getName(), kMaxHarvestedInterfaces);
      } else if (type == 1 && sd && sd->count > 9) {
        NetIfInfo i;
        std::uint32_t variety = 0, flags = 0;
        std::uint64_t node = 0;
        bool ok = sd_text(sd, 1, &i.name) && sd_text(sd, 2, &i.ipAddr) && sd_text(sd, 3, &i.subnetMask) &&
                  sd_u64(sd, 4, &node) && sd_is(sd, 5, KZ_RSRC_HANDLE_PTR) && sd_u32(sd, 6, &variety) &&
                  sd_text(sd, 7, &i.dstAddr) && sd_text(sd, 8, &i.deviceName) && sd_u32(sd, 9, &flags);
        if (ok) {
          i.nodeId = node;
          i.variety = variety;
          if (sd->elements[5].value.ptr_rsrc_handle) i.rh = *sd->elements[5].value.ptr_rsrc_handle;
          std::uint32_t t = 0, net = 0;
          std::int32_t lid = -1;
          if (sd->count > 12 && sd_u32(sd, 10, &t) && sd_i32(sd, 11, &lid) && sd_u32(sd, 12, &net)) {
            i.adapterType = t;
            i.adapterLID = lid;
            i.adapterNetworkID = net;
          }
          if (isInterfaceVirtual(i.name.c_str())) flags = (flags & ~1u) | kHbNoAuto;
          addNetworkInterface(i, flags);
        }
      }
      harvested_ = true;
    } else if (action == "InitConfig") {
      if (r->mc_error.mc_errnum == 0) {
        seeded_ = true;
      } else {
        disable();
        seeded_ = false;
        setActionErrorCode(r->mc_error.mc_errnum);
        raise_response_error(fn, r->mc_error);
      }
    } else if (action == "RemoveConfig") {
      if (r->mc_error.mc_errnum == 0) seeded_ = false;
      else raise_response_error(fn, r->mc_error);
    }
    setState(TGT_DONE);
  } catch (const std::exception& e) {
    record_target_failure(this, errors_, e);
  }
  return 0;
}

// ---------------------------------------------------------------- HarvestKey

void HarvestKey::doOperation(TAVACSessionV1* session, norq_rmf::RMErrorList* errors, void*) {
  const char* fn = "HarvestKey::doOperation";
  errors_ = errors;
  setActionErrorCode(0);
  const char* names[] = {"PublicKeyBinary"};
  try {
    TAVACQueryPersistentResAttrsRequestV1 req("ZEQ.HostPublic", names, 1);
    session->submitRequest(&req, static_cast<TAVACCallbackBaseV1*>(this));
    raise_request_error(fn, req);
  } catch (const std::exception& e) {
    record_target_failure(this, errors, e);
    return;
  }
  // No resource of the class answered: done without a key, which leaves the
  // node out of the trusted host list (its harvest over an authenticated
  // session then fails with the reason). Left running, the target would
  // never be collected and the run would not end.
  if (getState() == TGT_RUNNING) setState(TGT_DONE);
}

int HarvestKey::handleCallback(TAVACResponseBaseV1* response) {
  auto* r = static_cast<TAVACQueryResourcesResponseV1*>(response)->getResourceQuery();
  if (!r) return 0;
  try {
    if (r->mc_error.mc_errnum != 0) {
      setActionErrorCode(r->mc_error.mc_errnum);
      raise_response_error("HarvestKey::handleCallback", r->mc_error);
    }
    // The node's answer: a key only when it is one (binary, of a key's size),
    // else none, as a key of no length is.
    if (r->mc_attr_count > 0 && r->mc_attrs && r->mc_attrs[0].mc_at_name &&
        std::strcmp(r->mc_attrs[0].mc_at_name, "PublicKeyBinary") == 0 && r->mc_attrs[0].mc_at_dtype == KZ_BINARY_PTR &&
        r->mc_attrs[0].mc_at_value.ptr_binary && r->mc_attrs[0].mc_at_value.ptr_binary->length > 0 &&
        r->mc_attrs[0].mc_at_value.ptr_binary->length <= 65536)
      key_.assign(reinterpret_cast<const char*>(r->mc_attrs[0].mc_at_value.ptr_binary->data),
                  r->mc_attrs[0].mc_at_value.ptr_binary->length);
    setState(TGT_DONE);
  } catch (const std::exception& e) {
    record_target_failure(this, errors_, e);
  }
  return 0;
}

}  // namespace dmg
