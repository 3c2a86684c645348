#include "tavd/dcfg/dcfg.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "tavd/alloc/ctb.h"
#include "tavd/base/paths.h"
#include "tavd/cdef/cdb.h"
#include "tavd/core/services.h"
#include "tavd/core/tavd_state.h"
#include "tavd/core/trace_points.h"
#include "tavd/env/env.h"
#include "tavd/limits/known_addresses.h"
#include "tavd/log/log.h"
#include "tavd/nodes/class_nodes.h"
#include "tavd/nodes/domains.h"
#include "tavd/nodes/peer_domains.h"

dcfg_hooks_t dcfg_hooks;

namespace {

constexpr int kMsgSyscall = 35, kMsgInternal = 137;
constexpr std::uint32_t kModeBits = TAVD_F_PEER_DOMAIN | TAVD_F_MGMT_CP | TAVD_F_MANAGED;

// What the daemon keeps of each node beside its dcfg_entry, by the entry's
// position in its domain's table.
struct node_extra {
  std::uint64_t node_id = 0;
  std::uint32_t seqno = 0;
  std::string key_token;
  dcfg_addresses addrs;
};
struct domain_state {
  std::vector<node_extra> extra;
  bool replacing = false;
};
domain_state g_state[DOMAIN_COUNT];
std::vector<dcfg_group_rec> g_groups;  // the management domain's node groups

const char* const kFiles[] = {"kztav.mntbl", "kztav.ngntbl", "kztav.mcptbl", "kztav.srcntbl"};

void syscall_err(const char* call) {
  int e = errno;
  log_err(LOG_DEST_STDERR, TAVD_HERE, kMsgSyscall, call, e, std::strerror(e));
}

struct fd_guard {
  int fd;
  ~fd_guard() {
    if (fd >= 0) ::close(fd);
  }
};

dcfg_table* to_table(const dcfg_file_image& img, std::vector<node_extra>* extra) {
  auto* t = new dcfg_table;
  t->type = img.type;
  t->seqno = img.seqno;
  extra->clear();
  for (const dcfg_node_rec& n : img.nodes) {
    dcfg_entry e;
    e.node_id = n.node_id;
    e.node_number = n.node_number;
    e.status = n.status;
    e.func_level = n.func_level;
    e.flags = n.flags;
    e.names = n.names;
    t->entries.push_back(std::move(e));
    node_extra x;
    x.node_id = n.node_id;
    x.seqno = n.seqno;
    x.key_token = n.key_token;
    x.addrs.addresses = n.addresses;
    x.addrs.status.assign(n.addresses.size(), 0);
    extra->push_back(std::move(x));
  }
  return t;
}

const dcfg_entry* old_entry(int domain, std::uint64_t id) {
  return get_nodeID_info_from_ID(&cluster_domain_info[domain], id);
}

const node_extra* old_extra(int domain, const dcfg_entry* e) {
  const dcfg_table* t = cluster_domain_info[domain].table;
  if (!t || !e) return nullptr;
  std::size_t i = static_cast<std::size_t>(e - t->entries.data());
  return i < g_state[domain].extra.size() ? &g_state[domain].extra[i] : nullptr;
}

// Carries the live state of the old entries into the new table. The number of old
// entries found (-1 for an empty new table) and of those changed.
int mark_and_copy(int domain, dcfg_table* n, std::vector<node_extra>* nx, std::vector<bool>* kept, int* changed) {
  *changed = 0;
  const dcfg_table* o = cluster_domain_info[domain].table;
  kept->assign(o ? o->entries.size() : 0, false);
  if (n->entries.empty()) return -1;
  int found = 0;
  std::vector<bool> carried(n->entries.size(), false);
  for (std::size_t i = 0; i < n->entries.size(); ++i) {
    dcfg_entry& e = n->entries[i];
    const dcfg_entry* old = o ? old_entry(domain, e.node_id) : nullptr;
    if (!old) continue;
    ++found;
    carried[i] = true;
    (*kept)[static_cast<std::size_t>(old - o->entries.data())] = true;
    if (n->type != DCFG_PEER_NODE) e.node_number = old->node_number;
    e.status = old->status;
    e.func_level = old->func_level;
    const node_extra* ox = old_extra(domain, old);
    if (!ox) continue;
    if ((n->type == DCFG_MCP || n->type == DCFG_MANAGED_NODE) && ox->seqno < (*nx)[i].seqno) {
      e.flags |= 0x4;
      ++*changed;
      if (ox->key_token != (*nx)[i].key_token) e.flags |= 0x8;
    }
    if (n->type == DCFG_MANAGED_NODE) {
      dcfg_addresses& na = (*nx)[i].addrs;
      for (std::size_t a = 0; a < na.addresses.size(); ++a)
        for (std::size_t b = 0; b < ox->addrs.addresses.size(); ++b)
          if (ox->addrs.addresses[b] == na.addresses[a]) na.status[a] = ox->addrs.status[b];
    }
  }
  if (n->type != DCFG_PEER_NODE) {
    // A kept node keeps its number: a new node whose file gives it the same
    // one is numbered like a node the tools gave none. Two entries with one
    // number would end the daemon when the table is numbered, on a table the
    // tools wrote correctly (they numbered the new node before they knew the
    // daemon's numbers).
    std::vector<bool> taken(kNodeNumberLimit, false);
    for (std::size_t i = 0; i < n->entries.size(); ++i)
      if (carried[i]) taken[n->entries[i].node_number] = true;
    for (std::size_t i = 0; i < n->entries.size(); ++i) {
      dcfg_entry& e = n->entries[i];
      if (carried[i] || !e.node_number || !taken[e.node_number]) continue;
      tavd_trace(TRC_DCFG, 0, 6, "dcfg: node 0x%016llx: number %u is kept by another node, numbered anew\n",
                 static_cast<unsigned long long>(e.node_id), e.node_number);
      e.node_number = 0;
    }
  }
  return found;
}

// A table whose nodes the daemon cannot number: node number 0xFFFF, which
// is the daemon's "no node" (a node of that number would be taken for none
// everywhere a number is looked up), or more nodes than numbers below it. One
// number given to two nodes, which the numbering takes for its own
// inconsistency and ends the daemon on. These come from outside tools' files:
// the table is reported and ignored as a corrupt one, and the table in force
// stays. 0, else the check it fails.
int check_node_numbers(const dcfg_file_image& img) {
  if (img.type == DCFG_NODE_GROUP) return 0;
  if (img.nodes.size() >= kNodeNumberLimit) return 8;
  std::vector<bool> numbers(kNodeNumberLimit, false);
  for (const dcfg_node_rec& n : img.nodes) {
    if (n.node_number >= kNodeNumberLimit) return 7;
    if (n.node_number && numbers[n.node_number]) return 9;
    numbers[n.node_number] = true;
  }
  return 0;
}

// The entries of the old table that the new one drops.
std::vector<const dcfg_entry*> dropped(int domain, const std::vector<bool>& kept) {
  std::vector<const dcfg_entry*> out;
  const dcfg_table* o = cluster_domain_info[domain].table;
  if (!o) return out;
  for (std::size_t i = 0; i < o->entries.size(); ++i)
    if (!kept[i]) out.push_back(&o->entries[i]);
  return out;
}

void set_hops() {
  const dcfg_table* t = cluster_domain_info[DOMAIN_PEER].table;
  std::size_t n = t ? t->entries.size() + 1 : 1;
  ctb_default_hops = n >= 0xFFFF ? 0xFFFF : static_cast<std::int32_t>(n);
}

// The connections of a domain's nodes have room of their own in the
// daemon while they set up their sessions.
void learn_addresses(int domain) {
  const dcfg_table* t = cluster_domain_info[domain].table;
  if (domain == DOMAIN_PEER) {
    std::vector<std::string> names;
    if (t)
      for (const dcfg_entry& e : t->entries) names.insert(names.end(), e.names.begin(), e.names.end());
    known_addresses_resolve(known_source::peer_domain, std::move(names));
    return;
  }
  std::vector<std::uint32_t> addresses;
  for (const node_extra& x : g_state[domain].extra)
    addresses.insert(addresses.end(), x.addrs.addresses.begin(), x.addrs.addresses.end());
  known_addresses_set(domain == DOMAIN_MGMT ? known_source::managed_nodes : known_source::management_servers,
                      addresses);
}

// Every managed node out of its peer domain (each domain freed with its last
// member, the array with the last domain).
void drop_all_memberships() {
  for (std::size_t n = 0; n < mn_peer_entry_array.size(); ++n)
    if (mn_peer_entry_array[n].pd) dcfg_rm_mn_in_pd(static_cast<std::uint16_t>(n));
  mn_peer_entry_array.clear();
  mn_peer_entry_array.shrink_to_fit();
}

// Installs the new table of a domain and keeps its extras.
void install(int domain, dcfg_table* t, std::vector<node_extra>&& extra) {
  std::uint16_t had_dd = node_number_DD;
  if (domain == DOMAIN_MGMT) {
    tavd_flags &= ~TAVD_F_DD_NUMBER;
    node_number_DD = 0;
  }
  install_domain_table(domain, t);
  g_state[domain].extra = std::move(extra);
  learn_addresses(domain);
  const dcfg_entry* me = get_nodeID_info_from_ID(&cluster_domain_info[domain], node_ID);
  if (domain == DOMAIN_MGMT) {
    str_node_number_DD.clear();
    if (!mn_peer_entry_array.empty()) {
      if (t->entries.empty()) {
        // The managed nodes' own reports placed them; a table that lists none
        // leaves no member to keep. A member the messaging never added (a
        // node another member's report placed) is still in its peer domain
        // here, which the numbering would take for its own inconsistency and
        // end the daemon on.
        tavd_trace(TRC_DCFG, 0, 4, "dcfg: no managed nodes left: every peer-domain membership ends\n");
        drop_all_memberships();
      } else {
        resize_mn_peer_entry_array(cluster_domain_info[domain].by_number.size());
      }
    }
    if (me) {
      str_node_number_DD = std::to_string(me->node_number);
      tavd_flags |= TAVD_F_DD_NUMBER;
      if (!had_dd && dcfg_hooks.reg_to_new_nodes) dcfg_hooks.reg_to_new_nodes(me->node_number);
    } else {
      node_number_DD = 0;
      update_local_node_names(&cluster_domain_info[domain], kUnknownNodeName);
    }
  } else if (domain == DOMAIN_PEER) {
    if (me) str_node_number_SR = std::to_string(me->node_number);
    set_hops();
  } else {
    update_local_node_names(&cluster_domain_info[domain], kUnknownNodeName);
  }
}

void install_groups(const std::vector<dcfg_group_rec>& groups) {
  g_groups = groups;
  std::vector<std::pair<std::string, std::vector<std::string>>> list;
  for (const dcfg_group_rec& g : groups) list.push_back({g.name, g.members});
  install_node_groups(list);
}

int table_domain(int kind) { return kind == 0 ? DOMAIN_MGMT : kind == 2 ? DOMAIN_MANAGED : DOMAIN_PEER; }
std::uint32_t table_type(int kind) {
  return kind == 0 ? DCFG_MANAGED_NODE : kind == 1 ? DCFG_NODE_GROUP : kind == 2 ? DCFG_MCP : DCFG_PEER_NODE;
}

// A new table made from its image, checked against the current one and not
// yet in force: what the cleaning keeps and drops of the old table is known.
struct prepared {
  int domain = 0;
  dcfg_table* table = nullptr;
  std::vector<node_extra> extra;
  std::vector<const dcfg_entry*> gone;
};

// 0 with the table prepared, or 2 when the cleaning refuses it (a peer-domain
// node that is up would be dropped). Nothing of the daemon changes here.
int prepare(int kind, const dcfg_file_image& img, prepared* p) {
  p->domain = table_domain(kind);
  p->table = to_table(img, &p->extra);
  if (!cluster_domain_info[p->domain].table) return 0;
  std::vector<bool> kept;
  int changed = 0;
  mark_and_copy(p->domain, p->table, &p->extra, &kept, &changed);
  p->gone = dropped(p->domain, kept);
  if (p->domain == DOMAIN_PEER)
    for (const dcfg_entry* e : p->gone)
      if (e->status & (0x1 | 0x4)) {
        tavd_trace(TRC_DCFG, 0, 3, "dcfg: new peer-domain table refused: node %u is up\n", e->node_number);
        delete p->table;
        p->table = nullptr;
        return 2;
      }
  return 0;
}

// Cleans the domain of what the prepared table drops and puts it in force.
void commit(prepared&& p) {
  int domain = p.domain;
  dcfg_table* t = p.table;
  if (cluster_domain_info[domain].table) {
    if (domain == DOMAIN_PEER) {
      for (const dcfg_entry* e : p.gone) {
        remove_node_from_class_nlm(DOMAIN_PEER, kNoClass, e->node_number);
        if (dcfg_hooks.node_removed) dcfg_hooks.node_removed(DOMAIN_PEER, e->node_number, e->node_id);
      }
    } else {
      // A dropped (or, for managed nodes, changed) node's addresses leave the messaging.
      std::vector<const dcfg_entry*> affected = p.gone;
      if (domain == DOMAIN_MGMT)
        for (const dcfg_entry& e : cluster_domain_info[domain].table->entries)
          for (const dcfg_entry& x : t->entries)
            if (x.node_id == e.node_id && (x.flags & 0x4)) affected.push_back(&e);
      for (const dcfg_entry* e : affected)
        if (const node_extra* x = old_extra(domain, e); x && dcfg_hooks.dm_address_removed)
          for (std::uint32_t a : x->addrs.addresses) dcfg_hooks.dm_address_removed(a);
      if (dcfg_hooks.node_removed)
        for (const dcfg_entry* e : p.gone) dcfg_hooks.node_removed(domain, e->node_number, e->node_id);
    }
  }
  install(domain, t, std::move(p.extra));
}

// Replaces the domain's table with the image; 0, or 2 when the cleaning refuses it.
int replace(int kind, const dcfg_file_image& img) {
  prepared p;
  if (int rc = prepare(kind, img, &p)) return rc;
  commit(std::move(p));
  return 0;
}

// The cached table, field by field (higher trace level).
void dump_image(const std::string& path, const dcfg_file_image& img) {
  tavd_trace(TRC_DCFG, 1, 2, "dcfg: %s: type %u sequence %u, %zu entries, status area %u\n", path.c_str(), img.type,
             img.seqno, img.type == DCFG_NODE_GROUP ? img.groups.size() : img.nodes.size(), img.status_area_size);
  for (const dcfg_group_rec& g : img.groups) {
    std::string members;
    for (const std::string& m : g.members) members += " " + m;
    tavd_trace(TRC_DCFG, 1, 7, "dcfg:   group %s sequence %u flags 0x%x, %zu members:%s\n", g.name.c_str(), g.seqno,
               g.flags, g.members.size(), members.c_str());
  }
  for (const dcfg_node_rec& n : img.nodes) {
    std::string names, addresses;
    for (const std::string& m : n.names) names += " " + m;
    for (std::uint32_t a : n.addresses) {
      char text[16];
      std::snprintf(text, sizeof text, " 0x%08x", a);
      addresses += text;
    }
    tavd_trace(TRC_DCFG, 1, 8,
               "dcfg:   node 0x%016llx number %u status 0x%x level %u flags 0x%x sequence %u key token '%s', "
               "names:%s, addresses:%s\n",
               static_cast<unsigned long long>(n.node_id), n.node_number, n.status, n.func_level, n.flags, n.seqno,
               n.key_token.c_str(), names.c_str(), addresses.c_str());
  }
}

// Two numbers separated by a colon, the first decimal, the second in C notation.
int parse_tuning(const char* s, int* a, int* b) {
  if (!s) return 1;
  const char* colon = std::strchr(s, ':');
  if (!colon || colon == s || !colon[1]) return 1;
  char* end = nullptr;
  errno = 0;
  long x = std::strtol(s, &end, 10);
  if (end != colon || errno) return 1;
  long y = std::strtol(colon + 1, &end, 0);
  if (*end || errno) return 1;
  *a = static_cast<int>(x);
  *b = static_cast<int>(y);
  return 0;
}

void recheck() {
  if (tavd_services.cci_check_sessions) tavd_services.cci_check_sessions();
}

}  // namespace

