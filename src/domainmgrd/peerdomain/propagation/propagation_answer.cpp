// The answering side of "PropagateConfig" and the reading of its request and
// of another node's answer.
#include "domainmgrd/peerdomain/propagation/propagation.h"

#include <algorithm>
#include <exception>

#include "domainmgrd/change/config_info.h"
#include "domainmgrd/messages/dmg_messages.h"
#include "domainmgrd/peerdomain/peer_domain_rcp.h"
#include "domainmgrd/peernode/peer_node.h"
#include "domainmgrd/peernode/quorum.h"
#include "domainmgrd/records/netif_records.h"
#include "domainmgrd/records/value_block.h"
#include "platform/norq_rmf/rm_errors.h"

namespace dmg {

PropagAnswer decodePropagAnswer(const kz_structured_data_t* sd) {
  PropagAnswer a;
  std::uint32_t kind = 0;
  if (!sd_u32(sd, 0, &kind)) return a;
  if (kind == 1) {
    a.kind = sd_u64(sd, 1, &a.node) && sd_u64(sd, 2, &a.version) ? PropagAnswer::kHeader : PropagAnswer::kMalformed;
  } else if (kind == 2) {
    std::uint32_t n = 0;
    // Another node's answer: a row lists at most 27 addresses (as every
    // answering side sends them), so a peer cannot make a row, and the pings
    // of the next cycle, as long as it likes.
    if (!sd_u64(sd, 1, &a.node) || !sd_u64(sd, 2, &a.version) || !sd_u32(sd, 3, &a.flags) || !sd_u32(sd, 4, &n) ||
        n > kMaxAnswerAddresses || sd->count != n + 5) {
      a.kind = PropagAnswer::kMalformed;
      return a;
    }
    for (std::uint32_t i = 0; i < n; ++i) {
      std::string t;
      // An address is text shorter than 46 characters (the longest address
      // text): anything else of the peer's would be pinged and contacted
      // as an address.
      if (sd_text(sd, 5 + i, &t) && !t.empty() && t.size() < 46) a.addrs.push_back(t);
      else trace_info(1, "PropagateConfig answer: address %u of node %llx dropped", i,
                      static_cast<unsigned long long>(a.node));
    }
    a.kind = PropagAnswer::kRow;
  }
  return a;
}

void Propagation::mergeAnswer(std::uint64_t nodeId, const std::string& addr, const std::vector<PropagAnswer>& results) {
  const char* fn = "PropagateInfo::handleCallback";
  std::unique_lock<std::mutex> g(mu_);
  bool newer = false;  // this answer's header brought a newer version
  try {
    for (const PropagAnswer& a : results) {
      if (a.kind == PropagAnswer::kMalformed) {
        cu_error_t* err = pkg_error(15, 25, fn, addr.c_str());
        addError(rcp_, nodeId, err);
        cu_rel_error_1(err);
      } else if (a.kind == PropagAnswer::kHeader) {
        newer = a.version > latest_.load() && end_.load() != PROPAG_END_LOCAL;
        if (newer) {
          latest_ = a.version;
          resetPropagTable();
        }
      } else if (a.kind == PropagAnswer::kRow) {
        updateNodeConfig(a.node, a.version, a.flags, newer, a.addrs);
      }
    }
  } catch (const std::exception& e) {
    g.unlock();
    cu_error_t* err = norq_rmf::RMMapExceptionToError(e);
    addError(rcp_, nodeId, err);
    cu_rel_error_1(err);
  }
}

PropagRequest decodePropagRequest(const kz_structured_data_t* in) {
  PropagRequest q;
  q.valid = in && in->count >= 8 && sd_u32(in, 0, &q.kind) && sd_text(in, 1, &q.domainName) &&
            sd_u32(in, 2, &q.startTime) && sd_u64(in, 3, &q.senderVersion) && sd_u32(in, 4, &q.operation) &&
            sd_u32(in, 5, &q.propagateFlag) && sd_u32(in, 6, &q.timeLimit) && sd_u32(in, 7, &q.endCriteria);
  if (q.valid && in->count > 8) q.hasQuorumType = sd_u32(in, 8, &q.quorumType);
  return q;
}

void Propagation::processMessage(int actionId, kz_structured_data_t* in, norq_rmf2v::RMActionResponse* rsp,
                                 bool ownRowOnly) {
  const char* fn = "Propagation::processMessage";
  PropagRequest q = decodePropagRequest(in);
  if (!q.valid) {
    cu_error_t* e = pkg_error(4, 22, fn);
    rsp->ActionErrorResponse(actionId, e);
    cu_rel_error_1(e);
    rsp->ResponseComplete();
    return;
  }
  std::uint32_t start = q.startTime, op = q.operation, flag = q.propagateFlag, limit = q.timeLimit, end = q.endCriteria;
  std::uint64_t senderVersion = q.senderVersion;
  std::uint32_t startQuorum = quorum_type_.load();
  if (q.hasQuorumType && q.quorumType <= 1 && startQuorum <= 1) startQuorum = q.quorumType;
  bool startHere = false;
  {
    std::unique_lock<std::mutex> g(mu_);
    if (flag == 1 && start > start_time_.load() && !ownRowOnly) {
      // A driver that has ended counts as none even before "PropagCleanup"
      // joined it: startPropagation joins it and runs a new one, where the
      // changed parameters would reach no running driver.
      bool running = active_.load() && !complete_.load();
      if (!running) {
        try {
          initPropagTable(start);
          // A driver whose run is ending leaves this table to the start below.
          ++run_gen_;
          startHere = true;
        } catch (const std::exception& e) {
          // No table here (the committed configuration cannot be read): this
          // node starts nothing for the sender, but still answers. Passed on,
          // the exception would leave the request without its completion.
          trace_error("%s: %s", fn, e.what());
        }
      } else {
        if (op != operation_.load() || (flag == 1) != propagate_.load() || limit != time_limit_.load() ||
            end != end_.load()) {
          for (auto& r : rows_)
            if (r->nodeId != local_id_) r->configVersion = 0;
          operation_ = op;
          propagate_ = flag == 1;
          time_limit_ = limit;
          end_ = end;
        }
        start_time_ = start;
      }
    }
    ValueBlock b;
    auto header = [&](std::uint64_t v) {
      kz_structured_data_t* sd = b.sd(3);
      sd->elements[0].type = KZ_UINT32;
      sd->elements[0].value.val_uint32 = 1;
      sd->elements[1].type = KZ_UINT64;
      sd->elements[1].value.val_uint64 = local_id_;
      sd->elements[2].type = KZ_UINT64;
      sd->elements[2].value.val_uint64 = v;
      rsp->ActionResponse(actionId, sd);
    };
    auto row = [&](std::uint64_t node, std::uint64_t v, std::uint32_t flags, const std::vector<std::string>& addrs) {
      unsigned n = static_cast<unsigned>(std::min<std::size_t>(addrs.size(), kMaxAnswerAddresses));
      kz_structured_data_t* sd = b.sd(5 + n);
      sd->elements[0].type = KZ_UINT32;
      sd->elements[0].value.val_uint32 = 2;
      sd->elements[1].type = KZ_UINT64;
      sd->elements[1].value.val_uint64 = node;
      sd->elements[2].type = KZ_UINT64;
      sd->elements[2].value.val_uint64 = v;
      sd->elements[3].type = KZ_UINT32;
      sd->elements[3].value.val_uint32 = flags;
      sd->elements[4].type = KZ_UINT32;
      sd->elements[4].value.val_uint32 = n;
      for (unsigned i = 0; i < n; ++i) {
        sd->elements[5 + i].type = KZ_CHAR_PTR;
        sd->elements[5 + i].value.ptr_char = b.text(addrs[i]);
      }
      rsp->ActionResponse(actionId, sd);
    };
    try {
      if (rows_.empty() || ownRowOnly) {
        std::uint64_t V = 0;
        std::vector<NetIfInfo> ifs;
        // The committed configuration is read without the propagation's lock:
        // no table is read on this path, and the per-node callbacks of a
        // running driver need the lock meanwhile.
        g.unlock();
        getConfigInfo(rcp_, &V, &ifs);
        g.lock();
        int S = rcp_->getOpState();
        header(V);
        std::vector<bool> taken(ifs.size(), false);
        for (std::size_t k = 0; k < ifs.size(); ++k) {
          if (taken[k]) continue;
          std::uint64_t node = ifs[k].nodeId;
          bool local = node == local_id_;
          if (ownRowOnly && !local) {
            taken[k] = true;
            continue;
          }
          bool online = false;
          if (S == kOpOnline || S == kOpPendingOnline) {
            if (local) online = true;
            else if (senderVersion <= V && S == kOpOnline)
              if (PeerNodeRccp* c = pPeerNodeRccp.load())
                if (PeerNodeRcp* r = c->findRcpByNodeId(node); r && r->getOpState() == kOpOnline) {
                  online = true;
                  if (chkdbglevel(8))
                    debugf(8, "TARGET node %llx ONLINE. cfgVers=%llx", static_cast<unsigned long long>(node),
                           static_cast<unsigned long long>(V));
                }
          }
          if (online) {
            std::uint32_t f = PROPAG_FLAG_ONLINE | (rcp_->getOpQuorumState() == kQuorumHas ? PROPAG_FLAG_HAS_QUORUM : 0);
            row(node, V, f, bldIpAddrList(ifs, node, kMaxAnswerAddresses));
          } else if (senderVersion < V || local) {
            row(node, local ? V : 0, 0, bldIpAddrList(ifs, node, kMaxAnswerAddresses));
          } else {
            taken[k] = true;
            continue;
          }
          for (std::size_t j = k; j < ifs.size(); ++j)
            if (ifs[j].nodeId == node) taken[j] = true;
        }
      } else {
        header(latest_.load());
        for (auto& r : rows_)
          if (r->configVersion != 0 || senderVersion < latest_.load())
            row(r->nodeId, r->configVersion, r->flags, r->addrs);
      }
    } catch (const std::exception& e) {
      cu_error_t* err = norq_rmf::RMMapExceptionToError(e);
      rsp->ActionErrorResponse(actionId, err);
      cu_rel_error_1(err);
    }
  }
  rsp->ResponseComplete();
  if (startHere) startPropagation(end, limit, op, flag, 0, startQuorum);
}

}  // namespace dmg
