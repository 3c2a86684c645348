/*
 * Decides who may change a resource by comparing the caller's uid with the one stored in the
 * resource's row. Root is accepted before any identity or table look-up. For other callers, a
 * missing identity, a missing row or a failed read ends as kNoOwner in the ownership check, which
 * then refuses.
 */
#include "rmcommon/owner/resource_owner.h"

#include "platform/norq_rmf/rm_tree.h"
#include "platform/norq_rmf2v/rm_rmcp.h"
#include "proto/rm_stream/client_identity.h"

namespace rmcommon {

namespace {

// The caller's uid when the kernel gave it on this node, else kNoOwner.
std::uint32_t local_uid(const norq_rmf2v::RMResponse* rsp) {
  const rmp::ClientIdentity* id = rsp ? rsp->GetClientIdentity() : nullptr;
  // A uid counts only with the kernel flag set and the peer flag clear; either condition alone is
  // not enough.
  if (!id || !(id->flags & rmp::kIdentityKernelCreds) || (id->flags & rmp::kIdentityFromPeer)) return kNoOwner;
  return id->uid;
}

}  // namespace

std::uint32_t owner_of_caller(const norq_rmf2v::RMResponse* rsp) {
  if (rsp && rsp->ClientIsRoot()) return 0;
  return local_uid(rsp);
}

bool caller_owns(const norq_rmf2v::RMResponse* rsp, std::uint32_t owner) {
  if (rsp && rsp->ClientIsRoot()) return true;
  std::uint32_t uid = local_uid(rsp);
  // Both kNoOwner tests matter: without them an unidentified caller would equal a row without an
  // owner, as both hold 0xFFFFFFFF.
  return owner != kNoOwner && uid != kNoOwner && uid == owner;
}

void add_owner_column(norq_rmf2v::RMRccp* rccp) {
  norq_rmf::RMTable* t = rccp->getResourceTable();
  if (!t || !rccp->getRmcp() || !rccp->getRmcp()->getTree()) return;
  sr_column_struct_t c{};
  c.name = const_cast<char*>(kOwnerColumn);
  c.data_type = KZ_UINT32;
  c.qualifier = SR_STANDARD;
  // A default of 0 would name root as the owner; kNoOwner records that nobody is known.
  c.default_value.val_uint32 = kNoOwner;
  rccp->getRmcp()->getTree()->addMissingColumns(t, &c, 1);
}

std::uint32_t read_owner(norq_rmf::RMTable* t, const kz_resource_handle_t& handle) {
  if (!t) return kNoOwner;
  kz_value_t v{};
  kz_value_t* p = &v;
  const char* name = kOwnerColumn;
  kz_value_t key{};
  key.ptr_rsrc_handle = const_cast<kz_resource_handle_t*>(&handle);
  if (!t->getFieldsByKey(key, KZ_RSRC_HANDLE_PTR, &name, &p, 1)) return kNoOwner;
  return v.val_uint32;
}

std::uint32_t owner_in(norq_rmf2v::RMRccp* rccp, const kz_resource_handle_t& handle) {
  try {
    // read_owner may throw on a registry failure; here that becomes kNoOwner, so only root passes
    // the check.
    return rccp ? read_owner(rccp->getResourceTable(), handle) : kNoOwner;
  } catch (const std::exception&) {
    return kNoOwner;
  }
}

std::uint32_t owner_of(norq_rmf2v::RMRcp* rcp) {
  return rcp ? owner_in(rcp->getRccp(), *rcp->getResourceHandle()) : kNoOwner;
}

bool caller_owns(const norq_rmf2v::RMResponse* rsp, norq_rmf2v::RMRcp* rcp) {
  // Answered before owner_of, so root needs no table read and passes even when the row is
  // unreadable.
  if (rsp && rsp->ClientIsRoot()) return true;
  return caller_owns(rsp, owner_of(rcp));
}

}  // namespace rmcommon
