// A node resource's start and stop as the domain's life carries them out: a
// start asks that node's domain manager to come online (remote StartNode,
// with this node's configuration version and addresses), a stop goes
// through the daemon group to the node it names.
#include "domainmgrd/peernode/node_ops.h"

#include "domainmgrd/change/config_info.h"
#include "domainmgrd/change/domain.h"
#include "domainmgrd/change/domain_change.h"
#include "domainmgrd/groupmsg/group_msg_codec.h"
#include "domainmgrd/groupmsg/group_msg_format.h"
#include "domainmgrd/groups/dmg_provider.h"
#include "domainmgrd/groups/group_services.h"
#include "domainmgrd/messages/dmg_errlog.h"
#include "domainmgrd/messages/dmg_messages.h"
#include "domainmgrd/peernode/peer_node.h"
#include "domainmgrd/peernode/quorum.h"
#include "domainmgrd/records/netif_records.h"
#include "domainmgrd/records/value_block.h"
#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf2v/rm_rmcp.h"

namespace dmg {

namespace {

// Passed to bldIpAddrList in startNode. The argument block is sized from the list that comes back,
// not from this number.
constexpr unsigned kStartNodeAddresses = 11;

}  // namespace

// Five fixed elements come first, then one per address; element 4 carries the address count, so
// two addresses give seven elements with the addresses at 5 and 6. The array and what it points to
// belong to `b`, so `b` has to outlive the requests that carry the result.
kz_structured_data_t* startNodeArguments(ValueBlock& b, const char* domainName, const kz_resource_handle_t& domain,
                                         std::uint64_t version, const std::vector<std::string>& addrs) {
  kz_structured_data_t* arg = b.sd(5 + static_cast<unsigned>(addrs.size()));
  arg->elements[0].type = KZ_CHAR_PTR;
  arg->elements[0].value.ptr_char = b.text(domainName);
  arg->elements[1].type = KZ_RSRC_HANDLE_PTR;
  arg->elements[1].value.ptr_rsrc_handle = b.handle(domain);
  arg->elements[2].type = KZ_UINT64;
  arg->elements[2].value.val_uint64 = version;
  arg->elements[3].type = KZ_UINT32;
  arg->elements[3].value.val_uint32 = 0;
  arg->elements[4].type = KZ_UINT32;
  arg->elements[4].value.val_uint32 = static_cast<std::uint32_t>(addrs.size());
  for (std::size_t i = 0; i < addrs.size(); ++i) {
    arg->elements[5 + i].type = KZ_CHAR_PTR;
    arg->elements[5 + i].value.ptr_char = b.text(addrs[i]);
  }
  return arg;
}

// Failures of the preparation and of the remote operation both end up in `err`, so the response is
// completed at one place, once. The interface list serves twice: this node's own addresses go into
// the arguments, the target's tell the operation where to connect.
void startNode(PeerNodeRcp* n, norq_rmf2v::RMSimpleResponse* rsp) {
  const char* fn = "PeerNodeRcp::online";
  cu_error_t* err = nullptr;
  Domain* d = pCurrentDomain.load();
  try {
    if (!d) throw norq_rmf::RMOperError(fn, __LINE__, __FILE__, "pCurrentDomain", 0);
    std::uint64_t version = 0;
    std::vector<NetIfInfo> ifs;
    getConfigInfo(d, &version, &ifs);
    std::uint64_t local = n->getRmcp()->getNodeId();
    std::vector<std::string> addrs = bldIpAddrList(ifs, local, kStartNodeAddresses);
    if (addrs.empty()) throw norq_rmf::RMOperError(fn, __LINE__, __FILE__, "Cannot find a defined target node IP address", 0);
    ValueBlock b;
    kz_structured_data_t* arg = startNodeArguments(b, d->getName(), *d->getResourceHandle(), version, addrs);
    TAVTargetVector targets(1);
    StartNodeOp* op = nullptr;
    // The operation is created at the first interface of the target, so a node with three
    // interfaces gets one operation with three addresses, and a null `op` after the loop means the
    // configuration has no interface for it.
    for (const NetIfInfo& i : ifs) {
      if (i.nodeId != n->getNodeId()) continue;
      if (!op) {
        op = new StartNodeOp(n->getNodeName().c_str(), n->getNodeId(), d, false);
        targets.addTarget(op);
      }
      op->addIpAddr(i.ipAddr.c_str(), mapIpAddrType(i));
    }
    if (!op) throw norq_rmf::RMOperError(fn, __LINE__, __FILE__, "Cannot find target node IP address", 0);
    targets.doParallelOperation(arg, "StartNodeOp");
    // A failure on the remote side does not arrive as an exception: the operation records it on
    // its target. Without this count a failed start would be answered as a success.
    if (targets.getNumErrors() > 0) {
      const char* locale = nullptr;
      rsp->GetClientLocale(RM_LOCALE_CATEGORY, 5, &locale);
      err = targets.getCompositeError(nullptr, 13, nullptr, locale);
    }
  } catch (const std::exception& e) {
    err = mappedError(e);
  }
  // Done after a failed start as well as after a good one, and before the requester gets its
  // answer. `d` is null when the first check threw.
  if (d) d->invalidateNodeNameMap();
  rsp->SimpleResponse(err);
  cu_rel_error_1(err);
}

// A success here means that the daemon group took the proposal, not that the node has stopped: its
// OpState follows later from the membership. Without a provider rc becomes -1 and takes the same
// error path as a refused proposal.
void stopNode(PeerNodeRcp* n, norq_rmf2v::RMSimpleResponse* rsp, bool force) {
  cu_error_t* err = nullptr;
  try {
    // The text names the node to stop by its number and name. The number is
    // the target's, not this node's: every receiver stops itself when the
    // number is its own, so the requesting node's number would take the
    // node that asked offline in place of the one named.
    std::string text = encode_stop_request_message(n->getNodeNumber(), n->getNodeName().c_str());
    DomainMgrProvider* p = group_services().provider.load();
    int rc = p ? p->send_message_proposal(force ? StopNodeRequest_Force : StopNodeRequest, static_cast<int>(text.size()),
                                          reinterpret_cast<const unsigned char*>(text.data()), 0)
               : -1;
    if (rc != 0) throw norq_rmf::RMOperError("PeerNodeRcp::offline", __LINE__, __FILE__, "send_message", rc);
  } catch (const std::exception& e) {
    err = mappedError(e);
  }
  rsp->SimpleResponse(err);
  cu_rel_error_1(err);
}



// Runs the start as a short dialogue. A node that has the configuration answers the first
// StartNode with 0, 1 or 3 and is done. One that answers 4 gets InitConfig in the next round and
// then StartNode again. With upd_config_ set, RemoveConfig and InitConfig go out before the first
// StartNode. Exceptions end here and are recorded on the target.
void StartNodeOp::doOperation(TAVACSessionV1* session, norq_rmf::RMErrorList* errors, void* data) {
  const char* fn = "StartNodeOp::doOperation";
  trace_info(1, "%s entry: node %s 0x%016llx", fn, getName(), static_cast<unsigned long long>(getNodeId()));
  struct Exit {
    const char* fn;
    ~Exit() { trace_info(1, "%s exit", fn); }
  } exit{fn};
  // handleCallback has no error list among its parameters, so it takes the one kept here. This
  // must be set before the first submitRequest.
  errors_ = errors;
  setActionErrorCode(0);
  // `remove` is not set again later, so a node that answers 4 to a plain start gets InitConfig
  // without a RemoveConfig before it.
  bool sent = false, remove = upd_config_, update = upd_config_;
  ValueBlock b;
  try {
    TAVACInvokeClassActionRequestV1 start("ZEQ.PeerDomain", "StartNode", nullptr, 0,
                                          static_cast<kz_structured_data_t*>(data));
    // Each round sends at most one RemoveConfig and one InitConfig.
    for (int round = 0; round < 3; ++round) {
      if (remove) {
        TAVACInvokeClassActionRequestV1 req("ZEQ.PeerDomain", "RemoveConfig", nullptr, 0, 2u, KZ_CHAR_PTR,
                                            b.text(domain_->getName()), KZ_RSRC_HANDLE_PTR,
                                            b.handle(*domain_->getResourceHandle()));
        session->submitRequest(&req, static_cast<TAVACCallbackBaseV1*>(this));
        raise_request_error(fn, req);
        remove = false;
      }
      if (update && !sent) {
        unsigned char* buf = nullptr;
        unsigned len = 0;
        // The versioned update is held just while the configuration and the node's number are read
        // and is given back before the remote call. Both ways out have to free the buffer and
        // release the update, hence the catch that rethrows.
        norq_rmf2v::RMVerUpd* vu = domain_->obtainVerUpd();
        int number = -1;
        try {
          vu->bldChanges(nullptr, 0, &buf, &len);
          number = domain_->getNodeNumber(getNodeId(), 1);
        } catch (...) {
          std::free(buf);
          domain_->releaseVerUpd();
          throw;
        }
        domain_->releaseVerUpd();
        std::vector<unsigned char> cs(buf, buf + len);
        std::free(buf);
        // Checked after the release, so this throw has nothing left to give back; a negative
        // number must not reach the unsigned cast below.
        if (number < 0) DMGException(fn, __LINE__, __FILE__, 6, 73);
        TAVACInvokeClassActionRequestV1 req(
            "ZEQ.PeerDomain", "InitConfig", nullptr, 0, 9u, KZ_CHAR_PTR, b.text(domain_->getName()),
            KZ_RSRC_HANDLE_PTR, b.handle(*domain_->getResourceHandle()), KZ_UINT32, static_cast<unsigned>(number),
            KZ_CHAR_PTR, b.text(domain_->getNORQActiveVersion()), KZ_UINT32, domain_->getMixedVersions(), KZ_UINT32,
            domain_->getTSPort(), KZ_UINT32, domain_->getGSPort(), KZ_UINT32, domain_->getTAVPort(), KZ_BINARY_PTR,
            b.binary(cs.data(), cs.size()));
        session->submitRequest(&req, static_cast<TAVACCallbackBaseV1*>(this));
        raise_request_error(fn, req);
        update = false;
        // Stays true for the later rounds: a second answer of 4, after the configuration was
        // placed, is an error instead of another InitConfig.
        sent = true;
      }
      session->submitRequest(&start, static_cast<TAVACCallbackBaseV1*>(this));
      raise_request_error(fn, start);
      // The callback records its failure on the target and returns normally. result_ would then
      // still be 0, or the value of the round before, and 0 would count as a finished start.
      if (getState() == TGT_FAILING) return;
      switch (result_) {
        case 0:
        case 1:
        case 3: setState(TGT_DONE); return;
        // There is no break: DMGException is relied on to throw, otherwise control would run on
        // into case 4.
        case 2: DMGException(fn, __LINE__, __FILE__, 13, 50);
        case 4:
          if (sent) DMGException(fn, __LINE__, __FILE__, 6, 23);
          // An answer that carries another node's id means the address led to a different node, so
          // the configuration is not placed there. An id of 0 means that none was told.
          if (result_node_ != 0 && result_node_ != getNodeId())
            DMGException(fn, __LINE__, __FILE__, 13, 120, static_cast<unsigned long long>(result_node_),
                         static_cast<unsigned long long>(getNodeId()));
          update = true;
          continue;
        default:
          throw norq_rmf::RMOperError(fn, __LINE__, __FILE__, "StartNode result", static_cast<int>(result_));
      }
    }
    throw norq_rmf::RMOperError(fn, __LINE__, __FILE__, "StartNode rounds", 3);
  } catch (const std::exception& e) {
    record_target_failure(this, errors, e);
  }
}

// One object is the callback of three different requests, so the answer is told apart by the name
// of the action. Exceptions are caught here and put on the target, where doOperation finds them
// through getState.
int StartNodeOp::handleCallback(TAVACResponseBaseV1* response) {
  auto* r = static_cast<TAVACClassActionResponseV1*>(response)->getClassAction();
  if (!r) return 0;
  std::string action = request_action_of(this);
  trace_info(2, "StartNodeOp::handleCallback: %s answered 0x%x", action.c_str(),
             static_cast<unsigned>(r->mc_error.mc_errnum));
  try {
    if (action == "InitConfig") {
      if (r->mc_error.mc_errnum != 0) {
        setActionErrorCode(r->mc_error.mc_errnum);
        raise_response_error("StartNodeOp::handleCallback", r->mc_error);
      }
    } else if (action == "RemoveConfig") {
      // Error 6 is accepted for RemoveConfig, so InitConfig still follows; any other error fails
      // the target.
      if (r->mc_error.mc_errnum != 0 && r->mc_error.mc_errnum != 6) {
        setActionErrorCode(r->mc_error.mc_errnum);
        raise_response_error("StartNodeOp::handleCallback", r->mc_error);
      }
    } else {
      if (r->mc_error.mc_errnum != 0) {
        setActionErrorCode(r->mc_error.mc_errnum);
        raise_response_error("StartNodeOp::handleCallback", r->mc_error);
      }
      const kz_structured_data_t* sd = r->mc_count ? r->mc_data : nullptr;
      std::uint32_t code = 0;
      if (sd_u32(sd, 0, &code)) {
        result_ = code;
        std::uint64_t id = 0;
        // The id is optional. Without it result_node_ keeps its value, 0 at first, which skips the
        // comparison of ids in doOperation.
        if (sd_u64(sd, 1, &id)) result_node_ = id;
      }
    }
  } catch (const std::exception& e) {
    record_target_failure(this, errors_, e);
  }
  return 0;
}

}  // namespace dmg
