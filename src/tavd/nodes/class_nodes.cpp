/*
 * Keeps the node maps of each resource class, one for the peer domain and one for the management
 * domain, and fills them from the domains' node tables. It also takes nodes out of a command's
 * target list and packs node ids into a name list for a reply. The last part builds select
 * strings: alloc_select_str_buf puts placement clauses in front of an expression and, where names
 * need replacing, has the expression expanded through the three callbacks defined before it.
 */
#include "tavd/nodes/class_nodes.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tavd/alloc/ctb.h"
#include "tavd/cdef/cdb.h"
#include "tavd/cdef/cdbi.h"
#include "tavd/conn/log_conn_cb.h"
#include "tavd/core/tavd_state.h"
#include "tavd/log/log.h"
#include "tavd/nodes/node_maps.h"
#include "tavd/nodes/peer_domains.h"

namespace {

// Slot 0 is the peer domain's and slot 1 serves every other domain index;
// find_first_node_in_map_DD reads slot 1 directly. The slot's address is returned because the map
// functions take a pointer to the map pointer.
node_map** class_slot(int domain, rsrc_class_ctrl* c) { return &c->nlm[domain == DOMAIN_PEER ? 0 : 1]; }

template <typename F>
void for_classes(std::uint16_t class_id, F f) {
  // kNoClass stands for every class present, and empty places in the table are skipped.
  if (class_id == kNoClass) {
    for (rsrc_class_ctrl* c : rsrc_class_ctrl_ptrs)
      if (c) f(c);
    return;
  }
  f(cdbi_class_checked(class_id));
}

}  // namespace

void add_node_to_class_nlm(int domain, std::uint16_t class_id, std::uint32_t node) {
  for_classes(class_id, [&](rsrc_class_ctrl* c) { add_node_to_nlm(class_slot(domain, c), node); });
}

void remove_node_from_class_nlm(int domain, std::uint16_t class_id, std::uint32_t node) {
  for_classes(class_id, [&](rsrc_class_ctrl* c) { remove_node_from_nlm(class_slot(domain, c), node); });
}

void assign_nodes_to_nlms(const cluster_domain* d, std::uint16_t class_id) {
  // Before the class definitions are loaded there are no maps to fill, so the call does nothing.
  // Nodes are added but not removed, and entries with node number 0 are passed over.
  if (!(tavd_flags & TAVD_F_CDEFS_LOADED) || !d->table || d->table->entries.empty()) return;
  for (const dcfg_entry& e : d->table->entries)
    if (e.node_number) add_node_to_class_nlm(d->index, class_id, e.node_number);
}

void assign_class_nodes(std::uint16_t class_id) {
  assign_nodes_to_nlms(&cluster_domain_info[DOMAIN_PEER], class_id);
  assign_nodes_to_nlms(&cluster_domain_info[DOMAIN_MGMT], class_id);
}

// Returns the lowest node in the map that is up, or the highest one in the map if none is. With
// nodes 3, 7 and 9 and just 3 down, the result is 7; with all three down it is 9. The map must
// hold at least one node.
std::uint16_t find_first_node_in_map_DD(std::uint16_t class_id) {
  rsrc_class_ctrl* c = cdbi_class_checked(class_id);
  const node_map* m = c->nlm[1];
  TAVD_ASSERT(m && m->count, class_id, 0, "class without management-domain nodes");
  std::uint32_t highest = 0;
  for (std::uint32_t n = 0; n < m->words.size() * 32; ++n) {
    if (!m->test(n)) continue;
    if (mn_node_up(static_cast<std::uint16_t>(n))) return static_cast<std::uint16_t>(n);
    highest = n;
  }
  return static_cast<std::uint16_t>(highest);
}

