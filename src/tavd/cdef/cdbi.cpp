/*
 * Resolves names and ids to records of the loaded class database without changing it. Callers
 * usually turn a class name into an id first, then pass that id to the attribute and action
 * look-ups, which fetch the class record through the asserting accessor and scan its lists in
 * order. The pointers returned point into the class record itself, so they must not be kept across
 * a reload of that class, which frees the record.
 */
#include "tavd/cdef/cdbi.h"

#include <cstring>

#include "tavd/cdef/cdb.h"
#include "tavd/cdef/class_ids.h"
#include "tavd/log/log.h"

int cdbi_get_rm_id(const char* name) {
  if (CDB_max_rm_id == 0xFFFF || !name) return -1;
  for (std::size_t i = 0; i <= CDB_max_rm_id && i < rsrc_mgr_ctrl_ptrs.size(); ++i)
    if (rsrc_mgr_ctrl_ptrs[i] && rsrc_mgr_ctrl_ptrs[i]->rm_name == name) return static_cast<int>(i);
  return -1;
}

std::uint16_t cdbi_get_class_id(const char* name, int cache) {
  if (!name) return kNoClass;
  // The cache also knows classes that are listed but not loaded, so an id from here may still have
  // no record.
  if (cache) return class_id_cache_lookup(name);
  const auto& list = sorted_rsrc_class_ctrl_ptrs;
  if (list.empty()) return kNoClass;
  // This binary search relies on the list being in strcmp order. The bounds are signed because a
  // name before the first entry can drive high to -1: with two entries, mid is 0 and high becomes
  // -1, which ends the loop.
  long low = 0, high = static_cast<long>(list.size()) - 1;
  while (low <= high) {
    long mid = low + (high - low) / 2;
    int c = std::strcmp(name, list[static_cast<std::size_t>(mid)]->def.name.c_str());
    if (c == 0) return list[static_cast<std::size_t>(mid)]->def.class_id;
    if (low == high) break;
    if (c < 0) high = mid - 1;
    else low = mid + 1;
  }
  return kNoClass;
}

rsrc_class_ctrl* cdbi_class(std::uint32_t class_id) {
  // The id is taken as 32 bits so that an oversized value is rejected here instead of being cut
  // down to some valid class id. A slot within range can still be empty.
  if (class_id > CDB_max_class_id || class_id >= rsrc_class_ctrl_ptrs.size()) return nullptr;
  return rsrc_class_ctrl_ptrs[class_id];
}

rsrc_class_ctrl* cdbi_class_checked(std::uint32_t class_id) {
  rsrc_class_ctrl* c = cdbi_class(class_id);
  TAVD_ASSERT(c, static_cast<long>(class_id), CDB_max_class_id, "class not loaded");
  return c;
}

const kz::cdef::Pattr* cdbi_get_pattr_p(std::uint32_t class_id, const char* name, char kind) {
  rsrc_class_ctrl* c = cdbi_class_checked(class_id);
  TAVD_ASSERT(kind == 'P' || kind == 'p', kind, 0, "persistent attribute kind");
  const auto& list = kind == 'P' ? c->def.pattrs_c : c->def.pattrs;
  for (const auto& a : list)
    if (a.name == name) return &a;
  // The two added attributes live outside the definition's lists, so they are tried only after the
  // resource list has no match.
  if (kind == 'p') {
    if (c->has_node_name_list && c->node_name_list.name == name) return &c->node_name_list;
    if (c->active_peer_domain.name == name) return &c->active_peer_domain;
  }
  return nullptr;
}

const kz::cdef::Pattr* cdbi_pattr_by_id(std::uint32_t class_id, std::int32_t id, char kind) {
  rsrc_class_ctrl* c = cdbi_class_checked(class_id);
  const auto& list = kind == 'P' ? c->def.pattrs_c : c->def.pattrs;
  // An ordinary id is the attribute's position in its list: with 12 attributes, ids 0 to 11 are
  // answered here. The added ids are far beyond any real list size and fall through.
  if (id >= 0 && static_cast<std::size_t>(id) < list.size()) return &list[static_cast<std::size_t>(id)];
  if (id == kNodeNameListId && c->has_node_name_list) return &c->node_name_list;
  if (id == kActivePeerDomainId) return &c->active_peer_domain;
  return nullptr;
}

const kz::cdef::Dattr* cdbi_get_dattr_p(std::uint32_t class_id, const char* name, char kind) {
  rsrc_class_ctrl* c = cdbi_class_checked(class_id);
  TAVD_ASSERT(kind == 'D' || kind == 'd', kind, 0, "dynamic attribute kind");
  for (const auto& a : kind == 'D' ? c->def.dattrs_c : c->def.dattrs)
    if (a.name == name) return &a;
  return nullptr;
}

int cdbi_attr_is_locator(std::uint32_t class_id, std::int32_t attr_id) {
  rsrc_class_ctrl* c = cdbi_class_checked(class_id);
  // 0xFFFF marks a class without a locator; without the first test, attribute id 65535 would match
  // it.
  return c->def.locator != 0xFFFF && attr_id == c->def.locator ? 1 : 0;
}

const kz::cdef::Action* cdbi_get_action_p(std::uint32_t class_id, const char* name, char kind) {
  rsrc_class_ctrl* c = cdbi_class_checked(class_id);
  TAVD_ASSERT(kind == 'c' || kind == 'r', kind, 0, "action kind");
  for (const auto& a : kind == 'c' ? c->def.actions_c : c->def.actions)
    if (a.name == name) return &a;
  return nullptr;
}

int cdbi_get_sd_field_id(const kz::cdef::SdDef& sd, const char* name) {
  for (std::size_t i = 0; i < sd.fields.size(); ++i)
    if (sd.fields[i].name == name) return static_cast<int>(i);
  return -1;
}
