#include "mccli/lib/mccli_defs.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mccli/lib/mccli_frame.h"
#include "mccli/lib/mccli_output.h"
#include "mccli/lib/mccli_parse.h"

namespace {

struct Set {
  void* rsp = nullptr;
  std::uint32_t count = 0;
  bool have = false;
  bool texts = false;
};

struct ClassEntry {
  mc_qdef_rsrc_class_rsp_t* cls = nullptr;
  Set rp, rd, cp, cd;  // resource and class persistent and dynamic attributes
  Set ra, ca;          // resource and class actions
  Set sd[14];
  Set vv[12];
};

struct Cache {
  mc_qdef_rsrc_class_rsp_t* list = nullptr;
  std::uint32_t count = 0;
  bool have = false;
  std::vector<ClassEntry> entries;
  unsigned queries = 0;
} g;

void drop(Set& s) {
  if (s.rsp) mc_free_response_1(s.rsp);
  s = Set{};
}

std::uint32_t opts(bool texts) { return texts ? 0 : MC_QDEF_OPTS_NODSCRP; }

bool same(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

bool load_class_list(mc_sess_hndl_t s, bool texts) {
  if (g.have) return true;
  mc_qdef_rsrc_class_rsp_t* list = nullptr;
  std::uint32_t count = 0;
  ++g.queries;
  int rc = mc_qdef_resource_class_bp_1(s, &list, &count, opts(texts), nullptr);
  if (rc != 0) {
    doTAVError("mc_qdef_resource_class_bp", rc);
    return false;
  }
  g.list = list;
  g.count = count;
  g.have = true;
  g.entries.assign(count, ClassEntry{});
  for (std::uint32_t i = 0; i < count; ++i) g.entries[i].cls = &list[i];
  return true;
}

ClassEntry* find_class(mc_sess_hndl_t s, const char* name, bool texts = false) {
  if (!load_class_list(s, texts)) return nullptr;
  for (ClassEntry& e : g.entries)
    if (same(e.cls->mc_class_name, name)) return &e;
  mccli_class_not_defined(name ? name : "");
  return nullptr;
}

// Fills a set once with query(&rsp, &count); a set had without texts is
// queried again when texts are asked for. 0, or -1 when the call failed
// (reported under `call`).
template <class Rsp, class Query>
int fill(Set& set, bool texts, const char* call, Query query) {
  if (set.have && texts && !set.texts) drop(set);
  if (set.have) return 0;
  Rsp* rsp = nullptr;
  std::uint32_t n = 0;
  ++g.queries;
  int rc = query(&rsp, &n);
  if (rc != 0) return doTAVError(call, rc);
  set.rsp = rsp;
  set.count = n;
  set.have = true;
  set.texts = texts;
  return 0;
}

bool fetch_pattrs(mc_sess_hndl_t s, ClassEntry& e, bool cls, Set& set, bool texts) {
  auto query = [&](mc_qdef_pattr_rsp_t** rsp, std::uint32_t* n) {
    return mc_qdef_p_attribute_bp_1(s, rsp, n, opts(texts), e.cls->mc_class_name, cls ? 1 : 0, nullptr, 0);
  };
  return fill<mc_qdef_pattr_rsp_t>(set, texts, "mc_qdef_p_attribute_bp", query) == 0;
}

bool fetch_dattrs(mc_sess_hndl_t s, ClassEntry& e, bool cls, Set& set, bool texts) {
  auto query = [&](mc_qdef_dattr_rsp_t** rsp, std::uint32_t* n) {
    return mc_qdef_d_attribute_bp_1(s, rsp, n, opts(texts), e.cls->mc_class_name, cls ? 1 : 0, nullptr, 0);
  };
  return fill<mc_qdef_dattr_rsp_t>(set, texts, "mc_qdef_d_attribute_bp", query) == 0;
}

bool fetch_attrs(mc_sess_hndl_t s, ClassEntry& e, bool cls, bool texts) {
  Set& p = cls ? e.cp : e.rp;
  Set& d = cls ? e.cd : e.rd;
  // Texts asked for: both sets fetched without them are dropped first.
  if (texts) {
    if (p.have && !p.texts) drop(p);
    if (d.have && !d.texts) drop(d);
  }
  return fetch_pattrs(s, e, cls, p, texts) && fetch_dattrs(s, e, cls, d, texts);
}

mc_qdef_pattr_rsp_t* pattrs(Set& s) { return static_cast<mc_qdef_pattr_rsp_t*>(s.rsp); }
mc_qdef_dattr_rsp_t* dattrs(Set& s) { return static_cast<mc_qdef_dattr_rsp_t*>(s.rsp); }

// Kind and record of an attribute: persistent set first.
int find_attr(ClassEntry& e, bool cls, const char* name, int* kind, void** def) {
  Set& p = cls ? e.cp : e.rp;
  Set& d = cls ? e.cd : e.rd;
  for (std::uint32_t i = 0; i < p.count; ++i) {
    mc_qdef_pattr_rsp_t& a = pattrs(p)[i];
    if (same(a.mc_program_name, name)) {
      if (kind) *kind = MCCLI_ATTR_PERSISTENT;
      if (def) *def = &a;
      return 0;
    }
  }
  for (std::uint32_t i = 0; i < d.count; ++i) {
    mc_qdef_dattr_rsp_t& a = dattrs(d)[i];
    if (same(a.mc_program_name, name)) {
      if (kind) *kind = MCCLI_ATTR_DYNAMIC;
      if (def) *def = &a;
      return 0;
    }
  }
  return -1;
}

// A name the expansion takes: a definition of either set, without an error
// of its own, of that name. The lookups above find a definition whatever its
// element's error.
bool valid_name(ClassEntry& e, bool cls, const char* name) {
  Set& p = cls ? e.cp : e.rp;
  Set& d = cls ? e.cd : e.rd;
  for (std::uint32_t i = 0; i < p.count; ++i)
    if (pattrs(p)[i].mc_error.mc_errnum == 0 && same(pattrs(p)[i].mc_program_name, name)) return true;
  for (std::uint32_t i = 0; i < d.count; ++i)
    if (dattrs(d)[i].mc_error.mc_errnum == 0 && same(dattrs(d)[i].mc_program_name, name)) return true;
  return false;
}

int attr_def(mc_sess_hndl_t s, const char* class_name, const char* attr, bool cls, bool texts, int* kind, void** def) {
  ClassEntry* e = find_class(s, class_name);
  if (!e || !fetch_attrs(s, *e, cls, texts)) return -1;
  if (find_attr(*e, cls, attr, kind, def) != 0) return mccli_inv_attr_name(attr ? attr : "");
  return 0;
}

int p_attr_def(mc_sess_hndl_t s, const char* class_name, bool cls, bool texts, const char* attr,
               mc_qdef_pattr_rsp_t** def) {
  ClassEntry* e = find_class(s, class_name);
  if (!e) return -1;
  Set& p = cls ? e->cp : e->rp;
  if (!fetch_pattrs(s, *e, cls, p, texts)) return -1;
  for (std::uint32_t i = 0; i < p.count; ++i) {
    mc_qdef_pattr_rsp_t& a = pattrs(p)[i];
    if (same(a.mc_program_name, attr)) {
      *def = &a;
      return 0;
    }
  }
  return mccli_inv_attr_name(attr ? attr : "");
}

bool fetch_actions(mc_sess_hndl_t s, ClassEntry& e, bool cls, bool texts) {
  return fill<mc_qdef_actions_rsp_t>(cls ? e.ca : e.ra, texts, "mc_qdef_actions_bp",
                                     [&](mc_qdef_actions_rsp_t** rsp, std::uint32_t* n) {
                                       return mc_qdef_actions_bp_1(s, rsp, n, opts(texts), e.cls->mc_class_name,
                                                                   cls ? 1 : 0, nullptr, 0);
                                     }) == 0;
}

int action_def(mc_sess_hndl_t s, const char* class_name, const char* action, bool cls, bool texts, mc_action_t** def) {
  ClassEntry* e = find_class(s, class_name);
  if (!e || !fetch_actions(s, *e, cls, texts)) return -1;
  Set& set = cls ? e->ca : e->ra;
  auto* rsp = static_cast<mc_qdef_actions_rsp_t*>(set.rsp);
  for (std::uint32_t i = 0; i < set.count; ++i) {
    if (rsp[i].mc_error.mc_errnum != 0) continue;
    for (std::uint32_t k = 0; k < rsp[i].mc_action_count; ++k)
      if (same(rsp[i].mc_actions[k].mc_program_name, action)) {
        if (def) *def = &rsp[i].mc_actions[k];
        return 0;
      }
  }
  return mccli_undactionname_error(class_name);
}

// A wildcard's kinds and property mask.
struct Wildcard {
  bool p = false, d = false;
  unsigned long mask = 0xffff;
};
bool read_wildcard(const char* name, Wildcard* w) {
  if (!name || name[0] != '*') return false;
  char k = name[1] ? name[1] : 'b';
  w->p = k == 'p' || k == 'b';
  w->d = k == 'd' || k == 'b';
  if (name[1] && name[2]) w->mask = std::strtoul(name + 2, nullptr, 0);
  return true;
}
bool mask_matches(unsigned long mask, unsigned props) { return mask == 0xffff || (props & mask) != 0; }

int expand(mc_sess_hndl_t s, const char* class_name, bool cls, unsigned flags, char** names, unsigned count,
           char*** expanded, unsigned* expanded_count) {
  *expanded = nullptr;
  *expanded_count = 0;
  ClassEntry* e = find_class(s, class_name);
  if (!e || !fetch_attrs(s, *e, cls, false)) return -1;
  Set& p = cls ? e->cp : e->rp;
  Set& d = cls ? e->cd : e->rd;
  if (!(flags & MCCLI_EXPAND_WILDCARDS)) {
    bool bad = false;
    unsigned kept = 0;
    for (unsigned i = 0; i < count; ++i) {
      if (!valid_name(*e, cls, names[i])) {
        mccli_inv_attr_name(names[i]);
        bad = true;
        continue;
      }
      if (mccli_is_name_in_list(names, static_cast<int>(kept), names[i])) continue;
      names[kept++] = names[i];
    }
    *expanded = kept ? names : nullptr;
    *expanded_count = kept;
    return bad ? -1 : 0;
  }
  bool bad = false;
  for (unsigned i = 0; i < count; ++i) {
    Wildcard w;
    if (read_wildcard(names[i], &w)) continue;
    if (!valid_name(*e, cls, names[i])) {
      mccli_inv_attr_name(names[i]);
      bad = true;
    }
  }
  if (bad) return -1;
  std::vector<std::string> out;
  auto add = [&](const char* n) {
    for (const std::string& o : out)
      if (o == n) return;
    out.emplace_back(n);
  };
  for (unsigned i = 0; i < count; ++i) {
    Wildcard w;
    if (!read_wildcard(names[i], &w)) {
      add(names[i]);
      continue;
    }
    if (w.p)
      for (std::uint32_t k = 0; k < p.count; ++k) {
        mc_qdef_pattr_rsp_t& a = pattrs(p)[k];
        if (a.mc_error.mc_errnum == 0 && a.mc_program_name && mask_matches(w.mask, a.mc_properties))
          add(a.mc_program_name);
      }
    if (w.d)
      for (std::uint32_t k = 0; k < d.count; ++k) {
        mc_qdef_dattr_rsp_t& a = dattrs(d)[k];
        if (a.mc_error.mc_errnum != 0 || !a.mc_program_name || !mask_matches(w.mask, a.mc_properties)) continue;
        if ((flags & MCCLI_EXPAND_NO_QUANTUM) && a.mc_variable_type == 3) continue;
        add(a.mc_program_name);
      }
  }
  if (out.empty()) return 0;
  std::vector<const char*> t;
  std::vector<unsigned> l;
  for (const std::string& o : out) {
    t.push_back(o.c_str());
    l.push_back(static_cast<unsigned>(o.size()));
  }
  char** list = mccli_pack_list(t.data(), l.data(), static_cast<unsigned>(out.size()));
  if (!list) return mccli_nomem_error();
  *expanded = list;
  *expanded_count = static_cast<unsigned>(out.size());
  return 0;
}

void field_str(FILE* f, const char* s, const char* d) {
  mccli_output_string(f, s);
  std::fputs(d, f);
}
void field_int(FILE* f, long long v, const char* d) { std::fprintf(f, "%lld%s", v, d); }

void print_value(FILE* f, const char* name, kz_data_type_t t, const kz_value_t& v, const char* d) {
  mc_attribute_t a{const_cast<char*>(name), 0, t, v};
  mccli_format_attr_value(&a, f);
  std::fputs(d, f);
}

int print_actions(mc_sess_hndl_t s, const char* class_name, bool cls, char** names, unsigned count, int with_class,
                  const char* d, int texts) {
  ClassEntry* e = find_class(s, class_name);
  if (!e || !fetch_actions(s, *e, cls, texts != 0)) return -1;
  Set& set = cls ? e->ca : e->ra;
  auto* rsp = static_cast<mc_qdef_actions_rsp_t*>(set.rsp);
  auto line = [&](const mc_action_t& a) {
    FILE* f = stdout;
    if (with_class) std::fprintf(f, "%s%s", class_name, d);
    field_str(f, a.mc_program_name, d);
    field_str(f, a.mc_display_name, d);
    field_str(f, a.mc_description, d);
    printProperties(a.mc_properties, MCCLI_PROP_ACTION, f);
    std::fputs(d, f);
    field_str(f, a.mc_confirm_prompt, d);
    field_int(f, a.mc_action_id, d);
    printVarietyList(a.mc_varieties, a.mc_variety_count, f);
    std::fputs(d, f);
    field_int(f, a.mc_variety_count, d);
    field_int(f, a.mc_timeout, d);
    std::fputc('\n', f);
  };
  for (std::uint32_t i = 0; i < set.count; ++i) {
    if (rsp[i].mc_error.mc_errnum != 0) continue;
    if (count == 0) {
      for (std::uint32_t k = 0; k < rsp[i].mc_action_count; ++k) line(rsp[i].mc_actions[k]);
      continue;
    }
    for (unsigned n = 0; n < count; ++n)
      for (std::uint32_t k = 0; k < rsp[i].mc_action_count; ++k)
        if (same(rsp[i].mc_actions[k].mc_program_name, names[n])) line(rsp[i].mc_actions[k]);
  }
  std::fflush(stdout);
  return 0;
}

void print_class(const mc_qdef_rsrc_class_rsp_t& c, const char* d, FILE* f) {
  field_str(f, c.mc_class_name, d);
  field_int(f, c.mc_class_id, d);
  printProperties(c.mc_properties, MCCLI_PROP_CLASS, f);
  std::fputs(d, f);
  field_str(f, c.mc_display_name, d);
  field_str(f, c.mc_description, d);
  field_str(f, c.mc_locator, d);
  field_int(f, c.mc_class_pattr_count, d);
  field_int(f, c.mc_class_dattr_count, d);
  field_int(f, c.mc_class_action_count, d);
  field_int(f, c.mc_pattr_count, d);
  field_int(f, c.mc_dattr_count, d);
  field_int(f, c.mc_action_count, d);
  field_int(f, c.mc_error_count, d);
  field_int(f, c.mc_rsrc_mgr_count, d);
  std::fputc('\n', f);
  if (c.mc_rsrc_mgr_count > 0 && c.mc_rsrc_mgrs) {
    field_str(f, c.mc_rsrc_mgrs[0].mc_rsrc_mgr_name, d);
    field_int(f, c.mc_rsrc_mgrs[0].mc_first_key, d);
    field_int(f, c.mc_rsrc_mgrs[0].mc_last_key, d);
  }
}

}  // namespace

unsigned mccli_handle_class_id(const kz_resource_handle_t* h) { return h ? (h->header & 0x1fffu) : 0; }
int mccli_handle_is_fixed(const kz_resource_handle_t* h) { return h && (h->header & 0x4000u) ? 1 : 0; }
int mccli_handles_same(const kz_resource_handle_t* a, const kz_resource_handle_t* b) {
  return a && b && (a->header & 0x1fffu) == (b->header & 0x1fffu) && a->id1 == b->id1 && a->id2 == b->id2 &&
         a->id3 == b->id3 && a->id4 == b->id4;
}

int mccli_get_class_name(mc_sess_hndl_t s, unsigned class_id, char** name) {
  if (!load_class_list(s, false)) return -1;
  for (ClassEntry& e : g.entries)
    if (e.cls->mc_class_id == class_id) {
      *name = e.cls->mc_class_name;
      return 0;
    }
  mccli_class_not_defined("");
  return -1;
}

int mccli_get_attr_type(mc_sess_hndl_t s, const char* c, const char* a, int* kind) {
  return attr_def(s, c, a, false, false, kind, nullptr);
}
int mccli_res_attr_defined(mc_sess_hndl_t s, const char* c, const char* a) {
  ClassEntry* e = find_class(s, c);
  if (!e || !fetch_attrs(s, *e, false, false)) return -1;
  return find_attr(*e, false, a, nullptr, nullptr) == 0 ? 1 : 0;
}
int mccli_get_class_attr_type(mc_sess_hndl_t s, const char* c, const char* a, int* kind) {
  return attr_def(s, c, a, true, false, kind, nullptr);
}
int mccli_get_attr_def(mc_sess_hndl_t s, const char* c, const char* a, int texts, int* kind, void** def) {
  return attr_def(s, c, a, false, texts != 0, kind, def);
}
int mccli_get_class_attr_def(mc_sess_hndl_t s, const char* c, const char* a, int texts, int* kind, void** def) {
  return attr_def(s, c, a, true, texts != 0, kind, def);
}
int mccli_get_p_res_attr_def(mc_sess_hndl_t s, const char* c, int texts, const char* a, mc_qdef_pattr_rsp_t** def) {
  return p_attr_def(s, c, false, texts != 0, a, def);
}
int mccli_get_p_cls_attr_def(mc_sess_hndl_t s, const char* c, int texts, const char* a, mc_qdef_pattr_rsp_t** def) {
  return p_attr_def(s, c, true, texts != 0, a, def);
}

int mccli_get_sd_def(mc_sess_hndl_t s, const char* class_name, mc_sd_usage_t usage, int with_texts, const char* name,
                     mc_qdef_sd_rsp_t** definition) {
  return mccli_find_sd_def(s, class_name, usage, with_texts, name, definition) == 0 ? 0 : -1;
}

int mccli_find_sd_def(mc_sess_hndl_t s, const char* class_name, mc_sd_usage_t usage, int with_texts, const char* name,
                      mc_qdef_sd_rsp_t** definition) {
  if (usage == MC_SD_USAGE_ERROR_INPUT || usage < 0 || usage > MC_SD_USAGE_RESET_ARG) return -1;
  ClassEntry* e = find_class(s, class_name);
  if (!e) return -1;
  Set& set = e->sd[usage];
  // The definitions' errors are told when they are fetched; a lookup in the
  // cached set searches it without telling them again for each operand.
  const bool fetch = !set.have || (with_texts && !set.texts);
  if (fill<mc_qdef_sd_rsp_t>(set, with_texts != 0, "mc_qdef_sd_bp", [&](mc_qdef_sd_rsp_t** rsp, std::uint32_t* n) {
        return mc_qdef_sd_bp_1(s, rsp, n, opts(with_texts != 0), class_name, usage, nullptr, 0);
      }) != 0)
    return -1;
  auto* rsp = static_cast<mc_qdef_sd_rsp_t*>(set.rsp);
  for (std::uint32_t i = 0; fetch && i < set.count; ++i) {
    unsigned err = rsp[i].mc_error.mc_errnum;
    if (err != 0 && err != MCCLI_ERR_NO_SD_DEFINITION)
      return doTAVRspError(err, "mc_qdef_sd_bp", rsp[i].mc_error.mc_error_msg);
  }
  if (usage >= MC_SD_USAGE_DEFINE_ARG) {
    if (set.count == 0) return 1;
    *definition = &rsp[0];
    return 0;
  }
  for (std::uint32_t i = 0; i < set.count; ++i)
    if (rsp[i].mc_error.mc_errnum == 0 && same(rsp[i].mc_program_name, name)) {
      *definition = &rsp[i];
      return 0;
    }
  return 1;
}

int mccli_get_vv_def(mc_sess_hndl_t s, const char* class_name, mc_vv_usage_t usage, int with_texts, unsigned id,
                     mc_qdef_valid_vals_rsp_t** definition) {
  if (usage == MC_VV_USAGE_ERROR_INPUT || usage < 0 || usage > MC_VV_USAGE_RESET_ARG) return -1;
  ClassEntry* e = find_class(s, class_name);
  if (!e) return -1;
  Set& set = e->vv[usage];
  if (fill<mc_qdef_valid_vals_rsp_t>(set, with_texts != 0, "mc_qdef_valid_values_bp",
                                     [&](mc_qdef_valid_vals_rsp_t** rsp, std::uint32_t* n) {
                                       return mc_qdef_valid_values_bp_1(s, rsp, n, opts(with_texts != 0), class_name,
                                                                        usage, nullptr, 0);
                                     }) != 0)
    return -1;
  auto* rsp = static_cast<mc_qdef_valid_vals_rsp_t*>(set.rsp);
  for (std::uint32_t i = 0; i < set.count; ++i)
    if (rsp[i].mc_error.mc_errnum != 0)
      return doTAVRspError(rsp[i].mc_error.mc_errnum, "mc_qdef_valid_values_bp", rsp[i].mc_error.mc_error_msg);
  if (usage == MC_VV_USAGE_DEFINE_ARG) {
    *definition = set.count ? rsp : nullptr;
    return 0;
  }
  for (std::uint32_t i = 0; i < set.count; ++i)
    if (static_cast<unsigned>(rsp[i].mc_id) == id) {
      *definition = &rsp[i];
      break;
    }
  return 0;
}

int mccli_get_class_action_def(mc_sess_hndl_t s, const char* c, const char* a, int texts, mc_action_t** def) {
  return action_def(s, c, a, true, texts != 0, def);
}
int mccli_get_resource_action_def(mc_sess_hndl_t s, const char* c, const char* a, int texts, mc_action_t** def) {
  return action_def(s, c, a, false, texts != 0, def);
}

int mccli_expand_res_attr_list(mc_sess_hndl_t s, const char* c, unsigned flags, char** names, unsigned count,
                               char*** expanded, unsigned* expanded_count) {
  return expand(s, c, false, flags, names, count, expanded, expanded_count);
}
int mccli_expand_cls_attr_list(mc_sess_hndl_t s, const char* c, unsigned flags, char** names, unsigned count,
                               char*** expanded, unsigned* expanded_count) {
  return expand(s, c, true, flags, names, count, expanded, expanded_count);
}

void printProperties(unsigned props, int kind, FILE* f) {
  static const struct {
    unsigned bit;
    const char* name;
  } kClass[] = {{0x1, "reserved"},          {0x2, "has_rsrc_insts"},     {0x4, "has_ctrl_interface"},
                {0x8, "can_define_undefine"}, {0x10, "invoke_phase0"},   {0x20, "invoke_phase1"},
                {0x40, "perfmon_supported"},  {0x80, "has_constraints"}, {0x100, "tav_elects_coord"},
                {0x2000, "mtype_subdivided"}, {0x4000, "mtype_centralized"}, {0x8000, "mtype_globalized"}},
    kPattr[] = {{0x1, "read_only"}, {0x2, "reqd_for_define"}, {0x4, "inval_for_define"},
                {0x8, "option_for_define"}, {0x10, "selectable"}, {0x20, "public"}},
    kDattr[] = {{0x20, "public"}}, kAction[] = {{0x1, "long_running"}, {0x2, "public"}};
  std::fputc('{', f);
  auto emit = [&](const auto& table) {
    bool first = true;
    for (const auto& t : table)
      if (props & t.bit) {
        std::fprintf(f, "%s\"%s\"", first ? "" : ",", t.name);
        first = false;
      }
  };
  switch (kind) {
    case MCCLI_PROP_CLASS: emit(kClass); break;
    case MCCLI_PROP_PATTR: emit(kPattr); break;
    case MCCLI_PROP_DATTR: emit(kDattr); break;
    case MCCLI_PROP_ACTION: emit(kAction); break;
    default: break;
  }
  std::fputc('}', f);
}

void printVarietyList(const mc_variety_t* list, unsigned count, FILE* f) {
  std::fputc('{', f);
  for (unsigned i = 0; list && i < count; ++i)
    std::fprintf(f, "%s[%d,%d]", i ? "," : "", static_cast<int>(list[i].mc_low), static_cast<int>(list[i].mc_high));
  std::fputc('}', f);
}

int mccli_print_class_defs_all(mc_sess_hndl_t s, const char* class_name, const char* d, int with_texts, FILE* f) {
  ClassEntry* e = find_class(s, class_name, with_texts != 0);
  if (!e) return -1;
  print_class(*e->cls, d, f);
  return 0;
}

int mccli_print_all_class_defs_all(mc_sess_hndl_t s, const char* d, FILE* f) {
  if (!load_class_list(s, false)) return -1;
  for (ClassEntry& e : g.entries) {
    print_class(*e.cls, d, f);
    std::fputc('\n', f);
  }
  return 0;
}

int mccli_print_attr_defs_p(const mc_qdef_pattr_rsp_t* a, const char* d, int with_marker, FILE* f) {
  if (!a) return -1;
  field_str(f, a->mc_program_name, d);
  field_str(f, a->mc_display_name, d);
  field_str(f, a->mc_group_name, d);
  printProperties(a->mc_properties, MCCLI_PROP_PATTR, f);
  std::fputs(d, f);
  field_str(f, a->mc_description, d);
  field_int(f, a->mc_attribute_id, d);
  field_int(f, a->mc_group_id, d);
  std::fprintf(f, "%s%s", mccli_get_type_name(a->mc_data_type), d);
  printVarietyList(a->mc_varieties, a->mc_variety_count, f);
  std::fputs(d, f);
  field_int(f, a->mc_variety_count, d);
  print_value(f, a->mc_program_name, a->mc_data_type, a->mc_default_value, d);
  if (with_marker) std::fprintf(f, "p%s", d);
  return 0;
}

int mccli_print_attr_defs_d(const mc_qdef_dattr_rsp_t* a, const char* d, int with_marker, FILE* f) {
  if (!a) return -1;
  field_str(f, a->mc_program_name, d);
  field_str(f, a->mc_display_name, d);
  field_str(f, a->mc_group_name, d);
  printProperties(a->mc_properties, MCCLI_PROP_DATTR, f);
  std::fputs(d, f);
  field_str(f, a->mc_description, d);
  field_int(f, a->mc_attribute_id, d);
  field_int(f, a->mc_group_id, d);
  std::fprintf(f, "%s%s", mccli_get_type_name(a->mc_data_type), d);
  std::fprintf(f, "%s%s", mccli_get_vartype_name(a->mc_variable_type), d);
  printVarietyList(a->mc_varieties, a->mc_variety_count, f);
  std::fputs(d, f);
  field_int(f, a->mc_variety_count, d);
  print_value(f, a->mc_program_name, a->mc_data_type, a->mc_init_value, d);
  print_value(f, a->mc_program_name, a->mc_data_type, a->mc_min_value, d);
  print_value(f, a->mc_program_name, a->mc_data_type, a->mc_max_value, d);
  field_str(f, a->mc_expression, d);
  field_str(f, a->mc_expression_description, d);
  field_str(f, a->mc_rearm_expression, d);
  field_str(f, a->mc_rearm_description, d);
  field_str(f, a->mc_ptx_name, d);
  if (with_marker) std::fprintf(f, "d%s", d);
  return 0;
}

int mccli_print_rsrc_attr_defs_all(mc_sess_hndl_t s, const char* class_name, const char* d, int with_class,
                                   int with_marker, FILE* f) {
  ClassEntry* e = find_class(s, class_name);
  if (!e || !fetch_attrs(s, *e, false, false)) return -1;
  for (std::uint32_t i = 0; i < e->rp.count; ++i) {
    if (with_class) std::fprintf(stdout, "%s%s", class_name, d);
    mccli_print_attr_defs_p(&pattrs(e->rp)[i], d, with_marker, f);
    std::fputc('\n', f);
  }
  for (std::uint32_t i = 0; i < e->rd.count; ++i) {
    if (with_class) std::fprintf(stdout, "%s%s", class_name, d);
    mccli_print_attr_defs_d(&dattrs(e->rd)[i], d, with_marker, f);
    std::fputc('\n', f);
  }
  return 0;
}

int mccli_print_class_actions(mc_sess_hndl_t s, const char* c, char** names, unsigned count, int with_class,
                              const char* d, int with_texts) {
  return print_actions(s, c, true, names, count, with_class, d, with_texts);
}
int mccli_print_resource_actions(mc_sess_hndl_t s, const char* c, char** names, unsigned count, int with_class,
                                 const char* d, int with_texts) {
  return print_actions(s, c, false, names, count, with_class, d, with_texts);
}

void mccli_release_definitions() {
  for (ClassEntry& e : g.entries) {
    for (Set* set : {&e.rp, &e.rd, &e.cp, &e.cd, &e.ra, &e.ca}) drop(*set);
    for (Set& set : e.sd) drop(set);
    for (Set& set : e.vv) drop(set);
  }
  g.entries.clear();
  if (g.list) mc_free_response_1(g.list);
  g.list = nullptr;
  g.count = 0;
  g.have = false;
}

unsigned mccli_definition_queries() { return g.queries; }
