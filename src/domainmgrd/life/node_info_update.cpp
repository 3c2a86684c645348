/*
 * Handles a request to store a node's version and public key, and works out which node a caller
 * acts for. The action checks its input and the quorum, resolves the caller against the node and
 * interface records of the current tree, changes the node's resource and proposes the update to
 * the daemon group. Success and a caught exception pass through the same cleanup and then one
 * answer. install_node_info_update must run before either function can be reached through the
 * hooks.
 */
#include "domainmgrd/life/node_info_update.h"

#include <strings.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "domainmgrd/domain/daemon_control.h"
#include "domainmgrd/domain/domain_objects.h"
#include "domainmgrd/domain/peer_domain_rcp.h"
#include "domainmgrd/groupmsg/group_msg_format.h"
#include "domainmgrd/groups/dmg_provider.h"
#include "domainmgrd/groups/group_services.h"
#include "domainmgrd/life/quorum.h"
#include "domainmgrd/messages/dmg_errlog.h"
#include "domainmgrd/messages/dmg_messages.h"
#include "domainmgrd/resources/class_defs.h"
#include "domainmgrd/resources/netif_records.h"
#include "domainmgrd/resources/network_interface.h"
#include "domainmgrd/resources/peer_node.h"
#include "domainmgrd/resources/value_block.h"
#include "platform/norq_rmf/rm_errors.h"

