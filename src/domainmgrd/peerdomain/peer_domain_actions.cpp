// The class actions of "ZEQ.PeerDomain": the dispatcher and the small actions
// (the domain's state for a merging peer, the quorum tie and the quorum state
// set from outside). Actions that change the operational quorum are accepted
// only from the root user on this node or on a node of the domain (the
// monitoring daemon names the client's node by its id).
#include <cstring>

#include "domainmgrd/peerdomain/peer_domain_defs.h"
#include "domainmgrd/peerdomain/peer_domain_rccp.h"
#include "domainmgrd/messages/dmg_messages.h"
#include "domainmgrd/remote/connectivity.h"
#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf2v/rm_rmcp.h"

namespace dmg {

namespace {

void refuse(norq_rmf2v::RMActionResponse* rsp, int actionId, cu_error_t* err) {
  rsp->ActionErrorResponse(actionId, err);
  cu_rel_error_1(err);
}

bool uint32_arg(const kz_structured_data_t* in, unsigned i, std::uint32_t* v) {
  if (!in || in->count <= i || in->elements[i].type != KZ_UINT32) return false;
  *v = in->elements[i].value.val_uint32;
  return true;
}

}  // namespace

bool PeerDomainRccp::callerAuthorized(norq_rmf2v::RMActionResponse* rsp) { return rsp->ClientIsRoot(); }

void PeerDomainRccp::invokeClassAction(norq_rmf2v::RMActionResponse* rsp, int actionId, kz_structured_data_t* input) {
  const char* fn = "PeerDomainRccp::invokeClassAction";
  switch (actionId) {
    case kActGetDomainState:
      getDomainStateAction(actionId, input, rsp);
      break;
    case kActResolveOpQuorumTie:
    case kActSetQuorumState: {
      std::uint32_t v = 0;
      bool tie = actionId == kActResolveOpQuorumTie;
      if (!uint32_arg(input, 0, &v) || v > (tie ? 1u : 2u)) {
        refuse(rsp, actionId, pkg_error(4, kMsgTieOwnership, fn));
        break;
      }
      if (!callerAuthorized(rsp)) {
        refuse(rsp, actionId, pkg_error(13, kMsgNotAuthorized, fn));
        break;
      }
      PeerDomainRcp* d = pCurrentDomain.load();
      if (!d) {
        refuse(rsp, actionId, pkg_error(6, kMsgNotOnline, fn));
        break;
      }
      norq_version_t need = tie ? kVer2_3_0_10 : kVer2_3_4_0;
      if (d->getNORQActiveVersionNum() < need) {
        refuse(rsp, actionId,
               pkg_error(32, kMsgVersionTooLow, fn, tie ? "2.3.0.10" : "2.3.4.0", d->getNORQActiveVersion().c_str()));
        break;
      }
      // The quorum type and tie-breaker checks need the node class, which
      // exists only while the domain's classes are loaded.
      refuse(rsp, actionId, pkg_error(tie ? 44 : 39, tie ? kMsgBadQuorumType : kMsgNoSetQuorumState, fn, "VELDT"));
      break;
    }
    case kActTestNetConnectivity: {
      // Pings go out from this node on another node's behalf: root only,
      // and a bounded number of addresses.
      if (!callerAuthorized(rsp)) {
        refuse(rsp, actionId, pkg_error(13, kMsgNotAuthorized, fn));
        break;
      }
      std::size_t addrs = 0;
      bool shape = input && input->count >= 2;
      for (std::uint32_t i = 0; shape && i < input->count; ++i) {
        const kz_sd_element_t& e = input->elements[i];
        if (e.type != KZ_CHAR_PTR_ARRAY || !e.value.ptr_array) shape = false;
        else addrs += e.value.ptr_array->count;
      }
      if (!shape || addrs > 1024) {
        refuse(rsp, actionId, pkg_error(0x1000f, kMsgBadActionInput, fn));
        break;
      }
      std::vector<unsigned char> out(KZ_SD_SIZE(1), 0);
      auto* sd = reinterpret_cast<kz_structured_data_t*>(out.data());
      sd->count = 1;
      sd->elements[0].type = KZ_UINT32;
      try {
        sd->elements[0].value.val_uint32 = static_cast<std::uint32_t>(doCGPingTest(input));
      } catch (const std::exception& e) {
        cu_error_t* err = norq_rmf::RMMapExceptionToError(e);
        refuse(rsp, actionId, err);
        break;
      }
      rsp->ActionResponse(actionId, sd);
      break;
    }
    case kActInformConfigDeltas:
    default:
      refuse(rsp, actionId, norq_rmf::RMPkgCommonError(RM_CERR_NO_ACTION, fn));
      break;
  }
  rsp->ResponseComplete();
}

void PeerDomainRccp::getDomainStateAction(int actionId, kz_structured_data_t*, norq_rmf2v::RMActionResponse* rsp) {
  PeerDomainRcp* d = pCurrentDomain.load();
  std::uint32_t op = d ? static_cast<std::uint32_t>(d->getOpState()) : 2;
  bool full = d && (op == 1 || op == 4 || op == 5);
  unsigned n = full ? 9 : 2;
  std::vector<unsigned char> block(KZ_SD_SIZE(9), 0);
  auto* sd = reinterpret_cast<kz_structured_data_t*>(block.data());
  sd->count = n;
  sd->elements[0].type = KZ_UINT32;
  sd->elements[0].value.val_uint32 = 0;
  sd->elements[1].type = KZ_UINT32;
  sd->elements[1].value.val_uint32 = op;
  if (full) {
    sd->elements[2].type = KZ_RSRC_HANDLE_PTR;
    sd->elements[2].value.ptr_rsrc_handle = const_cast<kz_resource_handle_t*>(d->getResourceHandle());
    unsigned long long version = 0;
    try {
      version = d->getConfigVersion();
    } catch (...) {
    }
    sd->elements[3].type = KZ_UINT64;
    sd->elements[3].value.val_uint64 = version;
    sd->elements[4].type = KZ_UINT32;
    sd->elements[4].value.val_uint32 = d->getOpQuorumState();
    unsigned count = 0, crit = 0, min = 0;
    scanOnlineNodes(&count, &crit, &min);
    const unsigned v[3] = {count, crit, min};
    for (int i : {5, 6, 7}) {
      sd->elements[i].type = KZ_UINT32;
      sd->elements[i].value.val_uint32 = v[i - 5];
    }
    sd->elements[8].type = KZ_UINT64;
    sd->elements[8].value.val_uint64 = getRmcp()->getNodeId();
  }
  rsp->ActionResponse(actionId, sd);
}

}  // namespace dmg
