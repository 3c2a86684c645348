// Removal of domains by an undefine request: an online domain through the
// daemon group (every online node removes its definition when the request is
// delivered), an offline one on this node alone and only when forced.
#include "domainmgrd/change/domain_change.h"
#include "domainmgrd/groupmsg/group_msg_format.h"
#include "domainmgrd/groups/dmg_provider.h"
#include "domainmgrd/groups/group_services.h"
#include "domainmgrd/messages/dmg_errlog.h"
#include "domainmgrd/messages/dmg_messages.h"
#include "domainmgrd/peerdomain/setup/autostart.h"
#include "domainmgrd/peerdomain/setup/local_domain.h"
#include "domainmgrd/peerdomain/nodefiles/node_files.h"
#include "domainmgrd/peerdomain/peer_domain_defs.h"
#include "domainmgrd/peerdomain/peer_domain_rccp.h"
#include "domainmgrd/peerdomain/propagation/propagation.h"
#include "domainmgrd/records/value_block.h"
#include "platform/norq_rmf/rm_errors.h"

namespace dmg {

void PeerDomainRccp::undefineResources(norq_rmf2v::RMUndefineResourcesResponse* rsp, kz_structured_data_t* options,
                                       kz_resource_handle_t* handles, unsigned count) {
  const char* fn = "PeerDomainRccp::undefineResources";
  std::lock_guard<std::mutex> g(undefineMutex());
  std::uint32_t v = 0;
  bool force = sd_u32(options, 0, &v) && v == 1;
  std::vector<kz_resource_handle_t> removed;
  for (unsigned i = 0; i < count; ++i) {
    cu_error_t* err = nullptr;
    PeerDomainRcp* d = findDomainByHandle(&handles[i]);
    if (!d) {
      err = norq_rmf::RMPkgCommonError(RM_CERR_NO_RESOURCE, fn);
    } else {
      try {
        int state = d->getOpState();
        // A removal deletes what root defined: from every online node at once,
        // or an offline definition with its whole tree. A client the ACL file
        // lets undefine peer domains is not root for that, and root of a host
        // outside the domain has no say over it: only root here or root on a
        // host of the domain removes it (as for its stop).
        if ((state == kOpOnline || (state == kOpOffline && force)) && !callerIsMember(rsp, d)) {
          err = pkg_error(13, kMsgNotAuthorized, fn);
        } else if (state == kOpOnline) {
          DomainMgrProvider* p = group_services().provider.load();
          int rc = p ? p->send_message_proposal(force ? RemoveDomainRequest_Force : RemoveDomainRequest, 0, nullptr, 0)
                     : -1;
          if (rc != 0) throw norq_rmf::RMOperError(fn, __LINE__, __FILE__, "send_message", rc);
        } else if (state == kOpOffline) {
          if (!force) {
            err = pkg_error(0x13, 33, fn, d->getName());
          } else if (!setStateChange()) {
            // An online (its propagation), a start asked by another node or
            // a removal uses the domain: it stays.
            err = pkg_error(13, kMsgStateChangeBusy, fn);
          } else {
            // Held until the domain is gone: no state change starts on it.
            struct Claim {
              PeerDomainRccp* c;
              ~Claim() { c->clearStateChange(); }
            } claim{this};
            kz_resource_handle_t h = handles[i];
            d = findDomainByHandle(&h);
            if (!d) throw norq_rmf::RMCommonError(fn, __LINE__, __FILE__, RM_CERR_NO_RESOURCE);
            if (d->getOpState() != kOpOffline || d->getPropagation().isActive())
              DMGException(fn, __LINE__, __FILE__, 13, kMsgStateChangeBusy);
            std::string name = d->getName();
            // A clean-up that fails answers its error and keeps the row and
            // the resource: the domain stays defined, and a later removal
            // (after the manager's next start too) finishes what is left.
            cleanupDomainLocal(1, name.c_str(), h);
            getTable()->deleteRowByHandle(h);
            d->deleteRcp();
            removed.push_back(h);
          }
        } else {
          err = pkg_error(0x13, 39, fn, d->getName());
        }
      } catch (const std::exception& e) {
        err = mappedError(e);
      }
    }
    rsp->UndefineResourcesResponse(&handles[i], err);
    cu_rel_error_1(err);
  }
  // The node's files follow before the answer: a client that goes on finds
  // them as the removal left them.
  if (!removed.empty()) try {
      genDomainSecNodeFile();
    } catch (const std::exception& e) {
      trace_error("%s: the security node file: %s", fn, e.what());
    }
  try {
    if (getTable()->getRowCount() == 0) disableAutoStart();
  } catch (const std::exception& e) {
    trace_error("%s: %s", fn, e.what());
  }
  rsp->ResponseComplete();
  if (!removed.empty()) {
    rm_attribute_id_t dyn = kPddResourceUndefined;
    reportDynAttributeValues(&dyn, 1, nullptr);
    notifyResourcesUndefined(removed.data(), static_cast<unsigned>(removed.size()));
  }
}

}  // namespace dmg