namespace dmg {

namespace {

bool parse_node_id(const std::string& text, std::uint64_t* out) {
  // At most 16 characters follow the prefix, so the hexadecimal value fits 64 bits. Zero is
  // refused because identityNodeId returns 0 for no node.
  if (text.size() < 3 || text.size() > 18 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return false;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text.c_str() + 2, &end, 16);
  if (!end || *end || v == 0) return false;
  *out = v;
  return true;
}

// Takes ownership of err, which is mapped, sent and released here. The response is completed with
// or without an error, so callers return right after.
void answer(norq_rmf2v::RMActionResponse* rsp, int id, cu_error_t* err) {
  if (err) {
    DMGMapError(-1, &err);
    rsp->ActionErrorResponse(id, err);
    cu_rel_error_1(err);
  }
  rsp->ResponseComplete();
}

void updateNORQVersion(PeerNodeRccp* c, norq_rmf2v::RMActionResponse* rsp, int actionId, kz_structured_data_t* in) {
  const char* fn = "PeerNodeRccp::invokeClassAction";
  if (actionId != 0) return answer(rsp, actionId, norq_rmf::RMPkgCommonError(RM_CERR_NO_ACTION, fn));
  std::uint64_t nodeId = 0;
  if (!in || in->count < 2 || !sd_u64(in, 0, &nodeId)) return answer(rsp, actionId, pkg_error(4, kMsgBadActionInput, fn));
  PeerDomainRcp* d = pCurrentDomain.load();
  DomainMgrProvider* p = group_services().provider.load();
  if (!d || !haveQuorum(p, 0)) return answer(rsp, actionId, pkg_error(33, kMsgNoQuorum, fn));
  std::string version;
  if (!sd_text(in, 1, &version)) version.clear();
  std::string key;
  if (in->count > 2 && sd_is(in, 2, KZ_BINARY_PTR) && in->elements[2].value.ptr_binary)
    key.assign(reinterpret_cast<const char*>(in->elements[2].value.ptr_binary->data),
               in->elements[2].value.ptr_binary->length);
  // A request with nothing to store is answered as success before the control lock is taken or an
  // update obtained.
  if (version.empty() && key.empty()) return answer(rsp, actionId, nullptr);

  ControlWrLock control;
  norq_rmf2v::RMVerUpd* vu = nullptr;
  std::unique_ptr<norq_rmf2v::RMVerUpdWrLock> guard;
  cu_error_t* err = nullptr;
  try {
    vu = d->obtainVerUpd();
    guard = std::make_unique<norq_rmf2v::RMVerUpdWrLock>(vu);
    const rmp::ClientIdentity* who = rsp->GetClientIdentity();
    std::uint64_t caller =
        who ? identityNodeId(*who, c->getRmcp()->getNodeId(), getNodeList(vu->getTree()), readNetIfInfo(vu->getTree()))
            : 0;
    // 0 is tested on its own because a request for node 0 would otherwise match an unresolved
    // caller.
    if (caller == 0 || caller != nodeId) {
      trace_error("UpdateNORQVersion for node 0x%016llx refused to a caller acting for 0x%016llx",
                  static_cast<unsigned long long>(nodeId), static_cast<unsigned long long>(caller));
      DMGException(fn, __LINE__, __FILE__, 13, kMsgNotAuthorized);
    }
    if (PeerNodeRcp* n = c->findRcpByNodeId(nodeId)) {
      ValueBlock b;
      AttrList a(&b);
      if (!version.empty()) a.text(kPnNORQVersion, version);
      if (!key.empty()) a.binary(kPnPublicKey, key.data(), key.size());
      vu->chgResource(kObjPeerNode, n->getResourceHandle(), a.data(), a.size(), nullptr);
      // A missing provider counts as code -1 and takes the same error path as a failed proposal.
      int rc = p ? p->send_message_proposal(UpdateConfigRequest_NoTopology, 0, nullptr, 0) : -1;
      if (rc != 0) throw norq_rmf::RMOperError(fn, __LINE__, __FILE__, "send_message", rc);
    }
  } catch (const std::exception& e) {
    err = norq_rmf::RMMapExceptionToError(e);
  }
  if (vu) {
    // An exception here is swallowed so that the lock and the update are still released and the
    // earlier error is the one answered.
    try {
      vu->clearUpdates();
    } catch (...) {
    }
    // The guard was built on vu, so it goes before vu is released; the control lock lasts to the
    // end of the function.
    guard.reset();
    d->releaseVerUpd();
  }
  answer(rsp, actionId, err);
}

}  // namespace

std::uint64_t identityNodeId(const rmp::ClientIdentity& id, std::uint64_t localNodeId,
                             const std::vector<NodeInfo>& nodes, const std::vector<NetIfInfo>& interfaces) {
  bool kernel = (id.flags & rmp::kIdentityKernelCreds) != 0, peer = (id.flags & rmp::kIdentityFromPeer) != 0;
  std::size_t at = id.network.find('@');
  std::string user = at == std::string::npos ? "" : id.network.substr(0, at);
  std::string host = at == std::string::npos ? "" : id.network.substr(at + 1);
  auto inDomain = [&](std::uint64_t n) {
    for (const NodeInfo& x : nodes)
      if (x.nodeId == n) return true;
    return false;
  };
  // A local caller known by kernel credentials needs no name: uid 0 acts for this node, another
  // uid for none.
  if (kernel && !peer) return id.uid == 0 ? localNodeId : 0;
  if (user != "root" || host.empty()) return 0;
  std::uint64_t named = 0;
  // A host written as a node id ends the search here: root@0x1a2b gives 0x1a2b only for a peer
  // with kernel credentials, uid 0 and that node in the list, otherwise 0, with no try as a name.
  if (parse_node_id(host, &named)) return peer && kernel && id.uid == 0 && inDomain(named) ? named : 0;
  if (peer && !(kernel && id.uid == 0)) return 0;
  for (const NodeInfo& x : nodes) {
    if (strcasecmp(x.name.c_str(), host.c_str()) == 0) return x.nodeId;
    for (const std::string& nm : x.nodeNames)
      if (strcasecmp(nm.c_str(), host.c_str()) == 0) return x.nodeId;
  }
  // Addresses come after names and are compared as exact text; an interface whose node is not in
  // the list is passed over.
  for (const NetIfInfo& i : interfaces)
    if (i.ipAddr == host && inDomain(i.nodeId)) return i.nodeId;
  return 0;
}

void install_node_info_update() {
  peer_node_hooks().action = updateNORQVersion;
  netif_hooks().identityNodeId = identityNodeId;
}

}  // namespace dmg
