/*
 * Holds the tables of the three domains and translates between node ids, node numbers and node
 * names. install_domain_table drops the old table's links, settles the node numbers, then indexes
 * the entries by number, by id in one hash shared by the domains, and by name. The indexes keep
 * pointers into the table's entry vector, so that vector must not grow or move while the table is
 * installed. The local node is looked up last, through the indexes just built. Node groups resolve
 * their members through the management domain's name tree, so they are installed after its table.
 */
#include "tavd/nodes/domains.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "tavd/alloc/memory.h"
#include "tavd/alloc/pools.h"
#include "tavd/log/log.h"

cluster_domain cluster_domain_info[DOMAIN_COUNT];

namespace {

// The records' indexes and flag words, set before anything runs (after the
// array, which is defined first in this file).
const bool g_records_named = [] {
  const std::uint32_t flags[DOMAIN_COUNT] = {0, 0x10000000, 0x20000000};
  for (int i = 0; i < DOMAIN_COUNT; ++i) {
    cluster_domain_info[i].index = i;
    cluster_domain_info[i].flags = flags[i];
  }
  return true;
}();

}  // namespace
std::uint16_t node_number_DD = 0;
std::string str_node_number_DD;
void (*update_session_node_names)(cluster_domain* domain, const char* name) = nullptr;

namespace {

// node_ID_hash_table: eye-catcher 0x4E494854, shift 3, mask 0x1FF8, 1024 chains.
struct node_id_hash {
  std::uint32_t eye = 0x4E494854;
  std::uint32_t shift = 3;
  std::uint64_t mask = 0x1FF8;
  dcfg_entry* first[1024] = {};
  dcfg_entry* last[1024] = {};
};
node_id_hash* g_hash = nullptr;

// Bits 3 to 12 of the id choose the chain: 0x12345 & 0x1FF8 is 0x340, shifted by 3 gives chain
// 104, and ids 0x12340 to 0x12347 share it. The result stays within 0 to 1023. The hash must exist
// before this is called.
std::size_t chain(std::uint64_t id) { return static_cast<std::size_t>((id & g_hash->mask) >> g_hash->shift); }

// Appends at the tail, so a lookup meets entries in the order they were installed.
void hash_add(dcfg_entry* e) {
  alloc_node_ID_hash_table();
  std::size_t c = chain(e->node_id);
  e->hash_next = nullptr;
  if (g_hash->last[c]) g_hash->last[c]->hash_next = e;
  else g_hash->first[c] = e;
  g_hash->last[c] = e;
}

// Finds the entry by address, not by id, because entries of several domains may carry the same id
// in one chain.
void hash_remove(dcfg_entry* e) {
  if (!g_hash) return;
  std::size_t c = chain(e->node_id);
  dcfg_entry* prev = nullptr;
  for (dcfg_entry* x = g_hash->first[c]; x; prev = x, x = x->hash_next) {
    if (x != e) continue;
    if (prev) prev->hash_next = x->hash_next;
    else g_hash->first[c] = x->hash_next;
    // When the tail goes, its predecessor becomes the tail; for a lone entry that is null, which
    // tells hash_add to start the chain anew.
    if (g_hash->last[c] == x) g_hash->last[c] = prev;
    return;
  }
}

// The group records belong to group_list; the tree only indexes them.
void drop_groups(cluster_domain& d) {
  // The key kind doubles as the mark that the tree is set up, so this also works before the first
  // groups arrive.
  if (d.groups.key_kind != 3) rst_init(&d.groups, 3);
  for (node_group_rec* g : d.group_list) {
    void* o = g;
    // Unlinked before the delete, since the tree orders by the name held inside the record.
    rst_delete(&d.groups, &o);
    delete g;
  }
  d.group_list.clear();
}

void drop_table(cluster_domain& d) {
  // The tree's names point into the entries' strings, so it is emptied while the table still
  // exists.
  rst_clean(&d.names);
  if (!d.table) return;
  // Unlinking needs each entry's node id and chain link, so it comes before the table is freed.
  for (dcfg_entry& e : d.table->entries) hash_remove(&e);
  delete d.table;
  d.table = nullptr;
  d.by_number.clear();
}

}  // namespace