// Returns 1 if the node was taken out, 0 if it was not a target and -1 if there is no list at all.
// A node reached through a peer domain follows its own rule below. A command holds a lone target
// in ctb_node under CTB_SINGLE_NODE and several in ctb_nodes, which it owns.
int remove_node_from_node_list(cmd_trkng_blk* ctb, std::uint16_t node) {
  if (ctb->ctb_flags & CTB_SINGLE_NODE) {
    if (ctb->ctb_node != node) return 0;
    ctb->ctb_flags &= ~CTB_SINGLE_NODE;
    delete ctb->ctb_nodes;
    // An empty list is left here and not null, so a later call returns 0 and does not fall through
    // to the shared list of ctb_ptb.
    ctb->ctb_nodes = new node_list;
    return 1;
  }
  node_list* list = ctb->ctb_nodes;
  bool own = true;
  if (!list && ctb->ctb_ptb) {
    ptb_entry* e = get_ptb_info_from_node(ctb->ctb_ptb, node);
    if (e) {
      // The node belongs to a peer domain addressed as a whole: the domain's entry is marked and
      // no list is changed. The result is 1 just when that domain has a single member.
      e->flags |= 0x1;
      const mnpd_record* pd = mnpd_by_index[e->pd_index];
      return pd && pd->members.size() == 1 ? 1 : 0;
    }
    if (get_mnpd_id_from_node(node) != kNoNode) return 0;
    list = ctb->ctb_ptb->nodes.get();
    // This list belongs to ctb_ptb, so the node is removed from it but the command's own fields
    // stay as they are.
    own = false;
  }
  if (!list) return -1;
  // A quick test against the outer bounds, which needs the ranges in ascending order. With 2 to 5
  // and 9 to 12, node 14 is turned away here, while 7 is left for the range search.
  if (list->ranges.empty() || node < list->ranges.front().first || node > list->ranges.back().last) return 0;
  if (!remove_node_from_ranges(list, node)) return 0;
  if (own) {
    if (list->ranges.empty()) {
      delete ctb->ctb_nodes;
      ctb->ctb_nodes = nullptr;
    } else if (list->ranges.size() == 1 && list->ranges[0].first == list->ranges[0].last) {
      // Back to the single form once one node remains: 4 to 5 without 5 leaves 4 to 4, so ctb_node
      // becomes 4.
      ctb->ctb_node = list->ranges[0].first;
      ctb->ctb_flags |= CTB_SINGLE_NODE;
      delete ctb->ctb_nodes;
      ctb->ctb_nodes = nullptr;
    }
  }
  return 1;
}

// Gives one name per id, in the order of the ids, with kUnknownNodeName where none is found. The
// block holds the count, then from byte 8 an offset and a length for each name, then the texts
// with their zeros, padded to a multiple of 8. For "ab" and "cde" the pairs are 24, 3 and 27, 4,
// and the 31 bytes become 32.
std::vector<std::uint8_t> xlate_node_ID_to_NNL(const cluster_domain* d, std::uint16_t session_index,
                                               const std::uint64_t* ids, std::uint32_t count) {
  std::vector<std::string> names;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string name = kUnknownNodeName;
    std::uint64_t id = ids[i];
    if (!d || !d->table) {
      if (id == node_ID && !local_node_names[0].empty()) name = local_node_names[0];
    } else if (d->table->type == DCFG_MCP && id == node_ID) {
      if (const char* n = get_node_name_from_number(d->index, session_index)) name = n;
    } else if (const dcfg_entry* e = get_nodeID_info_from_ID(d, id)) {
      if (!e->names.empty()) name = e->names[0];
    }
    names.push_back(name);
  }
  std::size_t size = 8 + 8 * names.size();
  for (const std::string& n : names) size += n.size() + 1;
  size = (size + 7) & ~std::size_t{7};
  std::vector<std::uint8_t> v(size, 0);
  auto put32 = [&](std::size_t o, std::uint32_t x) { std::memcpy(v.data() + o, &x, 4); };
  put32(0, static_cast<std::uint32_t>(names.size()));
  std::size_t at = 8 + 8 * names.size();
  for (std::size_t i = 0; i < names.size(); ++i) {
    put32(8 + 8 * i, static_cast<std::uint32_t>(at));
    put32(12 + 8 * i, static_cast<std::uint32_t>(names[i].size() + 1));
    std::memcpy(v.data() + at, names[i].c_str(), names[i].size() + 1);
    at += names[i].size() + 1;
  }
  return v;
}

