/*
 * Prepares lists of remote nodes and runs the operations of creating, changing and removing a
 * domain on them. prepTargets resolves names, drops bad hosts and puts the nodes' public keys into
 * the trusted host list; the harvest, configure and remove functions each fill a HarvestInfoParms
 * and hand it to doParallelOperation. screenHarvestedTargets thins out a list after harvesting,
 * and getNodeInfo builds one from a domain's tables. The list is shared state: failures of single
 * hosts are added to it as errors, and hosts are removed or disabled in place. Functions that cast
 * its entries need them to be HarvestInfo objects.
 */
#include "domainmgrd/remote/domain_targets.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

#include "domainmgrd/base/norq_version.h"
#include "domainmgrd/messages/dmg_messages.h"
#include "domainmgrd/ping/ping_collection.h"
#include "domainmgrd/records/netif_records.h"
#include "domainmgrd/records/node_tables.h"
#include "domainmgrd/trust/thl_update.h"
#include "platform/kz_cu/cu_host.h"
#include "platform/norq_rmf/rm_errors.h"

namespace dmg {

namespace {

// `bin` needs room for 16 bytes, of which an IPv4 address fills 4. When the answer is false,
// `*family` is left as it was.
bool is_numeric(const std::string& name, int* family, unsigned char* bin) {
  if (inet_pton(AF_INET, name.c_str(), bin) == 1) {
    *family = AF_INET;
    return true;
  }
  if (inet_pton(AF_INET6, name.c_str(), bin) == 1) {
    *family = AF_INET6;
    return true;
  }
  return false;
}

// Accepts 1 to 255 characters without a blank, tab, line break or slash.
bool usable_node_name(const std::string& name) {
  return !name.empty() && name.size() <= 255 && name.find_first_of(" \t\n\r/") == std::string::npos;
}

// The names of a node: (official name[, the name given]) for a host name,
// (reverse name, address) or (address) for a numeric address; none when a
// host name does not resolve.
bool node_names_of(const std::string& name, std::vector<std::string>* out) {
  out->clear();
  unsigned char bin[16];
  int family = 0;
  hostent* h = nullptr;
  if (is_numeric(name, &family, bin)) {
    // A failed reverse lookup is not an error: the address alone is then the node's only name.
    if (cu_gethostbyaddr_1(bin, family == AF_INET ? 4 : 16, family, &h) == 0 && h && h->h_name && *h->h_name)
      out->push_back(h->h_name);
    out->push_back(name);
    return true;
  }
  if (cu_gethostbyname_1(name.c_str(), &h) != 0 || !h || !h->h_name || !*h->h_name) return false;
  out->push_back(h->h_name);
  // The comparison is exact, so a name that differs from the official one only in case is kept as
  // a second name.
  if (name != h->h_name) out->push_back(name);
  return true;
}

}  // namespace

// The first enabled target with an address keeps it; a later one with the same address gets an
// error and is disabled. Targets are not removed here, so positions in the list stay valid, which
// prepTargets needs for its key indexes.
int checkDuplicateTargets(TAVTargetVector* targets) {
  PingCollection seen;
  int duplicated = 0;
  if (chkdbglevel(8)) debugf(8, "PeerDomainRccp::checkDuplicateTargets Entered NTargets=%d", targets->getNumTargets());
  for (int i = 0; i < targets->getNumTargets(); ++i) {
    TAVTargetInfo* t = targets->getTargetByIndex(static_cast<unsigned>(i));
    // A target that is already disabled claims no addresses, so it cannot push out an enabled one.
    if (!t->isEnabled()) continue;
    for (int a = 0; a < t->getNumIpAddrs(); ++a) {
      const char* addr = t->getIpAddr(a);
      if (!addr || !*addr) continue;
      if (seen.findTarget(addr)) {
        duplicated = 1;
        if (chkdbglevel(8)) debugf(8, "IP address %s is duplicated", addr);
        cu_error_t* e = pkg_error(31, 67, "PeerDomainRccp::checkDuplicateTargets", addr);
        targets->addError(t->getName(), e);
        cu_rel_error_1(e);
        t->disable();
        break;
      }
      seen.addTarget(addr, nullptr, 0);
    }
  }
  if (chkdbglevel(8))
    debugf(8, "PeerDomainRccp::checkDuplicateTargets Leaving NTargets=%d dup=%d", targets->getNumTargets(), duplicated);
  return duplicated;
}

void prepTargets(TAVTargetVector* targets, int continueOnError, std::vector<std::string>* entered) {
  // Entry and exit traced, also when an exception passes.
  trace_info(1, "PeerDomainRccp::prepTargets entry: %d nodes", targets->getNumTargets());
  struct Exit {
    ~Exit() { trace_info(1, "PeerDomainRccp::prepTargets exit"); }
  } exit;
  const char* fn = "PeerDomainRccp::prepTargets";
  TAVTargetVector keys(1);
  for (int i = 0; i < targets->getNumTargets();) {
    auto* h = static_cast<HarvestInfo*>(targets->getTargetByIndex(static_cast<unsigned>(i)));
    std::string name = h->getName();
    std::vector<std::string> names;
    std::string addr;
    // A node's name goes into the trusted host list, the topology files (one
    // line, blank-separated words) and selection texts, and a host name has
    // at most 255 characters: a name from a request that could not stand
    // there names no host, as an unresolvable one (only that host fails),
    // rather than being taken apart later by a file it was written into.
    bool ok = usable_node_name(name) && node_names_of(name, &names);
    if (ok) try {
        h->addIpAddr(name.c_str(), 0);
      } catch (...) {
        ok = false;
      }
    if (!ok) {
      cu_error_t* e = pkg_error(23, kMsgUnresolved, fn, name.c_str());
      targets->addError(name.c_str(), e);
      cu_rel_error_1(e);
      // The next target moves into position i, so i must not advance.
      targets->removeTargetByIndex(static_cast<unsigned>(i));
      continue;
    }
    h->setNodeNames(names);
    ++i;
  }
  // The keys are built only after unusable hosts are gone, since each one remembers its target's
  // position and a later removal would shift the positions.
  for (int i = 0; i < targets->getNumTargets(); ++i) {
    const char* name = targets->getTargetByIndex(static_cast<unsigned>(i))->getName();
    auto* k = new HarvestKey(name, static_cast<unsigned>(i));
    keys.addTarget(k);
    k->addIpAddr(name, 0);
  }
  checkDuplicateTargets(targets);
  checkDuplicateTargets(&keys);
  // The count takes in unresolved names as well as duplicates, so without `continueOnError` a
  // single bad host stops the work before any key is read.
  if ((targets->getNumErrors() && !continueOnError) || keys.getNumTargets() == 0) return;
  std::vector<std::pair<std::string, std::string>> entries;
  try {
    // The keys are read over the ordinary authenticated sessions, not with
    // the security mechanism "none": over an unauthenticated session any host
    // that answers at a node's address (or that a forged name answer points
    // to) would get its key trusted under the node's names, and the
    // process-wide KZ_SEC_MECH entry would turn security off meanwhile for
    // every session any thread of the daemon opens. So a node's key must be
    // trusted first (the README's trust step); a node whose host credentials
    // this node cannot check gives no key, and its error says so.
    keys.doParallelOperation(nullptr, "getKeyTargets");
    if (keys.getNumErrors()) {
      // This also passes on the errors that the duplicate check left on `keys`.
      keys.copyErrors(*targets);
      if (!continueOnError) return;
    }
    for (int i = 0; i < keys.getNumTargets(); ++i) {
      auto* k = static_cast<HarvestKey*>(keys.getTargetByIndex(static_cast<unsigned>(i)));
      if (!k->isEnabled() || k->getPubKey().empty()) continue;
      auto* t = static_cast<HarvestInfo*>(targets->getTargetByIndex(k->getIndex()));
      // The name is compared as well as the position, so that a key is never stored under another
      // node's names.
      if (t && t->getName() == std::string(k->getName())) {
        const std::vector<std::string>& names = t->getNodeNames();
        for (std::size_t n = 0; n < names.size(); ++n) {
          unsigned char bin[16];
          int family = 0;
          if (n == 0 || is_numeric(names[n], &family, bin)) entries.emplace_back(names[n], k->getPubKey());
        }
      }
      for (int a = 0; a < k->getNumIpAddrs(); ++a) entries.emplace_back(k->getIpAddr(a), k->getPubKey());
    }
    updateTHL(entries);
    // Filled only after updateTHL has returned, so if it throws, the caller's list does not name
    // entries that were never reported as stored.
    if (entered)
      for (const auto& e : entries) entered->push_back(e.first);
  } catch (const std::exception& e) {
    // Failures while reading or storing keys end up as an error in `targets` and are not thrown,
    // so callers must check its errors.
    cu_error_t* err = norq_rmf::RMMapExceptionToError(e);
    targets->addError(err);
    cu_rel_error_1(err);
  }
}

void harvestRemoteNodes(HarvestInfoParms::Op op, const std::string& name, const kz_resource_handle_t& rh,
                        unsigned tsPort, unsigned gsPort, unsigned tavPort, TAVTargetVector* targets) {
  // Entry and exit traced, also when an exception passes.
  trace_info(1, "PeerDomainRccp::harvestRemoteNodes entry: %d nodes", targets->getNumTargets());
  struct Exit {
    ~Exit() { trace_info(1, "PeerDomainRccp::harvestRemoteNodes exit"); }
  } exit;
  HarvestInfoParms p;
  p.op = op;
  p.domainName = name;
  p.rh = rh;
  // The ports are passed on for a harvest only; for any other operation the fields keep the values
  // HarvestInfoParms starts with.
  if (op == HarvestInfoParms::kHarvest) {
    p.tsPort = tsPort;
    p.gsPort = gsPort;
    p.tavPort = tavPort;
  }
  targets->doParallelOperation(&p, "HarvestRemoteNodes");
}

void initConfigRemoteNodes(const std::string& name, const kz_resource_handle_t& rh, const std::string& version,
                           unsigned mixed, unsigned tsPort, unsigned gsPort, unsigned tavPort,
                           const std::vector<unsigned char>& config, TAVTargetVector* targets, unsigned forceReplace,
                           unsigned quorumType) {
  // Entry and exit traced, also when an exception passes.
  trace_info(1, "PeerDomainRccp::initConfigRemoteNodes entry: %d nodes", targets->getNumTargets());
  struct Exit {
    ~Exit() { trace_info(1, "PeerDomainRccp::initConfigRemoteNodes exit"); }
  } exit;
  HarvestInfoParms p;
  p.op = HarvestInfoParms::kInitConfig;
  p.domainName = name;
  p.rh = rh;
  p.tsPort = tsPort;
  p.gsPort = gsPort;
  p.tavPort = tavPort;
  p.version = version;
  p.mixedVersions = mixed;
  p.configData = config;
  p.forceReplace = forceReplace;
  p.quorumType = quorumType;
  // `p` lives in this stack frame and is passed by address, so it is good only for the length of
  // this call.
  targets->doParallelOperation(&p, "InitConfigRemoteNodes");
}

void removeConfigRemoteNodes(const std::string& name, const kz_resource_handle_t& rh, TAVTargetVector* targets) {
  // Entry and exit traced, also when an exception passes.
  trace_info(1, "PeerDomainRccp::removeConfigRemoteNodes entry: %d nodes", targets->getNumTargets());
  struct Exit {
    ~Exit() { trace_info(1, "PeerDomainRccp::removeConfigRemoteNodes exit"); }
  } exit;
  for (int i = 0; i < targets->getNumTargets(); ++i) {
    auto* h = static_cast<HarvestInfo*>(targets->getTargetByIndex(static_cast<unsigned>(i)));
    // Only nodes marked as seeded are asked to remove the configuration. getNodeInfo sets that
    // mark on the targets it builds; the others are disabled but stay in the list.
    if (!h->hasBeenSeeded()) h->disable();
  }
  HarvestInfoParms p;
  p.op = HarvestInfoParms::kRemoveConfig;
  p.domainName = name;
  p.rh = rh;
  targets->doParallelOperation(&p, "RemoveConfigRemoteNodes");
}

namespace {

// Takes over the caller's reference to `e`, so a new pkg_error can be passed directly and must not
// be used afterwards.
void record_error(TAVTargetVector& targets, const char* host, cu_error_t* e) {
  targets.addError(host, e);
  cu_rel_error_1(e);
}

// A node passes if its version is not below the committed one, or if the two count as equivalent.
bool isVersionCompat(norq_version_t node, norq_version_t committed) {
  return compareNORQVersions(node, committed, 0) >= 0 || equivNORQVersions(node, committed);
}

}  // namespace

void screenHarvestedTargets(TAVTargetVector& targets, const std::vector<std::unique_ptr<HarvestInfo>>& existing,
                            const norq_version_t* committed, const char* fn) {
  // i moves on only when a target stays; after a removal the next one is already at position i.
  for (int i = 0; i < targets.getNumTargets();) {
    auto* t = static_cast<HarvestInfo*>(targets.getTargetByIndex(static_cast<unsigned>(i)));
    // Removed without a new error being added here.
    if (!t->hasBeenHarvested()) {
      targets.removeTargetByIndex(static_cast<unsigned>(i));
      continue;
    }
    // A null `committed` turns the version check off.
    if (committed && !isVersionCompat(cvtVersionToNumeric(t->getNORQVersion().c_str()), *committed)) {
      record_error(targets, t->getHostName(), pkg_error(32, 71, fn));
      targets.removeTargetByIndex(static_cast<unsigned>(i));
      continue;
    }
    // An address repeated within one node is reported, but does not remove the node.
    for (const std::string& dup : t->duplicateAddresses())
      record_error(targets, t->getHostName(), pkg_error(0x23, 76, fn, dup.c_str()));
    bool droppedI = false;
    for (int k = i + 1; k < targets.getNumTargets();) {
      auto* o = static_cast<HarvestInfo*>(targets.getTargetByIndex(static_cast<unsigned>(k)));
      int c = t->compare(*o);
      if (c == 1 || c == -1) {
        // When two targets clash, the one with the lower node number stays: with t at 2 and o at
        // 5, o goes. If the numbers are equal, t goes and the later target stays.
        bool dropK = t->getNodeNumber() < o->getNodeNumber();
        HarvestInfo* stays = dropK ? t : o;
        HarvestInfo* gone = dropK ? o : t;
        // Recorded before the removal, because the error text uses names that belong to the two
        // targets.
        record_error(targets, gone->getHostName(), pkg_error(31, c == 1 ? 67 : 68, fn, stays->getHostName()));
        if (dropK) {
          targets.removeTargetByIndex(static_cast<unsigned>(k));
          continue;
        }
        targets.removeTargetByIndex(static_cast<unsigned>(i));
        droppedI = true;
        break;
      }
      if (c >= 100) {
        // From 100 up, the result carries the position of the shared address in t's interfaces:
        // 103 means interfaces()[3].
        record_error(targets, o->getHostName(),
                     pkg_error(0x23, 75, fn, t->interfaces()[static_cast<std::size_t>(c - 100)].ipAddr.c_str(),
                               t->getHostName()));
        break;
      }
      ++k;
    }
    // t is gone and another target is at position i, so that one must start again from the first
    // check.
    if (droppedI) continue;
    bool dup = false;
    // Against the existing nodes the new target loses a clash whatever the node numbers are. A
    // shared address is only reported and does not remove it.
    for (const auto& e : existing) {
      int c = t->compare(*e);
      if (c == 1 || c == -1) {
        record_error(targets, t->getHostName(), pkg_error(31, c == 1 ? 67 : 68, fn, e->getHostName()));
        dup = true;
        break;
      }
      if (c >= 100)
        record_error(targets, t->getHostName(),
                     pkg_error(0x23, 75, fn, t->interfaces()[static_cast<std::size_t>(c - 100)].ipAddr.c_str(),
                               e->getHostName()));
    }
    if (dup) {
      targets.removeTargetByIndex(static_cast<unsigned>(i));
      continue;
    }
    ++i;
  }
}

std::unique_ptr<TAVTargetVector> getNodeInfo(norq_rmf::RMTree* tree, const char* select,
                                             const std::vector<int>& excluded) {
  trace_point(0x1a8);
  std::unique_ptr<TAVTargetVector> targets;
  try {
    std::vector<NodeInfo> nodes = getNodeList(tree, select);
    targets = std::make_unique<TAVTargetVector>(static_cast<unsigned>(nodes.size()));
    for (const NodeInfo& n : nodes) {
      if (std::find(excluded.begin(), excluded.end(), n.nodeNumber) != excluded.end()) continue;
      // Held by the unique_ptr until addTarget, so a throw while the interfaces are read does not
      // leak it.
      auto t = std::make_unique<HarvestInfo>(n.name.c_str());
      t->setNodeNumber(static_cast<std::uint32_t>(n.nodeNumber));
      t->setNodeId(n.nodeId);
      // Without this mark removeConfigRemoteNodes would disable the target.
      t->hasBeenSeeded(true);
      // Every interface found for the node is added, so the node has more than one contact address
      // when it has several interfaces.
      for (const NetIfInfo& i : readNetIfInfo(tree, nodeIdSelect(n.nodeId).c_str()))
        t->addIpAddr(i.ipAddr.c_str(), mapIpAddrType(i));
      targets->addTarget(t.release());
    }
  } catch (...) {
    trace_point(0x1aa);
    throw;
  }
  trace_point(0x1a9);
  return targets;
}

}  // namespace dmg