std::string dcfg_table_path(int kind) {
  if (kind == 3) return tavd_paths::var_root() + "/" + cluster_id + "/cfg/" + kFiles[3];
  return tavd_paths::cfg_dir() + "/" + kFiles[kind];
}

int dcfg_cache_table(const std::string& path, std::uint32_t type, dcfg_file_image* out) {
  fd_guard f{::open(path.c_str(), O_RDWR | O_CLOEXEC)};
  if (f.fd < 0) {
    if (errno == ENOENT) return DCFG_MISSING;
    syscall_err("open");
    return DCFG_SYSCALL;
  }
  struct flock lk {};
  lk.l_type = F_WRLCK;
  lk.l_whence = SEEK_SET;
  lk.l_start = 0;
  lk.l_len = 1;
  if (::fcntl(f.fd, F_SETLK, &lk) != 0) {
    if (errno == EACCES || errno == EAGAIN) return DCFG_LOCKED;
    syscall_err("fcntl");
    return DCFG_SYSCALL;
  }
  struct stat st;
  if (::fstat(f.fd, &st) != 0) {
    syscall_err("fstat");
    return DCFG_SYSCALL;
  }
  if (st.st_size == 0) return DCFG_EMPTY;
  void* m = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, f.fd, 0);
  if (m == MAP_FAILED) {
    syscall_err("mmap");
    return DCFG_SYSCALL;
  }
  int error = dcfg_parse_table(static_cast<const std::uint8_t*>(m), static_cast<std::size_t>(st.st_size), type, out);
  ::munmap(m, static_cast<std::size_t>(st.st_size));
  if (!error && type == DCFG_PEER_NODE) {
    int mine = 0;
    for (const dcfg_node_rec& n : out->nodes) mine += n.node_id == node_ID;
    if (mine != 1) error = 5;
  }
  if (!error) error = check_node_numbers(*out);
  if (error) {
    log_err(LOG_DEST_STDERR, TAVD_HERE, kMsgInternal, error, 0, path.c_str());
    *out = dcfg_file_image{};
    return DCFG_BAD;
  }
  tavd_trace(TRC_DCFG, 0, 1, "dcfg: cached %s (%zu entries)\n", path.c_str(),
             type == DCFG_NODE_GROUP ? out->groups.size() : out->nodes.size());
  if (traced(TRC_DCFG, 1)) dump_image(path, *out);
  return DCFG_CACHED;
}

