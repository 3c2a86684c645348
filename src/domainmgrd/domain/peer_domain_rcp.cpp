/*
 * Holds the live side of one peer domain: its version, its operational and quorum states, and one
 * versioned update shared by its users. A state setter stores the new value atomically and, on a
 * change, sends it out through reportDynAttributeValues. The mutex guards the version text, the
 * update pointer and its use count, while the states are atomics read without it. A successful
 * obtainVerUpd has to be paired with one releaseVerUpd, as getConfigVersion does.
 */
#include "domainmgrd/domain/peer_domain_rcp.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "domainmgrd/base/dmg_paths.h"
#include "domainmgrd/base/file_utils.h"
#include "domainmgrd/domain/domain_objects.h"
#include "domainmgrd/domain/peer_domain_defs.h"
#include "domainmgrd/domain/peer_domain_rccp.h"
#include "domainmgrd/messages/dmg_errlog.h"
#include "domainmgrd/messages/dmg_messages.h"
#include "platform/kz_cu/cu_rsrc_id.h"
#include "platform/norq_rmf2v/rm_locks.h"

namespace dmg {

unsigned cvtVersionToNumeric(const char* text) {
  unsigned f[4] = {0, 0, 0, 0};
  // Scanning stops at the first field that does not match and the rest stay 0, so "3.1" gives 3,
  // 1, 0, 0.
  if (text) std::sscanf(text, "%u.%u.%u.%u", &f[0], &f[1], &f[2], &f[3]);
  unsigned v = 0;
  for (unsigned x : f) v = v << 8 | (x > 255 ? 255 : x);
  return v;
}

std::string domain_id_of(const kz_resource_handle_t& h) {
  std::uint32_t ids[4] = {h.id1, h.id2, h.id3, h.id4};
  char out[CU_RSRC_ID_TEXT_LENGTH + 1];
  return cu_rsrc_id_to_string_1(ids, out);
}

PeerDomainRcp::PeerDomainRcp(const kz_resource_handle_t* handle, const char* name, PeerDomainRccp* rccp,
                             unsigned tsPort, unsigned gsPort, unsigned tavPort, const char* activeVersion,
                             unsigned mixedVersions, unsigned quorumType, unsigned variety)
    : norq_rmf2v::RMRcp(handle, rccp, variety), rccp_(rccp), name_(name ? name : ""), id_(domain_id_of(*handle)),
      ts_port_(tsPort), gs_port_(gsPort), tav_port_(tavPort), mixed_(mixedVersions), quorum_type_(quorumType) {
  // The setter keeps text and packed number in step; a null version becomes "" and 0.
  setNORQActiveVersion(activeVersion);
}

PeerDomainRcp::~PeerDomainRcp() {
  std::lock_guard<std::mutex> g(mu_);
  if (vu_) {
    // An exception leaving a destructor would end the process, and the delete below would be
    // skipped.
    try {
      vu_->getTree()->unmountTree();
    } catch (...) {
    }
    delete vu_;
    vu_ = nullptr;
  }
}

std::string PeerDomainRcp::getQuorumGroupName() const {
  std::lock_guard<std::mutex> g(mu_);
  return quorum_group_;
}

std::string PeerDomainRcp::getNORQActiveVersion() const {
  std::lock_guard<std::mutex> g(mu_);
  return active_;
}

void PeerDomainRcp::setNORQActiveVersion(const char* text) {
  std::lock_guard<std::mutex> g(mu_);
  active_ = text ? text : "";
  active_num_ = cvtVersionToNumeric(active_.c_str());
}

void PeerDomainRcp::setOpState(int state) {
  // exchange returns the old value, so a repeated state is not reported, and of two threads
  // setting the same new state only one reports it.
  if (op_state_.exchange(state) == state) return;
  rm_attribute_id_t id = kPdrOpState;
  reportDynAttributeValues(&id, 1, nullptr);
}

void PeerDomainRcp::setOpQuorumState(unsigned state) {
  if (op_quorum_.exchange(state) == state) return;
  rm_attribute_id_t id = kPdrOpQuorumState;
  reportDynAttributeValues(&id, 1, nullptr);
  // The start value is 1, so a first call with 1 has already returned above; values other than 0,
  // 1 and 2 are reported but not logged.
  int entry = state == 2 ? DOMAINMGR_NOQUORUM_ER : state == 1 ? DOMAINMGR_PENDINGQUORUM_ER
                                                : state == 0 ? DOMAINMGR_HASQUORUM_ST : -1;
  if (entry >= 0) log_error(entry, __FILE__, __LINE__, "1", errlog_level(entry), nullptr, 0);
}

void PeerDomainRcp::reportDynAttributeValues(rm_attribute_id_t* ids, unsigned count,
                                             norq_rmf2v::RMAttributeValueResponse* rsp) {
  std::vector<rm_attribute_value> v;
  for (unsigned i = 0; i < count; ++i) {
    rm_attribute_value a{};
    a.rm_attribute_id = ids[i];
    a.rm_data_type = KZ_UINT32;
    if (ids[i] == kPdrOpState) a.rm_value.val_uint32 = static_cast<std::uint32_t>(op_state_.load());
    else if (ids[i] == kPdrOpQuorumState) a.rm_value.val_uint32 = op_quorum_.load();
    else if (ids[i] == kPdrConfigChanged) a.rm_value.val_uint32 = 0;
    else continue;
    // Without a response object this is a notification, limited to monitored attributes; a
    // response gets each known id asked for.
    if (!rsp && !testMonitoringFlag(ids[i])) continue;
    v.push_back(a);
  }
  if (v.empty()) return;
  if (rsp) rsp->AttributeValueResponse(v.data(), static_cast<unsigned>(v.size()));
  else notifyDynamicResourceAttrsModified(v.data(), static_cast<unsigned>(v.size()));
}

norq_rmf2v::RMVerUpd* PeerDomainRcp::obtainVerUpd() {
  std::lock_guard<std::mutex> g(mu_);
  if (!vu_) {
    // The domain's tree is a directory of the node's tree.
    std::string reg = var_path(id_) + "/registry/local_tree";
    // Parents come before children; a failed directory does not stop the loop.
    for (const std::string& d : {var_path(id_), var_path(id_) + "/registry", reg, var_path(id_) + "/cfg"})
      try {
        mkdir_replace(d.c_str(), 0750, 0);
      } catch (...) {
      }
    auto* vu = new norq_rmf2v::RMVerUpd(domain_vu_objects(), domain_vu_object_count(), getRmcp(), id_.c_str(), nullptr);
    vu->setClusterRsrcId(getResourceHandle());
    vu->setNORQActiveVersion(active_num_.load());
    try {
      vu->getTree()->mountTree();
    } catch (...) {
      // vu_ and the count are still untouched here, so after a throw no release is owed and the
      // next call starts afresh.
      delete vu;
      throw;
    }
    vu_ = vu;
  }
  ++vu_users_;
  return vu_;
}

void PeerDomainRcp::releaseVerUpd() {
  std::lock_guard<std::mutex> g(mu_);
  // A surplus release is ignored and cannot drive the count below zero.
  if (vu_users_ == 0) return;
  if (--vu_users_ == 0 && vu_) {
    try {
      vu_->getTree()->unmountTree();
    } catch (...) {
    }
    delete vu_;
    vu_ = nullptr;
  }
}

unsigned long long PeerDomainRcp::getConfigVersion() {
  // The lock is free again once this returns; the use count alone keeps the update alive during
  // the read.
  norq_rmf2v::RMVerUpd* vu = obtainVerUpd();
  unsigned long long v = 0;
  try {
    v = vu->getCommittedVersion();
  } catch (...) {
    releaseVerUpd();
    throw;
  }
  releaseVerUpd();
  return v;
}

}  // namespace dmg
