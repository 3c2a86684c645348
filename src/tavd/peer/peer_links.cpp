/*
 * Keeps one array of link pointers per domain, indexed by node number. peer_link_of grows the
 * array and makes the link on first use; find_peer_link only looks, and gives none for a slot not
 * filled yet. A forgotten link leaves a null slot behind, so the other nodes keep their places.
 */
#include "tavd/peer/peer_links.h"

#include "platform/kz_prm/prm_types.h"
#include "tavd/alloc/pools.h"

int peer_up_count[DOMAIN_COUNT] = {0, 0, 0};

namespace {
constexpr std::uint32_t kMaxNode = kNodeNumberLimit;
static_assert(kMaxNode <= kPrmMaxNodes, "the tables' node numbers and the messaging's");
std::vector<peer_link*> g_links[DOMAIN_COUNT];
}  // namespace

std::vector<peer_link*>& peer_links(int domain) { return g_links[domain]; }

peer_link* find_peer_link(int domain, std::uint16_t node) {
  if (domain < 0 || domain >= DOMAIN_COUNT || node >= g_links[domain].size()) return nullptr;
  return g_links[domain][node];
}

peer_link* peer_link_of(int domain, std::uint16_t node) {
  if (domain < 0 || domain >= DOMAIN_COUNT || node >= kMaxNode) return nullptr;
  auto& v = g_links[domain];
  // Grows to the node number plus one with null slots: node 5 in an empty domain gives six. The
  // links are held by pointer, so growing does not move them.
  if (node >= v.size()) v.resize(node + 1u, nullptr);
  if (!v[node]) {
    v[node] = pool_new<peer_link>(POOL_PMA);
    v[node]->cdef.owner = v[node];
  }
  return v[node];
}

dcfg_entry* peer_entry(int domain, std::uint16_t node) {
  if (domain < 0 || domain >= DOMAIN_COUNT) return nullptr;
  return get_entry_from_number(&cluster_domain_info[domain], node);
}

bool forget_peer_link(int domain, std::uint16_t node) {
  peer_link* l = find_peer_link(domain, node);
  if (!l) return true;
  if (l->outstanding || !l->queue.empty() || l->session) return false;
  pool_delete(POOL_PMA, l);
  g_links[domain][node] = nullptr;
  return true;
}

void reset_peer_links_for_testing() {
  for (auto& v : g_links) {
    for (peer_link* l : v) pool_delete(POOL_PMA, l);
    v.clear();
  }
  for (int& c : peer_up_count) c = 0;
}