void dcfg_init_sr_domain() {
  dcfg_file_image img;
  int rc = dcfg_cache_table(dcfg_table_path(3), DCFG_PEER_NODE, &img);
  if (rc == DCFG_CACHED) {
    TAVD_ASSERT(!cluster_domain_info[DOMAIN_PEER].table, 0, 0, "a peer-domain table at start-up");
    replace(3, img);
  } else if (rc != DCFG_MISSING) {
    tavd_flags &= ~TAVD_F_PEER_DOMAIN;
  }
}

void dcfg_init_dd_domain() {
  dcfg_file_image img;
  int rc = dcfg_cache_table(dcfg_table_path(0), DCFG_MANAGED_NODE, &img);
  if (rc == DCFG_CACHED) {
    replace(0, img);
    dcfg_file_image groups;
    if (dcfg_cache_table(dcfg_table_path(1), DCFG_NODE_GROUP, &groups) == DCFG_CACHED) install_groups(groups.groups);
  } else if (rc != DCFG_MISSING) {
    tavd_flags &= ~TAVD_F_MGMT_CP;
  }
}

void dcfg_init_mn_domain() {
  tavd_flags &= ~TAVD_F_MANAGED;
  dcfg_file_image img;
  if (dcfg_cache_table(dcfg_table_path(2), DCFG_MCP, &img) == DCFG_CACHED) {
    bool any = !img.nodes.empty();
    replace(2, img);
    if (any) tavd_flags |= TAVD_F_MANAGED;
  }
}