std::vector<std::uint8_t> xlate_node_ID_to_NNL(const cmd_trkng_blk* ctb, const std::uint64_t* ids, std::uint32_t count) {
  const cluster_domain* d = nullptr;
  std::uint16_t index = 0;
  // A globalized command with domain scope takes the peer table if there is one; otherwise the
  // session's domain is used. With neither, the domain stays null and just this node's own id can
  // get a name.
  if ((ctb->ctb_flags & (CTB_GLOBALIZED | CTB_SCOPE_DM)) == (CTB_GLOBALIZED | CTB_SCOPE_DM) &&
      cluster_domain_info[DOMAIN_PEER].table) {
    d = &cluster_domain_info[DOMAIN_PEER];
  } else if (const log_conn_cb* s = ctb->ctb_session) {
    if (s->lccb_domain >= 0 && s->lccb_domain < DOMAIN_COUNT) d = &cluster_domain_info[s->lccb_domain];
    if (ctb->ctb_origin >= 0 && ctb->ctb_origin <= 0xFFFF) index = static_cast<std::uint16_t>(ctb->ctb_origin);
  }
  return xlate_node_ID_to_NNL(d, index, ids, count);
}

// Gives the expander the name for an attribute or field id, or null if the class, id, field or
// type does not match. The text belongs to the class definition, which must outlive the expansion.
const char* map_id_to_name(void* ctx, int id, std::uint32_t field_index, kz_data_type_t type) {
  auto* x = static_cast<select_expand_ctx*>(ctx);
  rsrc_class_ctrl* c = cdbi_class(x->class_id);
  if (!c) return nullptr;
  if (id == kActivePeerDomainId) return "__ActivePeerDomain";
  const kz::cdef::Pattr* a = nullptr;
  // A node name list is written as the class's node id attribute; translate_value turns the names
  // compared with it into ids to match.
  if (id == kNodeNameListId) {
    a = c->nodeids_attr_id >= 0 ? &c->def.pattrs[static_cast<std::size_t>(c->nodeids_attr_id)] : nullptr;
    return a ? a->name.c_str() : nullptr;
  }
  if (id < 0 || static_cast<std::size_t>(id) >= c->def.pattrs.size()) return nullptr;
  a = &c->def.pattrs[static_cast<std::size_t>(id)];
  if (field_index == CU_EXPR_NO_FIELD) return a->data_type == static_cast<std::uint32_t>(type) ? a->name.c_str() : nullptr;
  if (!a->sd || field_index >= a->sd->fields.size() || a->sd->fields[field_index].type != static_cast<std::uint32_t>(type))
    return nullptr;
  return a->sd->fields[field_index].name.c_str();
}

int translate_value(void* ctx, int id, std::uint32_t count, kz_data_type_t type, const kz_value_t* value,
                    kz_data_type_t* out_type, kz_value_t* out_value) {
  if (id != kNodeNameListId) return 1;  // only node names become node ids
  if (count != 1 || (type != KZ_CHAR_PTR && type != KZ_CHAR_PTR_ARRAY)) return 2;
  auto* x = static_cast<select_expand_ctx*>(ctx);
  std::vector<const char*> names;
  if (type == KZ_CHAR_PTR) {
    names.push_back(value->ptr_char ? value->ptr_char : "");
  } else if (value->ptr_array) {
    for (std::uint32_t i = 0; i < value->ptr_array->count; ++i)
      names.push_back(value->ptr_array->elements[i].ptr_char ? value->ptr_array->elements[i].ptr_char : "");
  }
  std::vector<std::uint64_t> ids;
  for (const char* n : names) {
    if (x->domain && x->domain->table) {
      // A group is looked up first, so it wins over a node of the same name, and it stands for all
      // its members that have a node record.
      if (node_group_rec* g = find_node_group(x->domain, n)) {
        for (const auto& m : g->members)
          if (m.second) ids.push_back(m.second->node_id);
        continue;
      }
      if (dcfg_entry* e = find_node_by_name(x->domain, n)) ids.push_back(e->node_id);
    } else if (cmp_local_node_name(n) == 0) {
      ids.push_back(node_ID);
    }
  }
  // When no name is known, one id of all ones keeps the list from being empty.
  if (ids.empty()) ids.push_back(0xFFFFFFFFFFFFFFFFull);
  // Allocated with calloc because free_value releases it with free.
  auto* a = static_cast<kz_array_t*>(std::calloc(1, KZ_ARRAY_SIZE(ids.size())));
  TAVD_ASSERT(a, static_cast<long>(ids.size()), 0, "translate_value");
  a->count = static_cast<std::uint32_t>(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) a->elements[i].val_uint64 = ids[i];
  *out_type = KZ_UINT64_ARRAY;
  out_value->ptr_array = a;
  return 0;
}

