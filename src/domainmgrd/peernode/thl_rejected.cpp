#include "domainmgrd/peernode/thl_rejected.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "domainmgrd/messages/dmg_messages.h"
#include "domainmgrd/records/netif_records.h"
#include "domainmgrd/records/node_tables.h"
#include "domainmgrd/trust/thl_update.h"
#include "hostauth/thl/thl_name.h"
#include "hostauth/thl/thl_store.h"

namespace dmg {

namespace {

constexpr std::size_t kMaxListBytes = 64u << 20;

std::uint32_t word(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

}  // namespace

std::string thlHostKey(const std::string& host) {
  std::string out = host;
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::set<std::string> liveTHLHosts() {
  std::set<std::string> out;
  char* name = nullptr;
  if (sec__get_thl_filename(&name) != 0 || !name) return out;
  std::ifstream f(name, std::ios::binary);
  std::free(name);
  std::string b;
  if (f) b.assign(std::istreambuf_iterator<char>(f), {});
  if (b.size() > kMaxListBytes) return out;
  const auto* p = reinterpret_cast<const unsigned char*>(b.data());
  for (std::size_t at = 0; at + 28 <= b.size();) {
    std::uint32_t size = word(p + at);
    if (size < 28 || size > b.size() - at) break;
    std::string host;
    if (thlLiveName(p + at, size, &host)) out.insert(thlHostKey(host));
    at += size;
  }
  return out;
}

std::vector<std::string> rejectedTHLHosts(const std::vector<std::string>& entered, const std::set<std::string>& liveBefore,
                                          const std::set<std::string>& domainHosts) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const std::string& h : entered) {
    std::string k = thlHostKey(h);
    if (h.empty() || liveBefore.count(k) || domainHosts.count(k) || !seen.insert(k).second) continue;
    out.push_back(h);
  }
  return out;
}

std::set<std::string> domainTHLHosts(norq_rmf::RMTree* tree) {
  std::set<std::string> out;
  for (const NodeInfo& n : getNodeList(tree)) {
    out.insert(thlHostKey(n.name));
    for (const std::string& nm : n.nodeNames) out.insert(thlHostKey(nm));
  }
  for (const NetIfInfo& i : readNetIfInfo(tree)) out.insert(thlHostKey(i.ipAddr));
  return out;
}

void strikeRejectedTHLHosts(const std::vector<std::string>& entered, const std::set<std::string>& liveBefore,
                            norq_rmf::RMTree* tree) {
  if (entered.empty()) return;
  std::set<std::string> keep;
  try {
    keep = domainTHLHosts(tree);
  } catch (const std::exception& e) {
    // Without the domain's hosts nothing is known to be unused.
    trace_error("the keys of refused nodes stay trusted: %s", e.what());
    return;
  }
  for (const std::string& h : rejectedTHLHosts(entered, liveBefore, keep)) {
    int rc = sec_delete_host_token(h.c_str());
    if (rc != 0) trace_error("the key of the refused host %s stays trusted: %d", h.c_str(), rc);
    else trace_info(1, "the key of the refused host %s is no longer trusted", h.c_str());
  }
}

}  // namespace dmg