int dcfg_request(int kind, int, const char* argument) {
  std::uint32_t modes = tavd_flags & kModeBits;
  int rc = 0;
  switch (kind) {
    case 0:
    case 1:
    case 2:
    case 3: {
      if (kind <= 1 && !(tavd_flags & TAVD_F_MGMT_CP)) return 5;
      // The suffix names the new file: without one there is no file to read.
      if (!argument) return 1;
      int domain = kind == 1 ? DOMAIN_MGMT : table_domain(kind);
      domain_state& st = g_state[kind == 1 ? DOMAIN_MGMT : domain];
      if (st.replacing) return 2;
      std::string path = dcfg_table_path(kind);
      std::string fresh = path + "." + argument;
      dcfg_file_image img;
      rc = dcfg_cache_table(fresh, table_type(kind), &img);
      if (rc) return rc;
      prepared p;
      if (kind != 1 && (rc = prepare(kind, img, &p)) != 0) return rc;
      // The file takes the table's name before the table is put in force: a
      // rename that fails leaves the daemon and the file at the table path
      // both with the old table, so the request fails as a whole and may be
      // made again; the other way round the daemon would work with a table no
      // file holds, without the rebuild below, while the tools were told it failed.
      if (::rename(fresh.c_str(), path.c_str()) != 0) {
        syscall_err("rename");
        delete p.table;
        return DCFG_SYSCALL;
      }
      st.replacing = true;
      if (kind == 1) install_groups(img.groups);
      else commit(std::move(p));
      st.replacing = false;
      if (kind == 0) {
        install_groups(g_groups);  // members are looked up again
        if (dcfg_hooks.pci_init_prm_DM) dcfg_hooks.pci_init_prm_DM();
        if (dcfg_hooks.redo_reg_select) dcfg_hooks.redo_reg_select(DOMAIN_MGMT, 0);
      } else if (kind == 1) {
        if (dcfg_hooks.redo_reg_select) dcfg_hooks.redo_reg_select(DOMAIN_MGMT, 1);
      } else if (kind == 2) {
        if (dcfg_hooks.pci_init_prm_DM) dcfg_hooks.pci_init_prm_DM();
        const dcfg_table* t = cluster_domain_info[DOMAIN_MANAGED].table;
        if (t && !t->entries.empty()) tavd_flags |= TAVD_F_MANAGED;
        else tavd_flags &= ~TAVD_F_MANAGED;
      } else {
        if (tavd_flags & TAVD_F_CDEFS_LOADED) assign_nodes_to_nlms(&cluster_domain_info[DOMAIN_PEER], kNoClass);
        recheck();
        if (dcfg_hooks.redo_reg_select) dcfg_hooks.redo_reg_select(DOMAIN_PEER, 0);
      }
      break;
    }
    case 4:
      tavd_flags |= TAVD_F_MGMT_CP;
      recheck();
      break;
    case 5: {
      if (!(tavd_flags & TAVD_F_MGMT_CP)) return 5;
      const dcfg_table* t = cluster_domain_info[DOMAIN_MGMT].table;
      if ((t && !t->entries.empty()) || !g_groups.empty()) return 2;
      tavd_flags &= ~TAVD_F_MGMT_CP;
      recheck();
      break;
    }
    case 8: {
      int a = 0, b = 0;
      if (parse_tuning(argument, &a, &b)) return 1;
      // Values the messaging refuses fail the request as a malformed argument
      // would: the tools learn that the tuning is not in force.
      if (dcfg_hooks.set_dm_hb_tuning && !dcfg_hooks.set_dm_hb_tuning(a, b)) return 1;
      break;
    }
    default:
      return 1;
  }
  if ((tavd_flags & kModeBits) != modes && dcfg_hooks.mode_bits_changed) dcfg_hooks.mode_bits_changed();
  return 0;
}

