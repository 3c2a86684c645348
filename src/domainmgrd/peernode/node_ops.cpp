// A node resource's start and stop as the domain's life carries them out: a
// start asks that node's domain manager to come online (remote StartNode,
// with this node's configuration version and addresses), a stop goes
// through the daemon group to the node it names.
#include "domainmgrd/peernode/node_ops.h"

#include "domainmgrd/change/domain.h"
#include "domainmgrd/groupmsg/group_msg_codec.h"
#include "domainmgrd/groupmsg/group_msg_format.h"
#include "domainmgrd/groups/dmg_provider.h"
#include "domainmgrd/groups/group_services.h"
#include "domainmgrd/messages/dmg_errlog.h"
#include "domainmgrd/messages/dmg_messages.h"
#include "domainmgrd/peerdomain/config_info.h"
#include "domainmgrd/peerdomain/peer_domain_rccp.h"
#include "domainmgrd/peerdomain/remote_ops.h"
#include "domainmgrd/peernode/peer_node.h"
#include "domainmgrd/peernode/quorum.h"
#include "domainmgrd/records/value_block.h"
#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf2v/rm_rmcp.h"

namespace dmg {

namespace {

constexpr unsigned kStartNodeAddresses = 11;

void start_node(PeerNodeRcp* n, norq_rmf2v::RMSimpleResponse* rsp) {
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
    kz_structured_data_t* arg = b.sd(5 + static_cast<unsigned>(addrs.size()));
    arg->elements[0].type = KZ_CHAR_PTR;
    arg->elements[0].value.ptr_char = b.text(d->getName());
    arg->elements[1].type = KZ_RSRC_HANDLE_PTR;
    arg->elements[1].value.ptr_rsrc_handle = b.handle(*d->getResourceHandle());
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
    TAVTargetVector targets(1);
    StartNodeOp* op = nullptr;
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
    if (targets.getNumErrors() > 0) {
      const char* locale = nullptr;
      rsp->GetClientLocale(RM_LOCALE_CATEGORY, 5, &locale);
      err = targets.getCompositeError(nullptr, 13, nullptr, locale);
    }
  } catch (const std::exception& e) {
    err = norq_rmf::RMMapExceptionToError(e);
    DMGMapError(-1, &err);
  }
  if (d) d->invalidateNodeNameMap();
  rsp->SimpleResponse(err);
  cu_rel_error_1(err);
}

void stop_node(PeerNodeRcp* n, norq_rmf2v::RMSimpleResponse* rsp, bool force) {
  cu_error_t* err = nullptr;
  try {
    std::string text = encode_stop_request_message(n->getNodeNumber(), n->getNodeName().c_str());
    DomainMgrProvider* p = group_services().provider.load();
    int rc = p ? p->send_message_proposal(force ? StopNodeRequest_Force : StopNodeRequest, static_cast<int>(text.size()),
                                          reinterpret_cast<const unsigned char*>(text.data()), 0)
               : -1;
    if (rc != 0) throw norq_rmf::RMOperError("PeerNodeRcp::offline", __LINE__, __FILE__, "send_message", rc);
  } catch (const std::exception& e) {
    err = norq_rmf::RMMapExceptionToError(e);
    DMGMapError(-1, &err);
  }
  rsp->SimpleResponse(err);
  cu_rel_error_1(err);
}

}  // namespace

void install_node_operations() {
  PeerNodeHooks& h = peer_node_hooks();
  h.online = start_node;
  h.offline = stop_node;
}

}  // namespace dmg