void alloc_node_ID_hash_table() {
  if (!g_hash) g_hash = new node_id_hash;
}

// A null table just leaves the domain without one: the function returns before the local node's
// number or the session names are touched.
void install_domain_table(int domain, dcfg_table* table) {
  TAVD_ASSERT(domain >= 0 && domain < DOMAIN_COUNT, domain, 0, "domain index");
  cluster_domain& d = cluster_domain_info[domain];
  d.index = domain;
  if (d.names.key_kind != 2) rst_init(&d.names, 2);
  drop_table(d);
  d.table = table;
  if (!table) return;
  std::uint32_t highest = 0;
  for (const dcfg_entry& e : table->entries) highest = std::max<std::uint32_t>(highest, e.node_number);
  // Sized for the highest given number and for the entry count, whichever is larger: numbers 0, 0,
  // 5 give six slots, and three unnumbered entries give four. Slot 0 stays empty.
  std::size_t size = std::max<std::size_t>(highest, table->entries.size()) + 1;
  d.by_number.assign(size, nullptr);
  // Given numbers are placed first, so that the numbering pass below can see which ones are taken.
  for (dcfg_entry& e : table->entries) {
    e.table_type = table->type;
    if (!e.node_number) continue;
    TAVD_ASSERT(!d.by_number[e.node_number], e.node_number, domain, "two entries with one node number");
    d.by_number[e.node_number] = &e;
  }
  // Numbers 0, 2, 0 become 1, 2, 3: the first entry takes 1, and the last one skips the taken 1
  // and 2.
  std::uint16_t next = 1;
  for (dcfg_entry& e : table->entries) {
    if (e.node_number) continue;
    while (next < d.by_number.size() && d.by_number[next]) ++next;
    if (next >= d.by_number.size()) d.by_number.resize(next + 1u, nullptr);
    e.node_number = next;
    d.by_number[next] = &e;
  }
  for (dcfg_entry& e : table->entries) hash_add(&e);
  // Control points and node groups get no name bindings, so find_node_by_name finds nothing in a
  // domain with such a table.
  if (table->type == DCFG_MANAGED_NODE || table->type == DCFG_PEER_NODE) {
    for (dcfg_entry& e : table->entries)
      for (const std::string& n : e.names) {
        auto* b = static_cast<node_name_binding*>(alloc_element(POOL_NNB));
        // The binding borrows the entry's string and is valid only as long as the table.
        b->name = n.c_str();
        b->entry = &e;
        void* o = b;
        if (!rst_insert(&d.names, &o)) free_element(POOL_NNB, b);  // a name keeps its first entry
      }
  }
  // The local node's number and name in the domain.
  dcfg_entry* me = get_nodeID_info_from_ID(&d, node_ID);
  const char* my_name = kUnknownNodeName;
  if (me && domain != DOMAIN_MANAGED) {
    if (domain == DOMAIN_PEER) node_number_SR = me->node_number;
    else node_number_DD = me->node_number;
    if (!me->names.empty()) my_name = me->names[0].c_str();
  }
  update_local_node_names(&d, my_name);
}

void install_node_groups(const std::vector<std::pair<std::string, std::vector<std::string>>>& groups) {
  cluster_domain& d = cluster_domain_info[DOMAIN_MGMT];
  drop_groups(d);
  for (const auto& [name, members] : groups) {
    auto* g = new node_group_rec;
    g->name_text = name;
    // Set after the text is assigned, because it points into the record's own string.
    g->name = g->name_text.c_str();
    // A member name without an entry is kept with a null pointer; the others point into the
    // current management table.
    for (const std::string& m : members) g->members.push_back({m, find_node_by_name(&d, m.c_str())});
    // A search key laid out like the start of node_group_rec, with the name as its second word.
    struct {
      std::uint32_t eye;
      const char* name;
    } key{0, g->name};
    void* o = &key;
    if (rst_find(&d.groups, &o)) {
      delete g;  // a duplicate group name is dropped
      continue;
    }
    static_assert(offsetof(node_group_rec, name) == sizeof(void*), "the group tree reads the name as the second word");
    // Set again because rst_find received the address of this pointer.
    o = g;
    rst_insert(&d.groups, &o);
    d.group_list.push_back(g);
  }
}