dcfg_addresses* dcfg_node_addresses(int domain, std::uint16_t node) {
  if (domain < 0 || domain >= DOMAIN_COUNT) return nullptr;
  const cluster_domain& d = cluster_domain_info[domain];
  const dcfg_entry* e = get_entry_from_number(&d, node);
  if (!e || !d.table) return nullptr;
  std::size_t i = static_cast<std::size_t>(e - d.table->entries.data());
  return i < g_state[domain].extra.size() ? &g_state[domain].extra[i].addrs : nullptr;
}

const std::string& dcfg_key_token(int domain, std::uint16_t node) {
  static const std::string none;
  if (domain < 0 || domain >= DOMAIN_COUNT) return none;
  const cluster_domain& d = cluster_domain_info[domain];
  const dcfg_entry* e = get_entry_from_number(&d, node);
  if (!e || !d.table) return none;
  std::size_t i = static_cast<std::size_t>(e - d.table->entries.data());
  return i < g_state[domain].extra.size() ? g_state[domain].extra[i].key_token : none;
}

int dcfg_add_mn_in_pd(const char* name, std::size_t name_length, std::uint16_t reporting, std::uint64_t node_id,
                      std::uint64_t cluster) {
  const cluster_domain& dm = cluster_domain_info[DOMAIN_MGMT];
  std::uint16_t node = get_node_num_from_ID(&dm, node_id);
  if (node == kNoNode) return 0;
  std::string pd_name(name, name_length);
  auto entry = [&]() -> mn_peer_entry& {
    if (mn_peer_entry_array.empty()) {
      // First use: the nodes up in the management domain count as up in their
      // peer domains until they report otherwise; the reporting node tells itself.
      mn_peer_entry_array.resize(dm.by_number.size());
      for (std::size_t n = 1; n < dm.by_number.size(); ++n)
        if (dm.by_number[n] && n != reporting && (dm.by_number[n]->status & 0x1)) mn_peer_entry_array[n].flags |= 0x1;
    }
    if (node >= mn_peer_entry_array.size()) mn_peer_entry_array.resize(node + 1u);
    return mn_peer_entry_array[node];
  };
  bool own = reporting == node;
  if (const mn_peer_entry& was = entry(); was.pd) {
    if (was.pd->name == pd_name) return 0;
    if (!own) return 0;
    // Its old domain may be the last one, and the array go with it.
    dcfg_rm_mn_in_pd(node);
  } else if (!own && (was.flags & 0x1)) {
    return 0;
  }
  mnpd_record* pd = find_mnpd_by_name(pd_name);
  if (!pd) pd = add_mnpd(pd_name, cluster, {});
  pd->members.push_back(node);
  mn_peer_entry& me = entry();
  me.pd = pd;
  me.node_number = node;
  return 1;
}

