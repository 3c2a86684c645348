// The class action GetDomainState of "ZEQ.PeerDomain": the state of this
// node's online domain, for a merging peer.
#include <exception>
#include <vector>

#include "domainmgrd/change/domain.h"
#include "domainmgrd/messages/dmg_errlog.h"
#include "domainmgrd/messages/dmg_messages.h"
#include "domainmgrd/peerdomain/merge/domain_state_answer.h"
#include "domainmgrd/peerdomain/peer_domain_defs.h"
#include "domainmgrd/peerdomain/peer_domain_rccp.h"
#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf2v/rm_rmcp.h"

namespace dmg {

// Sends exactly one reply on each normal path: the error if the version read throws a
// std::exception, otherwise the structured data. The version is read before the block is built, so
// a failure never leaves a half-filled answer. The state is sampled once, so the OpState sent and
// the choice of the short or long form agree.
void answerDomainState(Domain* d, const std::function<void(unsigned*, unsigned*, unsigned*)>& scan,
                       std::uint64_t localNodeId, int actionId, norq_rmf2v::RMActionResponse* rsp) {
  std::uint32_t op = d ? static_cast<std::uint32_t>(d->getOpState()) : 2;
  bool full = d && (op == 1 || op == 4 || op == 5);
  unsigned long long version = 0;
  if (full) try {
      version = d->getConfigVersion();
    } catch (const std::exception& e) {
      // Refused, not answered with version 0: the merging peer would take
      // this side for the one with the oldest configuration.
      cu_error_t* err = norq_rmf::RMMapExceptionToError(e);
      // The mapping gets the pointer's address, so what is sent and then released is whatever err
      // holds afterwards.
      DMGMapError(-1, &err);
      rsp->ActionErrorResponse(actionId, err);
      cu_rel_error_1(err);
      return;
    }
  // Room for nine elements is reserved even for the short answer; count tells the reader how many
  // are valid.
  std::vector<unsigned char> block(KZ_SD_SIZE(9), 0);
  auto* sd = reinterpret_cast<kz_structured_data_t*>(block.data());
  sd->count = full ? 9 : 2;
  sd->elements[0].type = KZ_UINT32;
  sd->elements[0].value.val_uint32 = 0;
  sd->elements[1].type = KZ_UINT32;
  sd->elements[1].value.val_uint32 = op;
  if (full) {
    sd->elements[2].type = KZ_RSRC_HANDLE_PTR;
    // Points at the domain's own handle without copying it, so d must outlive the ActionResponse
    // call.
    sd->elements[2].value.ptr_rsrc_handle = const_cast<kz_resource_handle_t*>(d->getResourceHandle());
    sd->elements[3].type = KZ_UINT64;
    sd->elements[3].value.val_uint64 = version;
    sd->elements[4].type = KZ_UINT32;
    sd->elements[4].value.val_uint32 = d->getOpQuorumState();
    unsigned count = 0, crit = 0, min = 0;
    scan(&count, &crit, &min);
    const unsigned v[3] = {count, crit, min};
    // Elements 5, 6 and 7 take v[0], v[1] and v[2]: with 3 nodes, no critical resources and lowest
    // number 2, they hold 3, 0, 2.
    for (int i : {5, 6, 7}) {
      sd->elements[i].type = KZ_UINT32;
      sd->elements[i].value.val_uint32 = v[i - 5];
    }
    sd->elements[8].type = KZ_UINT64;
    sd->elements[8].value.val_uint64 = localNodeId;
  }
  rsp->ActionResponse(actionId, sd);
}

void PeerDomainRccp::getDomainStateAction(int actionId, kz_structured_data_t*, norq_rmf2v::RMActionResponse* rsp) {
  // With no current domain the scan is never called and the answer is the two elements 0 and 2.
  answerDomainState(
      currentPeerDomain(), [this](unsigned* c, unsigned* k, unsigned* m) { scanNodes(c, k, m); }, getRmcp()->getNodeId(),
      actionId, rsp);
}

}  // namespace dmg
