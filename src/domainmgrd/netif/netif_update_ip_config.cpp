// UpdateIPConfig: its records on the wire, who may send them, and the
// action that applies them to the domain.
#include "domainmgrd/netif/network_interface.h"

#include <cstring>
#include <exception>

#include "domainmgrd/change/caller_identity.h"
#include "domainmgrd/change/domain.h"
#include "domainmgrd/change/domain_change.h"
#include "domainmgrd/messages/dmg_errlog.h"
#include "domainmgrd/messages/dmg_messages.h"
#include "domainmgrd/records/domain_tables.h"
#include "domainmgrd/records/netif_records.h"
#include "domainmgrd/records/value_block.h"
#include "platform/norq_rmf/rm_errors.h"

namespace dmg {

namespace {

const char* kActionFn = "NetworkInterfaceRccp::updateIPConfigAction";


// Stored interfaces are matched to incoming records by this test alone: two handles are equal only
// when all their bytes are.
bool same_handle(const kz_resource_handle_t& a, const kz_resource_handle_t& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Elements per record. The long form has the same first 12 and adds the three adapter values at
// offsets 12 to 14.
constexpr unsigned kShortRecord = 12, kLongRecord = 15;

}  // namespace

// Records are gathered in a local list that reaches `out` only after the last one has passed. A
// false return therefore leaves `out` empty, never half filled.
bool parseUpdateIPConfig(const kz_structured_data_t* in, std::vector<NetIfInfo>* out) {
  out->clear();
  if (!in || in->count < 1) return false;
  unsigned n = in->count - 1;
  unsigned size = 0;
  // A length that is a multiple of 60 fits both forms: 60 elements are five short records or four
  // long ones. Zero fits both as well and is a valid input with no records.
  if (n % kShortRecord == 0 && n % kLongRecord == 0) {
    if (n == 0) return true;
    // In the short form elements 13 to 15 open the second record (text, unsigned, handle pointer).
    // In the long form they close the first one (unsigned, signed, unsigned). The two patterns
    // differ at each of the three places, so one match is enough to tell the long form.
    size = sd_is(in, 13, KZ_UINT32) || sd_is(in, 14, KZ_INT32) || sd_is(in, 15, KZ_UINT32) ? kLongRecord : kShortRecord;
  } else if (n % kShortRecord == 0) {
    size = kShortRecord;
  } else if (n % kLongRecord == 0) {
    size = kLongRecord;
  } else {
    return false;
  }
  std::vector<NetIfInfo> list;
  // With 25 elements in the short form, records start at 1 and 13; at 25 the test 25 + 12 <= 25
  // fails and the loop ends.
  for (unsigned at = 1; at + size <= in->count; at += size) {
    NetIfInfo r;
    std::uint64_t node = 0;
    // One element of the wrong type refuses the whole input. The handle is only checked for its
    // type here; its pointer is tested for null below, before it is followed.
    if (!sd_text(in, at, &r.name) || !sd_u32(in, at + 1, &r.flags) || !sd_is(in, at + 2, KZ_RSRC_HANDLE_PTR) ||
        !sd_u64(in, at + 3, &node) || !sd_u32(in, at + 4, &r.variety) || !sd_text(in, at + 5, &r.ipAddr) ||
        !sd_text(in, at + 6, &r.subnetMask) || !sd_text(in, at + 7, &r.subnetId) || !sd_text(in, at + 8, &r.dstAddr) ||
        !sd_text(in, at + 9, &r.deviceName) || !sd_text(in, at + 10, &r.commGroup) ||
        !sd_u32(in, at + 11, &r.heartbeatActive))
      return false;
    if (size == kLongRecord && (!sd_u32(in, at + 12, &r.adapterType) || !sd_i32(in, at + 13, &r.adapterLID) ||
                                !sd_u32(in, at + 14, &r.adapterNetworkID)))
      return false;
    // The records come from another node: its own harvest marks each one an
    // addition, a deletion or a change, nothing else. A mark of two kinds
    // (5 writes an addition under a handle the sender chose) or the mark that
    // keeps a requested group (8) would let a node place its interfaces in
    // groups of its choosing, which the topology computation gives: refused
    // with the input error, as a malformed record is.
    if (r.flags != kMarkAdd && r.flags != kMarkDelete && r.flags != kMarkChange) return false;
    // A null handle pointer from a peer would be read by the leader.
    const kz_resource_handle_t* h = in->elements[at + 2].value.ptr_rsrc_handle;
    if (!h) return false;
    // The handle is copied, so the record does not point into the input.
    r.rh = *h;
    r.nodeId = node;
    // Each record goes to the front, so the list comes out in the reverse of the wire order: A, B,
    // C is returned as C, B, A.
    list.insert(list.begin(), std::move(r));
  }
  *out = std::move(list);
  return true;
}

// The inverse of parseUpdateIPConfig, element for element; a change of layout has to be made in
// both. The structure, texts and handles are taken from `b`, so the caller keeps `b` for as long
// as it uses the result.
kz_structured_data_t* buildUpdateIPConfig(const std::vector<NetIfInfo>& records, bool longForm, ValueBlock* b) {
  unsigned size = longForm ? kLongRecord : kShortRecord;
  // One element for the request code, then the records: two long records need 1 + 15 * 2 = 31
  // elements.
  kz_structured_data_t* sd = b->sd(1 + size * static_cast<unsigned>(records.size()));
  auto put = [&](unsigned i, kz_data_type_t t, kz_value_t v) {
    sd->elements[i].type = t;
    sd->elements[i].value = v;
  };
  auto u32 = [](std::uint32_t x) {
    kz_value_t v{};
    v.val_uint32 = x;
    return v;
  };
  auto txt = [&](const std::string& s) {
    kz_value_t v{};
    v.ptr_char = b->text(s);
    return v;
  };
  put(0, KZ_UINT32, u32(0));
  unsigned at = 1;
  for (const NetIfInfo& r : records) {
    kz_value_t h{}, node{}, lid{};
    h.ptr_rsrc_handle = b->handle(r.rh);
    node.val_uint64 = r.nodeId;
    put(at, KZ_CHAR_PTR, txt(r.name));
    // Only the three low mark bits travel. Flags of 9 are sent as 1, because the parser accepts
    // nothing but a single plain mark.
    put(at + 1, KZ_UINT32, u32(r.flags & 7u));
    put(at + 2, KZ_RSRC_HANDLE_PTR, h);
    put(at + 3, KZ_UINT64, node);
    put(at + 4, KZ_UINT32, u32(r.variety));
    put(at + 5, KZ_CHAR_PTR, txt(r.ipAddr));
    put(at + 6, KZ_CHAR_PTR, txt(r.subnetMask));
    put(at + 7, KZ_CHAR_PTR, txt(r.subnetId));
    put(at + 8, KZ_CHAR_PTR, txt(r.dstAddr));
    put(at + 9, KZ_CHAR_PTR, txt(r.deviceName));
    put(at + 10, KZ_CHAR_PTR, txt(r.commGroup));
    put(at + 11, KZ_UINT32, u32(r.heartbeatActive));
    if (longForm) {
      lid.val_int32 = r.adapterLID;
      put(at + 12, KZ_UINT32, u32(r.adapterType));
      put(at + 13, KZ_INT32, lid);
      put(at + 14, KZ_UINT32, u32(r.adapterNetworkID));
    }
    at += size;
  }
  return sd;
}

bool updateIPConfigAllowed(const std::vector<NetIfInfo>& records, std::uint64_t caller,
                           const std::vector<NetIfInfo>& stored) {
  // Zero stands for a caller that could not be tied to a node, so it is refused before any record
  // is looked at.
  if (caller == 0) return false;
  for (const NetIfInfo& r : records) {
    if (r.nodeId != caller) return false;
    const NetIfInfo* s = nullptr;
    for (const NetIfInfo& x : stored)
      if (same_handle(x.rh, r.rh)) s = &x;
    // This holds for additions too: a record may not reuse the handle of an interface stored for
    // another node.
    if (s && s->nodeId != caller) return false;
    if ((r.flags & 7u) != kMarkAdd && !s) return false;
  }
  return true;
}

void NetworkInterfaceRccp::invokeClassAction(norq_rmf2v::RMActionResponse* rsp, int actionId,
                                             kz_structured_data_t* input) {
  trace_point(0x1b5);
  struct Exit {
    ~Exit() { trace_point(0x1b6); }
  } exit;
  if (actionId != 0) {
    HeldError r{norq_rmf::RMPkgCommonError(RM_CERR_NO_ACTION, kActionFn)};
    rsp->ActionErrorResponse(actionId, r.e);
    return rsp->ResponseComplete();
  }
  trace_point(0x1b7);
  struct ActionExit {
    ~ActionExit() { trace_point(0x1b8); }
  } actionExit;
  // Declared outside the try block, so it lives until the function returns, after the response is
  // completed.
  DomainChangeLocks locks;
  cu_error_t* err = domainChangeChecks(kActionFn);
  std::vector<NetIfInfo> records;
  if (!err && !parseUpdateIPConfig(input, &records)) err = pkg_error(4, kMsgBadActionInput, kActionFn);
  if (!err && !records.empty()) try {
      Domain* d = pCurrentDomain.load();
      norq_rmf2v::RMVerUpd* vu = locks.lockUpdate(d);
      // A node reports its own interfaces only: the records' node ids and
      // handles are checked against who the caller is.
      const rmp::ClientIdentity* who = rsp->GetClientIdentity();
      // The stored interfaces and the node list are read after lockUpdate, from the tree of the
      // same update, so the check is made against the state that the change starts from.
      std::vector<NetIfInfo> stored = readNetIfInfo(vu->getTree());
      std::uint64_t caller = who ? identityNodeId(*who, getRmcp()->getNodeId(), getNodeList(vu->getTree()), stored) : 0;
      if (!updateIPConfigAllowed(records, caller, stored)) {
        trace_error("UpdateIPConfig refused to a caller acting for 0x%016llx (identity \"%s\" flags 0x%x uid %u)",
                    static_cast<unsigned long long>(caller), who ? who->network.c_str() : "",
                    who ? static_cast<unsigned>(who->flags) : 0u, who ? who->uid : 0u);
        DMGException(kActionFn, __LINE__, __FILE__, 13, kMsgNotAuthorized);
      }
      trace_info(1, "UpdateIPConfig: %zu interface records of node 0x%016llx", records.size(),
                 static_cast<unsigned long long>(caller));
      // The records are moved away here, which is why the trace above counts them first.
      regenerateDomainTopology(vu, d, getRmcp(), std::move(records), {}, false, false);
      proposeDomainChange(kActionFn, true);
    } catch (const std::exception& e) {
      err = mappedError(e);
    }
  if (err) {
    DMGMapError(-1, &err);
    // The error is held only after DMGMapError, which gets the address of `err` and so may put
    // another error in its place.
    HeldError r{err};
    rsp->ActionErrorResponse(actionId, err);
  }
  rsp->ResponseComplete();
}

}  // namespace dmg