bool dcfg_rm_mn_in_pd(std::uint16_t node) {
  if (node >= mn_peer_entry_array.size()) return false;
  mn_peer_entry& me = mn_peer_entry_array[node];
  mnpd_record* pd = me.pd;
  if (!pd) {
    me.flags &= static_cast<std::uint16_t>(~0x1);
    return false;
  }
  reset_mnpd_pn(pd, node);
  std::erase(pd->members, node);
  me.pd = nullptr;
  if (pd->members.empty()) free_mnpd(pd);
  if (std::none_of(mnpd_by_index.begin(), mnpd_by_index.end(), [](const mnpd_record* r) { return r != nullptr; })) {
    // No peer domain is left: nor is the membership array, until a report needs it again.
    mnpd_by_index.clear();
    mn_peer_entry_array.clear();
    mn_peer_entry_array.shrink_to_fit();
  }
  return true;
}

void resize_mn_peer_entry_array(std::size_t count) {
  const cluster_domain& dm = cluster_domain_info[DOMAIN_MGMT];
  std::vector<std::uint16_t> gone;
  for (std::size_t n = 0; n < mn_peer_entry_array.size(); ++n)
    if (mn_peer_entry_array[n].pd && !(n < count && n < dm.by_number.size() && dm.by_number[n]))
      gone.push_back(static_cast<std::uint16_t>(n));
  // A member the managed-node table no longer lists leaves its peer domain;
  // the other members keep their order. The messaging takes the nodes a table
  // drops out of their peer domains only when it had added them: a member it
  // never added (a node another member's report placed, whose address it
  // could not add) is still there, and its number may lie beyond the new
  // table, which the re-linking would take for its own inconsistency and end
  // the daemon on.
  for (std::uint16_t n : gone) {
    tavd_trace(TRC_DCFG, 0, 5, "dcfg: managed node %u left the table: out of its peer domain\n", n);
    dcfg_rm_mn_in_pd(n);
  }
  if (mn_peer_entry_array.empty()) return;  // the last domain went with them
  std::vector<mn_peer_entry> fresh(count);
  for (std::size_t n = 0; n < count && n < mn_peer_entry_array.size(); ++n) fresh[n] = mn_peer_entry_array[n];
  mn_peer_entry_array.swap(fresh);
}

void dcfg_reset_for_testing() {
  for (domain_state& s : g_state) s = domain_state{};
  g_groups.clear();
}

void tavd_dcfg_register() {
  tavd_services.dcfg_init_sr_domain = dcfg_init_sr_domain;
  tavd_services.dcfg_init_dd_domain = dcfg_init_dd_domain;
  tavd_services.dcfg_init_mn_domain = dcfg_init_mn_domain;
  tavd_services.dcfg_request = dcfg_request;
  tavd_services.domain_node_count = [](int domain) {
    if (domain < 0 || domain >= DOMAIN_COUNT || !cluster_domain_info[domain].table) return 0;
    return static_cast<int>(cluster_domain_info[domain].table->entries.size());
  };
}