void free_value(void*, kz_data_type_t type, kz_value_t value) {
  TAVD_ASSERT(type == KZ_UINT64_ARRAY, type, 0, "free_value");
  std::free(value.ptr_array);
}

std::string alloc_select_str_buf(const cluster_domain* d, cu_expr_handle_t select, const char* select_text,
                                 bool node_name, bool peer_domain, std::uint16_t class_id,
                                 const kz::cdef::Pattr* locator, std::uint64_t variety_map, std::uint32_t highest_variety) {
  std::string clauses;
  char buf[160];
  if (locator) {
    if (locator->data_type == KZ_UINT64_ARRAY) {
      // For the management domain the clause names __NodeID where the other form has this node's
      // id written out.
      if (d && d->index == DOMAIN_MGMT)
        std::snprintf(buf, sizeof buf, "(%s |< {__NodeID}) && ", locator->name.c_str());
      else
        std::snprintf(buf, sizeof buf, "(%s |< {0x%016" PRIx64 "}) && ", locator->name.c_str(), node_ID);
    } else {
      std::snprintf(buf, sizeof buf, "(%s |< {%d}) && ", locator->name.c_str(), static_cast<int>(node_number_SR));
    }
    clauses += buf;
  }
  if (variety_map) {
    std::string list;
    // Bit v - 1 stands for variety v. The loop joins neighbours into runs: a map of 0x2F with a
    // highest variety of 6 gives 1..4,6, and a run of two is written as 1,2.
    for (std::uint32_t v = 1; v <= highest_variety && v <= 64; ++v) {
      if (!(variety_map >> (v - 1) & 1)) continue;
      std::uint32_t last = v;
      while (last + 1 <= highest_variety && last + 1 <= 64 && (variety_map >> last & 1)) ++last;
      if (last == v) std::snprintf(buf, sizeof buf, "%u,", v);
      else if (last == v + 1) std::snprintf(buf, sizeof buf, "%u,%u,", v, last);
      else std::snprintf(buf, sizeof buf, "%u..%u,", v, last);
      list += buf;
      v = last;
    }
    // The list stays empty if every set bit lies above highest_variety, and then no clause is
    // added.
    if (!list.empty()) {
      list.pop_back();
      clauses += "(Variety |< {" + list + "}) && ";
    }
  }
  // The select expression may be missing just when a locator clause alone makes up the string.
  TAVD_ASSERT(select || (locator && !variety_map), 0, 0, "select string missing");
  std::string expr;
  if (select && (node_name || peer_domain)) {
    select_expand_ctx ctx{d, class_id};
    char* text = nullptr;
    int rc = cu_expand_expr_1(select, map_id_to_name, translate_value, free_value, &ctx, &text);
    TAVD_ASSERT(rc == 0, rc, class_id, "select string expansion");
    expr = text;
    cu_free_expanded_1(text);
  } else if (select_text) {
    expr = select_text;
  }
  if (clauses.empty()) return expr;
  // Cuts off the trailing " && ", which is four characters.
  if (expr.empty()) return clauses.substr(0, clauses.size() - 4);
  // The parentheses keep an "or" inside the expression from escaping the placement clauses, since
  // "and" binds tighter.
  return clauses + "(" + expr + ")";
}

void free_class_node_maps(rsrc_class_ctrl* c) {
  for (node_map*& m : c->nlm) {
    delete m;
    // Cleared so that a second call, or a later addition, does not meet a freed map.
    m = nullptr;
  }
}