// Clears the daemon's shared identity as well, so a test sets node_ID before installing a table;
// the session hook stays in place.
void reset_domains_for_testing() {
  for (cluster_domain& d : cluster_domain_info) {
    drop_table(d);
    drop_groups(d);
  }
  delete g_hash;
  g_hash = nullptr;
  local_node_names[0].clear();
  local_node_names[1].clear();
  node_ID = 0;
  node_number_SR = 0;
  node_number_DD = 0;
  str_node_number_DD.clear();
}

dcfg_entry* get_nodeID_info_from_ID(const cluster_domain* domain, std::uint64_t id) {
  if (!domain || !domain->table || !g_hash) return nullptr;
  // The hash spans the domains, so an id match alone is not enough; the table type selects the
  // entry.
  for (dcfg_entry* e = g_hash->first[chain(id)]; e; e = e->hash_next)
    if (e->node_id == id && e->table_type == domain->table->type) return e;
  return nullptr;
}

std::uint16_t get_node_num_from_ID(const cluster_domain* domain, std::uint64_t id) {
  dcfg_entry* e = get_nodeID_info_from_ID(domain, id);
  return e ? e->node_number : kNoNode;
}

// Number 0 and gaps hold null and numbers past the end are refused, so kNoNode from a failed id
// lookup also ends as no entry.
dcfg_entry* get_entry_from_number(const cluster_domain* domain, std::uint32_t number) {
  if (!domain || number >= domain->by_number.size()) return nullptr;
  return domain->by_number[number];
}

const char* get_node_name_from_number(int domain, std::uint32_t number) {
  if (domain < 0 || domain >= DOMAIN_COUNT) return kUnknownNodeName;
  const dcfg_entry* e = get_entry_from_number(&cluster_domain_info[domain], number);
  if (!e || e->names.empty()) return kUnknownNodeName;
  if (e->table_type == DCFG_MCP || e->table_type == DCFG_MANAGED_NODE || e->table_type == DCFG_PEER_NODE)
    return e->names[0].c_str();
  return kUnknownNodeName;
}

// Returns 0 on equality; a null name compares as an empty one.
int cmp_local_node_name(const char* name) {
  return std::strcmp(local_node_names[0].c_str(), name ? name : "");
}

dcfg_entry* find_node_by_name(const cluster_domain* domain, const char* name) {
  // The key kind is 2 only once a table install has set up the tree, so earlier lookups end here.
  if (!domain || !name || domain->names.key_kind != 2) return nullptr;
  node_name_binding key{name, nullptr};
  void* o = &key;
  if (!rst_find(const_cast<rst_tree*>(&domain->names), &o)) return nullptr;
  return static_cast<node_name_binding*>(o)->entry;
}

node_group_rec* find_node_group(const cluster_domain* domain, const char* name) {
  if (!domain || !name || domain->groups.key_kind != 3) return nullptr;
  struct {
    std::uint32_t eye;
    const char* name;
  } key{0, name};
  void* o = &key;
  if (!rst_find(const_cast<rst_tree*>(&domain->groups), &o)) return nullptr;
  return static_cast<node_group_rec*>(o);
}

// Scans down from the last slot to 1, since the array may end in empty slots when there are more
// slots than numbered nodes.
std::uint32_t domain_highest_node(const cluster_domain* domain) {
  if (!domain || domain->by_number.empty()) return 0;
  for (std::size_t n = domain->by_number.size(); n-- > 1;)
    if (domain->by_number[n]) return static_cast<std::uint32_t>(n);
  return 0;
}

void update_local_node_names(cluster_domain* domain, const char* name) {
  if (update_session_node_names) update_session_node_names(domain, name);
}
