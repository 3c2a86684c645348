#include "tavd/peercmd/reg_check.h"

#include <cstring>
#include "platform/kz_cu/expr/cu_expr.h"
#include "tavd/cdef/cdb.h"
#include "tavd/cdef/cdbi.h"
#include "proto/cdef/cdef_format.h"
#include "tavd/events/events.h"
#include "tavd/inst/inst.h"
#include "tavd/rsrc/rsrc.h"

namespace {

struct names {
  std::uint16_t class_id;
  bool class_level;
  char kind;
  std::int32_t attr_id;
  int bad = 0;
};

// Suffix letters: "P", "R", "PR" or "RP".
bool suffix_ok(const char* s, int* bits) {
  if (!s) return true;
  std::size_t n = std::strlen(s);
  if (n == 0 || n > 2) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (s[i] != 'P' && s[i] != 'R') return false;
    *bits |= s[i] == 'P' ? 1 : 2;
  }
  return n == 1 || s[0] != s[1];
}

int name_cb(void* data, cu_expr_name_info_t* info) {
  auto* x = static_cast<names*>(data);
  int bits = 0;
  if (info->name[0] == '$' || !suffix_ok(info->suffix, &bits)) return 5;
  char pk = x->class_level ? 'P' : 'p', dk = x->class_level ? 'D' : 'd';
  const kz::cdef::Pattr* p = cdbi_get_pattr_p(x->class_id, info->name, pk);
  const kz::cdef::Dattr* d = p ? nullptr : cdbi_get_dattr_p(x->class_id, info->name, dk);
  if (!p && !d) return 5;
  // The generated attributes are no attributes a registration can cache and watch
  // (their ids would size the instance's cache); a node sends their sources.
  if (p && (p->attr_id == kNodeNameListId || p->attr_id == kGeneratedPeerDomainId)) return 5;
  char kind = p ? pk : dk;
  std::int32_t id = p ? p->attr_id : d->attr_id;
  if (kind != x->kind || id != x->attr_id) return 6;
  std::uint32_t type = p ? p->data_type : d->data_type;
  if (info->field) {
    if (type != KZ_SD_PTR && type != KZ_SD_PTR_ARRAY) return 8;
    const auto& sd = p ? p->sd : d->sd;
    int f = sd ? cdbi_get_sd_field_id(*sd, info->field) : -1;
    if (f < 0) return 9;
    info->field_index = static_cast<std::uint32_t>(f);
    info->field_type = static_cast<kz_data_type_t>(sd->fields[static_cast<std::size_t>(f)].type);
  }
  bool quantum = d && d->var_type == kz::cdef::kQuantum;
  info->id = id;
  info->type = quantum ? KZ_INT32 : static_cast<kz_data_type_t>(type);
  info->suffix_bits = bits;
  return 0;
}

bool compiles(const std::string& text, names* x) {
  cu_expr_handle_t e = 0;
  if (cu_comp_expr_1(text.c_str(), 3, name_cb, x, &e) != 0) return false;
  if (e) cu_free_expr_1(e, 0);
  return true;
}

}  // namespace

bool peer_reg_record_fits(const reg_record& rec, std::uint16_t class_id, bool class_level, std::string* why) {
  bool upper = rec.kind == 'P' || rec.kind == 'D';
  if (rec.kind != 'p' && rec.kind != 'P' && rec.kind != 'd' && rec.kind != 'D') {
    *why = "an attribute kind that is none";
    return false;
  }
  if (upper != class_level) {
    *why = "an attribute kind of the other level";
    return false;
  }
  const rsrc_class_ctrl* cls = cdbi_class(class_id);
  if (!cls) return true;  // refused later as a class not defined here
  // The registered attribute is one of the class's own at its kind (an expression
  // may name no attribute at all, so the id is checked by itself). One beyond
  // this node's definition is dropped rather than kept without expressions:
  // the instance of an id the peer picks would be sized by it.
  std::size_t count = (rec.kind == 'p' || rec.kind == 'P') ? pattrs_of(cls, rec.kind).size() : dattrs_of(cls, rec.kind).size();
  if (rec.attr_id < 0 || static_cast<std::size_t>(rec.attr_id) >= count) {
    *why = "an attribute the class does not have";
    return false;
  }
  names x{class_id, class_level, rec.kind, rec.attr_id};
  if (rec.expr.empty() || !compiles(rec.expr, &x)) {
    *why = "an expression that does not compile for its attribute";
    return false;
  }
  if (rec.has_rearm && !rec.rearm.empty() && !compiles(rec.rearm, &x)) {
    *why = "a re-arm expression that does not compile for its attribute";
    return false;
  }
  // The persistent attributes to keep cached: ascending ids of the class's own
  // attributes at the command's level (never the generated node-name attribute,
  // whose id would size the cache), the generated peer-domain attribute only last.
  char pk = class_level ? 'P' : 'p';
  for (std::size_t i = 0; i < rec.pattr_ids.size(); ++i) {
    std::int32_t id = rec.pattr_ids[i];
    bool last = i + 1 == rec.pattr_ids.size();
    bool own = id >= 0 && id < kGeneratedPeerDomainId && id != kNodeNameListId && cdbi_pattr_by_id(class_id, id, pk);
    bool known = (last && id == kGeneratedPeerDomainId) || own;
    if (!known || (i > 0 && id <= rec.pattr_ids[i - 1])) {
      *why = "cached attributes that are not ascending attributes of the class";
      return false;
    }
  }
  return true;
}
