/*
 * Checks the client's command before anything is sent on: which class or resource it targets, how
 * it is routed, and which attributes, actions, values and expressions it names. A session is first
 * reduced to a session_view, which the checks use for scope, protocol version and message
 * language. A check returns 0, or an error code together with an encoded error detail in *ced.
 * Target checks come first, because the select check reads the class id and routing they store in
 * val_out. Select strings and expressions go through the expression compiler, whose name callbacks
 * tie names to class definitions and note what was named.
 */
#include "tavd/commands/validate_common.h"

#include <cstdarg>
#include <cstring>

#include "platform/catalog/catalog.h"
#include "platform/kz_cu/cu_error.h"
#include "platform/kz_cu/expr/cu_expr.h"
#include "platform/kz_cu/printf_conversions.h"
#include "platform/kz_pmsg/kz_pmsg.h"
#include "proto/cdef/cdef_format.h"
#include "proto/tav_client/error_detail.h"
#include "proto/tav_client/response_records.h"
#include "proto/tav_client/value_format.h"
#include "tavd/catalog/cat.h"
#include "tavd/cdef/cdb.h"
#include "tavd/cdef/cdbi.h"
#include "tavd/conn/log_conn_cb.h"
#include "tavd/log/log.h"
#include "tavd/nodes/class_nodes.h"
#include "tavd/nodes/handle_ids.h"
#include "tavd/nodes/node_selection.h"
#include "tavd/response/response.h"

// A null session gives the default view. The domain is set when the session's index is in range
// and that slot has a table, so a non-null v.domain can be used without testing the table again. A
// version of 0 reads as 0x10, and a missing or empty locale name as "C".
session_view view_of(const log_conn_cb* s) {
  session_view v;
  if (!s) return v;
  v.scope = s->lccb_flags & LCCB_SCOPE_BITS;
  if (s->lccb_domain >= 0 && s->lccb_domain < DOMAIN_COUNT && cluster_domain_info[s->lccb_domain].table)
    v.domain = &cluster_domain_info[s->lccb_domain];
  v.version = s->lccb_version ? s->lccb_version : 0x10;
  const char* l = kz_pmsg_locale_name_1(s->lccb_locale);
  v.locale = l && *l ? l : "C";
  return v;
}

// Takes the error the last failing cu_ call left for this thread, so it has to run before another
// cu_ call can replace that error. Text and arguments are copied into the detail before the error
// is released at the end.
ced_t make_ced_from_thread_error(const session_view& v) {
  cu_error_t* e = nullptr;
  char* text = nullptr;
  tavp::ErrorDetail d;
  int rc = cu_get_error_1(&e);
  TAVD_ASSERT(rc == 0 && e, rc, 0, "cu_get_error_1");
  TAVD_ASSERT(e->cu_arg_cnt <= tavp::kCedMaxArgs, static_cast<long>(e->cu_arg_cnt), 0, "error arguments");
  {
    // The compiler's message in the client's language, from the error's own catalog.
    if (e->cu_msg_cat && *e->cu_msg_cat && e->cu_msg_default) {
      // A catalog that cannot be opened is no failure: the message built into the error is
      // formatted with the same arguments instead.
      kz_catd_t c = cat_open_loc_cat(v.locale, e->cu_msg_cat);
      const char* t = c != KZ_CATD_NONE ? kz_catgets(c, e->cu_msg_set, e->cu_msg_num, e->cu_msg_default) : e->cu_msg_default;
      d.message = kz::cu::format_with(t, e->cu_args, e->cu_arg_cnt);
      if (c != KZ_CATD_NONE) kz_catclose(c);
    } else if (cu_get_errmsg_1(e, &text) == 0 && text) {
      d.message = text;
    }
    // The arguments travel beside the finished text. A 32-bit value is cast to unsigned first, so
    // -1 goes out as 0xFFFFFFFF and is not sign-extended. A null string becomes an empty one.
    for (std::uint32_t i = 0; i < e->cu_arg_cnt; ++i) {
      tavp::ErrorArg a;
      const cu_error_arg_t& x = e->cu_args[i];
      switch (x.cu_arg_type) {
        case CU_ERROR_ARG_INT: a.kind = tavp::kArgInt32; a.value = static_cast<std::uint32_t>(x.cu_arg_value.cu_arg_int); break;
        case CU_ERROR_ARG_LONG_LONG: a.kind = tavp::kArgInt64; a.value = static_cast<std::uint64_t>(x.cu_arg_value.cu_arg_long_long); break;
        case CU_ERROR_ARG_CHAR_STR:
          a.kind = tavp::kArgString;
          a.text = x.cu_arg_value.cu_arg_char_str ? x.cu_arg_value.cu_arg_char_str : "";
          break;
        default: a.kind = tavp::kArgInt64; a.value = static_cast<std::uint64_t>(x.cu_arg_value.cu_arg_long); break;
      }
      d.args.push_back(std::move(a));
    }
  }
  cu_rel_errmsg_1(text);
  cu_rel_error_1(e);
  return tavp::encode_ced(d, kHostOrder);
}

namespace {

const char* class_name(std::uint16_t id) {
  const rsrc_class_ctrl* c = cdbi_class(id);
  return c ? c->def.name.c_str() : "";
}

bool has_node_ids(const rsrc_class_ctrl* c) { return c->nodeids_attr_id >= 0; }

}  // namespace

// Writes *class_id on success alone. The class must be known in any case; the node and peer-domain
// checks need a domain to look in and are skipped for a session without one.
int check_resource_handle(const session_view& v, const kz_resource_handle_t& h, std::uint16_t* class_id, ced_t* ced) {
  std::uint16_t id = handle_class_id(h);
  const rsrc_class_ctrl* c = cdbi_class(id);
  if (!c) {
    *ced = make_ced(v, 93, "");
    return 0x3002C;
  }
  if (v.domain) {
    if (handle_has_node_id(h)) {
      if (get_node_num_from_ID(v.domain, handle_node_id(h)) == kNoNode) {
        *ced = make_ced(v, 93, "");
        return 0x3002C;
      }
    } else if ((c->def.props & MC_RSRC_CLASS_MTYPE_GLOBALIZED) && v.dm()) {
      // A handle of a globalized class with no node id has to name a peer domain, and one that is
      // known here. The two failures have their own codes: 0x30049 for a handle that names none,
      // 0x3002C for a domain that is not found.
      if (!handle_names_peer_domain(h)) {
        *ced = make_ced(v, 151, "s", class_name(id));
        return 0x30049;
      }
      if (!get_mnpd_from_rh(&h)) {
        *ced = make_ced(v, 93, "");
        return 0x3002C;
      }
    }
  }
  *class_id = id;
  return 0;
}

// Subdivided is tested first, so a class with both properties is routed by node. A class with
// neither cannot be a target and gets 0x30049. For a globalized class the session's scope decides,
// with node routing when neither v.sr() nor v.dm() holds.
int mcp_get_routing_type(const session_view& v, std::uint16_t class_id, std::uint32_t* routing, ced_t* ced) {
  const rsrc_class_ctrl* c = cdbi_class_checked(class_id);
  if (c->def.props & MC_RSRC_CLASS_MTYPE_SUBDIVIDED) {
    *routing = kRouteByNode;
    return 0;
  }
  if (!(c->def.props & MC_RSRC_CLASS_MTYPE_GLOBALIZED)) {
    *ced = make_ced(v, 151, "s", c->def.name.c_str());
    return 0x30049;
  }
  if (v.sr()) {
    *routing = kRouteByPeerDomain;
  } else if (v.dm()) {
    // Sessions up to version 0x13 are not given peer-domain routing in this scope. They fall back
    // to nodes, which works when the class has a NodeIDs attribute and is refused otherwise.
    if (v.version > 0x13) *routing = kRouteByPeerDomain;
    else if (has_node_ids(c)) *routing = kRouteByNode;
    else {
      *ced = make_ced(v, 151, "s", c->def.name.c_str());
      return 0x30049;
    }
  } else {
    *routing = kRouteByNode;
  }
  return 0;
}

// A missing or empty name (0x30018) is told apart from a name no class has (0x30002). *class_id is
// left alone on failure.
int resolve_class(const session_view& v, const cmd_view& c, std::size_t field, std::uint16_t* class_id, ced_t* ced) {
  const char* name = c.text(field);
  if (!name || !*name) {
    *ced = make_ced(v, 73, "");
    return 0x30018;
  }
  std::uint16_t id = cdbi_get_class_id(name, 0);
  if (id == kNoClass) {
    *ced = make_ced(v, 51, "s", name);
    return 0x30002;
  }
  *class_id = id;
  return 0;
}

// Chooses between a class target, with or without a select string, and a resource handle. The
// handle is read when neither the class bit nor the select bit is set.
int mcp_val_cmd_target(const session_view& v, const cmd_view& c, val_out* out, select_result* sel, ced_t* ced) {
  std::uint32_t word = c.code_word();
  if (word & (tavp::kCmdTargetClass | tavp::kCmdTargetSelect)) {
    std::uint16_t id;
    if (int rc = resolve_class(v, c, tavp::kOffCmdClassOff, &id, ced)) return rc;
    std::uint32_t routing = 0;
    if (int rc = mcp_get_routing_type(v, id, &routing, ced)) return rc;
    // These two must be stored before mcp_validate_select runs: it takes the class id and the
    // routing from *out.
    out->class_id = id;
    out->routing = routing;
    if (!(word & tavp::kCmdTargetSelect)) return 0;
    const rsrc_class_ctrl* cls = cdbi_class_checked(id);
    if (!(cls->def.props & MC_RSRC_CLASS_HAS_RSRC_INSTS)) {
      *ced = make_ced(v, 96, "s", cls->def.name.c_str());
      return 0x3002F;
    }
    const char* select = c.text(tavp::kOffCmdSelectOff);
    if (int rc = mcp_validate_select(v, select ? select : "", out, (word & tavp::kCmdRegistration) != 0, sel, ced)) return rc;
    // mcp_validate_select may build no buffer, for instance for an empty string that needs no
    // locator clause. A select target still reports one, of length zero, so has_buffer tells a
    // select target from a plain class target.
    if (sel && !sel->has_buffer) {
      sel->has_buffer = true;
      sel->buffer.clear();
    }
    return 0;
  }
  return mcp_val_handle_target(v, c, out, ced);
}

int mcp_val_handle_target(const session_view& v, const cmd_view& c, val_out* out, ced_t* ced) {
  kz_resource_handle_t h = c.handle(tavp::kOffCmdRsrcHndl);
  std::uint16_t id;
  if (int rc = check_resource_handle(v, h, &id, ced)) return rc;
  std::uint32_t routing = 0;
  if (int rc = mcp_get_routing_type(v, id, &routing, ced)) return rc;
  out->class_id = id;
  out->routing = routing;
  return 0;
}

namespace {

// What the select string names, noted by its name callback.
struct select_ctx {
  std::uint16_t class_id;
  const rsrc_class_ctrl* cls;
  bool node_name = false, peer_domain = false, node_ids = false, locator = false;
  // The mask starts with all bits set because each attribute's varieties are ANDed into it. The
  // flag records that this happened at least once; without it a full mask could also mean that
  // nothing was checked.
  bool varieties_checked = false;
  std::uint64_t varieties = ~0ull;
};

// Bit x-1 stands for variety x, so a range of 2 to 4 gives 0xE. An attribute without a list
// belongs to every variety. Numbers outside 1 to 64 set no bit, and the loop stops at 64 however
// high the range goes.
std::uint64_t variety_mask(const std::optional<std::vector<kz::cdef::VarietyRange>>& v) {
  if (!v) return ~0ull;
  std::uint64_t m = 0;
  for (const auto& r : *v)
    for (std::uint32_t x = r.low; x <= r.high && x <= 64; ++x)
      if (x >= 1) m |= 1ull << (x - 1);
  return m;
}

// Called by the expression compiler for names in the select string. Returning 0 accepts the name
// with its id and type filled in; another value refuses it and makes the compile fail, with
// info->why as the reason where it is set. On the way the callback notes in select_ctx which node
// or peer-domain attributes occur.
int validate_select_cb(void* data, cu_expr_name_info_t* info) {
  auto* x = static_cast<select_ctx*>(data);
  if (info->name[0] == '$' || info->suffix) return 1;
  const kz::cdef::Pattr* a = cdbi_get_pattr_p(x->class_id, info->name, 'p');
  if (!a) {
    info->why = "it is not a persistent resource attribute of the class";
    return 1;
  }
  if (!(a->props & MC_RSRC_PATTR_SELECTABLE)) {
    info->why = "the attribute cannot be used in a select string";
    return 4;
  }
  if (a->attr_id == kNodeNameListId) x->node_name = true;
  else if (a->attr_id == kActivePeerDomainId) x->peer_domain = true;
  else if (a->attr_id == x->cls->nodeids_attr_id) x->node_ids = true;
  // Tested apart from the chain above, since the locator may be the very attribute already noted
  // as NodeIDs.
  if (a->attr_id == x->cls->def.locator) x->locator = true;
  if (x->cls->highest_variety > 1) {
    x->varieties_checked = true;
    // Keeps the varieties that have all attributes named so far. One attribute in varieties 1 to 2
    // and another in 3 to 4 give 0x3 & 0xC = 0, which mcp_validate_select refuses with 0x30042.
    x->varieties &= variety_mask(a->varieties);
  }
  // A field can be taken from a structured attribute alone. The compiler gets the field's position
  // and its own type, while info->type stays that of the whole attribute.
  if (info->field) {
    if (a->data_type != KZ_SD_PTR && a->data_type != KZ_SD_PTR_ARRAY) return 2;
    int f = a->sd ? cdbi_get_sd_field_id(*a->sd, info->field) : -1;
    if (f < 0) return 3;
    info->field_index = static_cast<std::uint32_t>(f);
    info->field_type = static_cast<kz_data_type_t>(a->sd->fields[static_cast<std::size_t>(f)].type);
  }
  info->id = a->attr_id;
  info->type = static_cast<kz_data_type_t>(a->data_type);
  return 0;
}

// What to take out of a select string: 0 nothing, 1 the node attribute, 2 the
// peer-domain attribute; by (the session's domain record has a flag word,
// routes by peer domain, names ActivePeerDomain, names a node attribute).
const int kExtract[16] = {0, 0, 0, 0, 0, 2, 0, 2, 1, 1, 0, 1, 1, 1, 0, 2};

// Releases the probe result on each way out of the block, including the early error returns.
struct probe_guard {
  cu_expr_probe_t* p = nullptr;
  ~probe_guard() { cu_free_probe_1(p); }
};

}  // namespace

// Works in three steps: compile the string and note its names, probe the compiled form for the
// nodes or peer domains it can match, then build the scope and the select buffer in *sel. A null
// sel still gets the full check. An empty or missing string is valid and skips the first two
// steps.
int mcp_validate_select(const session_view& v, const char* select, val_out* out, bool /*register_event*/,
                        select_result* sel, ced_t* ced) {
  const rsrc_class_ctrl* cls = cdbi_class_checked(out->class_id);
  select_ctx x{out->class_id, cls};
  cu_expr_handle_t e = 0;
  bool given = select && *select;
  if (given) {
    int rc = cu_comp_expr_1(select, 0, validate_select_cb, &x, &e);
    if (rc) {
      *ced = make_ced_from_thread_error(v);
      return rc | 0x60000;
    }
  }
  // The compiled expression is needed by the probes and by alloc_select_str_buf, so it lives until
  // the function returns; the guard frees it on the error returns as well.
  struct expr_guard {
    cu_expr_handle_t e;
    ~expr_guard() {
      if (e) cu_free_expr_1(e, 0);
    }
  } guard{e};
  if (x.varieties_checked && x.varieties == 0) {
    *ced = make_ced(v, 139, "s", select);
    return 0x30042;
  }
  bool node_attr = x.node_name || x.node_ids || x.locator;
  // Bits 1, 2, 4 and 8 are the four conditions listed at kExtract. With domain flags set,
  // peer-domain routing and NodeNameList named, the index is 1+2+8 = 11 and the entry is 1, the
  // node attribute. If ActivePeerDomain is named too, it is 15 and the entry is 2.
  int index = (v.domain && v.domain->flags ? 1 : 0) | (out->routing & kRouteByPeerDomain ? 2 : 0) | (x.peer_domain ? 4 : 0) | (node_attr ? 8 : 0);
  int what = given ? kExtract[index] : 0;
  node_map_ptr nbm, pbm;
  bool selected = false;
  if (what == 1) {
    // When several are named, NodeNameList goes before NodeIDs, and NodeIDs before the locator.
    // The type the probe reports for the chosen attribute then decides how its values are read:
    // strings as node names, 64-bit as node ids, 32-bit as node numbers.
    int id = x.node_name ? kNodeNameListId : x.node_ids ? cls->nodeids_attr_id : cls->def.locator;
    probe_guard pg;
    TAVD_ASSERT(cu_probe_expr_1(e, 8, id, &pg.p) == 0, id, 0, "select string probe");
    // No ranges means the string does not limit this attribute. The flag then stays false and the
    // scope in *sel is left as it was.
    if (pg.p->count) {
      selected = true;
      std::vector<std::pair<std::uint64_t, std::uint64_t>> ids;
      std::vector<std::pair<std::int64_t, std::int64_t>> numbers;
      std::vector<std::string> names;
      switch (pg.p->type) {
        case KZ_CHAR_PTR:
          // Names have no order to span, so just the low end is taken; the numeric cases keep both
          // ends of the range.
          for (std::uint32_t i = 0; i < pg.p->count; ++i) names.emplace_back(pg.p->ranges[i].low.ptr_char);
          break;
        case KZ_INT64: case KZ_UINT64:
          for (std::uint32_t i = 0; i < pg.p->count; ++i) ids.push_back({pg.p->ranges[i].low.val_uint64, pg.p->ranges[i].high.val_uint64});
          break;
        case KZ_INT32:
          for (std::uint32_t i = 0; i < pg.p->count; ++i) numbers.push_back({pg.p->ranges[i].low.val_int32, pg.p->ranges[i].high.val_int32});
          break;
        case KZ_UINT32:
          for (std::uint32_t i = 0; i < pg.p->count; ++i) numbers.push_back({pg.p->ranges[i].low.val_uint32, pg.p->ranges[i].high.val_uint32});
          break;
        default: break;
      }
      if (x.node_name && pg.p->type != KZ_CHAR_PTR) {
        *ced = make_ced(v, 143, "s", select);
        return 0x30043;
      }
      if (pg.p->type == KZ_CHAR_PTR) {
        std::string failing;
        nbm = make_node_bit_map_from_names(v.domain, names, true, &failing);
      } else if (pg.p->type == KZ_INT64 || pg.p->type == KZ_UINT64) {
        nbm = make_node_bit_map_from_IDs(v.domain, ids);
        if (!nbm) {
          *ced = make_ced(v, 149, "s", select);
          return 0x30012;
        }
      } else if (pg.p->type == KZ_INT32 || pg.p->type == KZ_UINT32) {
        nbm = make_node_bit_map_from_node_numbers(v.domain, numbers);
        if (!nbm) {
          int highest = static_cast<int>(domain_highest_node(v.domain));
          *ced = make_ced(v, 148, "iis", highest, highest, select);
          return 0x30011;
        }
      } else {
        *ced = make_ced(v, 68, "s", select);
        return 0x30014;
      }
      // With complement set, the ranges describe what does not match, so the map is turned over
      // before a scope is made from it.
      if (pg.p->complement) nbm = invert_node_bit_map(v.domain, std::move(nbm));
    }
  } else if (what == 2) {
    probe_guard pg;
    TAVD_ASSERT(cu_probe_expr_1(e, 8, kActivePeerDomainId, &pg.p) == 0, 0, 0, "select string probe");
    if (pg.p->count && pg.p->type == KZ_CHAR_PTR) {
      selected = true;
      std::vector<std::string> names;
      for (std::uint32_t i = 0; i < pg.p->count; ++i) names.emplace_back(pg.p->ranges[i].low.ptr_char);
      std::string failing;
      pbm = make_peer_bit_map_from_names(names, true, &failing);
      if (pg.p->complement) pbm = invert_peer_bit_map(std::move(pbm));
    }
  }
  if (selected && sel) {
    if (out->routing & kRouteByNode) {
      if (pbm) {
        node_map_ptr more = convert_pbm_to_nbm(v.domain, std::move(pbm));
        if (!nbm) nbm = std::move(more);
        else if (more)
          for (std::uint32_t n = 0; n <= more->highest; ++n)
            if (more->test(n)) nbm->set(n);
      }
      // Here the string did limit the nodes, so a missing map becomes an empty list and not an
      // unset one: nothing matches, which differs from no limit at all.
      sel->scope.list = nbm ? make_node_list_from_bit_map(*nbm) : std::make_unique<node_list>();
    } else {
      node_map_ptr rest;
      if (nbm) {
        // The conversion works on a copy passed by address, because it can change or drop the map
        // it is given. What is left in the copy afterwards is what keep_nodes looks at.
        rest = std::make_unique<node_map>(*nbm);
        node_map_ptr from_nodes = convert_nbm_to_pbm(&rest);
        if (from_nodes) {
          if (!pbm) pbm = std::move(from_nodes);
          else
            for (std::uint32_t n = 0; n <= from_nodes->highest; ++n)
              if (from_nodes->test(n)) pbm->set(n);
        }
      }
      // Index 11 is the case of a flagged domain, peer-domain routing and a node attribute without
      // ActivePeerDomain. In it the nodes are handed on beside the peer domains, provided the
      // class has NodeIDs.
      bool keep_nodes = index == 11 && cls->nodeids_attr_id >= 0 && rest;
      sel->scope.ptb = make_ptb_from_maps(out->class_id, pbm.get(), keep_nodes ? rest.get() : nullptr);
    }
  }
  bool scoped = v.sr() || (v.dm() && (cls->def.props & MC_RSRC_CLASS_MTYPE_GLOBALIZED));
  bool locator_clause = scoped && (out->routing & kRouteByNode) && cls->nodeids_attr_id >= 0;
  // A buffer may be needed with no select string at all: for a scoped session routed by node, the
  // class's NodeIDs attribute is passed along for the locator clause, with a null string and a
  // zero expression handle.
  if (sel && (given || locator_clause)) {
    // nodeids_attr_id is used as an index, so this relies on a persistent attribute's id being its
    // position in pattrs. The test for >= 0 in locator_clause keeps out classes without the
    // attribute.
    const kz::cdef::Pattr* loc =
        locator_clause ? &cls->def.pattrs[static_cast<std::size_t>(cls->nodeids_attr_id)] : nullptr;
    // Zero can stand for "not checked" because a checked set that came out empty was already
    // refused above.
    std::uint64_t varieties = x.varieties_checked ? x.varieties : 0;
    sel->buffer = alloc_select_str_buf(v.domain, given ? e : 0, given ? select : nullptr, x.node_name, x.peer_domain,
                                       out->class_id, loc, varieties, cls->highest_variety);
    sel->has_buffer = true;
  }
  return 0;
}

namespace {

struct name_ctx {
  std::uint16_t class_id = 0;
  bool class_level = false;
  // Zero until the first name is accepted; then 'p' or 'd' for a persistent or dynamic resource
  // attribute, in upper case for the class's own.
  char kind = 0;
  std::int32_t id = -1;
  bool quantum = false;
  int names = 0;
  std::string first_name;
};

// Returns 0 for a good or absent suffix, otherwise the callback's refusal code. P adds bit 1 and R
// bit 2, so "PR" and "RP" both give 3. "PP" is refused with 3 for the repeated letter, "PRP" with
// 4 for its length, and an empty suffix with 2.
int suffix_bits(const char* s, int* bits) {
  if (!s) return 0;
  std::size_t n = std::strlen(s);
  if (n == 0) return 2;
  if (s[0] != 'P' && s[0] != 'R') return 1;
  if (n >= 2 && (s[1] == s[0] || (s[1] != 'P' && s[1] != 'R'))) return 3;
  if (n > 2) return 4;
  for (std::size_t i = 0; i < n; ++i) *bits |= s[i] == 'P' ? 1 : 2;
  return 0;
}

int mcp_validate_name_cb(void* data, cu_expr_name_info_t* info) {
  auto* x = static_cast<name_ctx*>(data);
  if (info->name[0] == '$') return 5;
  int bits = 0;
  if (int r = suffix_bits(info->suffix, &bits)) return r;
  ++x->names;
  char pk = x->class_level ? 'P' : 'p', dk = x->class_level ? 'D' : 'd';
  const kz::cdef::Pattr* p = cdbi_get_pattr_p(x->class_id, info->name, pk);
  // Dynamic attributes are searched when no persistent one has the name, so a persistent attribute
  // wins.
  const kz::cdef::Dattr* d = p ? nullptr : cdbi_get_dattr_p(x->class_id, info->name, dk);
  if (!p && !d) {
    info->why = "it is not an attribute of the class";
    return 5;
  }
  char kind = p ? pk : dk;
  std::int32_t id = p ? p->attr_id : d->attr_id;
  bool quantum = d && d->var_type == kz::cdef::kQuantum;
  // The first name fixes the attribute; later names must have the same kind and id. A quantum
  // attribute is refused on its second use, even when it is the same one.
  if (x->kind == 0) {
    x->kind = kind;
    x->id = id;
    x->quantum = quantum;
    x->first_name = info->name;
  } else if (x->kind != kind || x->id != id || quantum) {
    info->why = "an expression names one attribute only";
    return 6;
  }
  std::uint32_t type = p ? p->data_type : d->data_type;
  if (info->field) {
    if (type != KZ_SD_PTR && type != KZ_SD_PTR_ARRAY) return 8;
    const auto& sd = p ? p->sd : d->sd;
    int f = sd ? cdbi_get_sd_field_id(*sd, info->field) : -1;
    if (f < 0) return 9;
    info->field_index = static_cast<std::uint32_t>(f);
    info->field_type = static_cast<kz_data_type_t>(sd->fields[static_cast<std::size_t>(f)].type);
  }
  info->id = id;
  // A quantum is shown to the compiler as a 32-bit integer, whatever type its definition gives.
  info->type = quantum ? KZ_INT32 : static_cast<kz_data_type_t>(type);
  info->suffix_bits = bits;
  return 0;
}

std::string trimmed(const std::string& s) {
  std::size_t a = s.find_first_not_of(" \t\n"), b = s.find_last_not_of(" \t\n");
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

}  // namespace

// Checks the expression, then the optional rearm expression against it. Both are compiled merely
// to validate them; the record keeps the text. *rec is filled before the rearm check, so its
// contents count only when 0 is returned.
int mcp_validate_exprs(const session_view& v, const cmd_view& c, std::uint16_t class_id, bool class_level,
                       std::size_t expr_field, std::size_t rearm_field, expr_record* rec, ced_t* ced) {
  const char* expr = c.text(expr_field);
  if (!expr || !*expr) {
    *ced = make_ced(v, 82, "");
    return 0x30021;
  }
  name_ctx x;
  x.class_id = class_id;
  x.class_level = class_level;
  cu_expr_handle_t e = 0;
  if (int rc = cu_comp_expr_1(expr, 3, mcp_validate_name_cb, &x, &e)) {
    *ced = make_ced_from_thread_error(v);
    return rc | 0x50000;
  }
  cu_free_expr_1(e, 0);
  // The string compiled but names no attribute, as a constant expression would, so there is
  // nothing to watch.
  if (x.kind == 0) {
    *ced = make_ced(v, 192, "s", expr);
    return 0x3004F;
  }
  const rsrc_class_ctrl* cls = cdbi_class_checked(class_id);
  if (x.kind == 'p' || x.kind == 'P') {
    const kz::cdef::Pattr* p = cdbi_pattr_by_id(class_id, x.id, x.kind);
    if ((x.kind == 'p' && x.id == cls->nodeids_attr_id) || x.id == kNodeNameListId || x.id == kActivePeerDomainId) {
      *ced = make_ced(v, 194, "s", expr);
      return 0x30050;
    }
    if (p && (p->data_type == KZ_RSRC_HANDLE_PTR || p->data_type == KZ_RSRC_HANDLE_PTR_ARRAY)) {
      *ced = make_ced(v, 195, "s", expr);
      return 0x30051;
    }
  }
  // A quantum must stand alone. " Attr " passes, since surrounding blanks are trimmed; "Attr > 1"
  // also has one name, but its text is not equal to that name and is refused.
  if (x.quantum && (x.names != 1 || trimmed(expr) != x.first_name)) {
    *ced = make_ced(v, 97, "s", expr);
    return 0x30030;
  }
  rec->kind = x.kind;
  rec->attr_id = x.id;
  rec->quantum = x.quantum;
  rec->expr = expr;
  rec->has_rearm = false;
  // Absent and empty differ. An absent offset means no rearm expression and is fine; an empty one
  // that is present gets 0x30022, except for a quantum, where it counts as none.
  std::uint32_t rearm_off = c.u32(rearm_field);
  if (rearm_off != tavp::kAbsent) {
    const char* rearm = c.text_at(rearm_off);
    if (x.quantum && rearm && *rearm) {
      *ced = make_ced(v, 98, "s", rearm);
      return 0x30031;
    }
    if (!rearm || !*rearm) {
      if (!x.quantum) {
        *ced = make_ced(v, 83, "");
        return 0x30022;
      }
    } else {
      name_ctx r;
      r.class_id = class_id;
      r.class_level = class_level;
      cu_expr_handle_t re = 0;
      if (int rc = cu_comp_expr_1(rearm, 3, mcp_validate_name_cb, &r, &re)) {
        *ced = make_ced_from_thread_error(v);
        return rc | 0x50000;
      }
      cu_free_expr_1(re, 0);
      // This also catches a rearm expression without names: its kind is still 0, which never
      // equals the kind found for the main expression.
      if (r.kind != x.kind || r.id != x.id) {
        *ced = make_ced(v, 193, "ss", x.first_name.c_str(), r.first_name.empty() ? "" : r.first_name.c_str());
        return 0x30023;
      }
      rec->rearm = rearm;
      rec->has_rearm = true;
    }
  }
  return 0;
}

// Reads count string offsets, 4 bytes apart. A missing name and an empty one both become "", so
// *present, filled in step with the result, is what the callers test for their error.
std::vector<std::string> names_at(const cmd_view& c, std::uint32_t count, std::size_t offsets_field,
                                  std::vector<bool>* present) {
  std::vector<std::string> out;
  for (std::uint32_t i = 0; i < count; ++i) {
    const char* n = c.text(offsets_field + 4ull * i);
    out.push_back(n ? n : "");
    if (present) present->push_back(n && *n);
  }
  return out;
}

// The kind's letter picks the list: upper case for the class's own attributes, d and q for dynamic
// ones, q refusing quanta. A count of 0 asks for the whole list. Named attributes that do not fit
// are errors, while the whole list just leaves them out.
int mcp_validate_attrs(const session_view& v, const cmd_view& c, char kind, std::uint16_t class_id,
                       std::uint32_t count, std::size_t offsets_field, bool sd_only, attr_purpose purpose,
                       bool* node_name, std::vector<std::int32_t>* ids, ced_t* ced) {
  const rsrc_class_ctrl* cls = cdbi_class_checked(class_id);
  bool dynamic = kind == 'd' || kind == 'D' || kind == 'q' || kind == 'Q';
  bool no_quantum = kind == 'q' || kind == 'Q';
  bool klass = kind == 'P' || kind == 'D' || kind == 'Q';
  auto is_sd = [](std::uint32_t t) { return t == KZ_SD_PTR || t == KZ_SD_PTR_ARRAY; };
  if (node_name) *node_name = false;
  ids->clear();
  if (count) {
    std::vector<bool> present;
    std::vector<std::string> names = names_at(c, count, offsets_field, &present);
    for (std::uint32_t i = 0; i < count; ++i) {
      if (!present[i]) {
        *ced = make_ced(v, 85, "i", static_cast<int>(i));
        return 0x30024;
      }
      std::int32_t id;
      std::uint32_t type;
      bool quantum = false;
      if (dynamic) {
        const kz::cdef::Dattr* d = cdbi_get_dattr_p(class_id, names[i].c_str(), klass ? 'D' : 'd');
        if (!d) {
          *ced = make_ced(v, 86, "is", static_cast<int>(i), names[i].c_str());
          return 0x30025;
        }
        id = d->attr_id;
        type = d->data_type;
        quantum = d->var_type == kz::cdef::kQuantum;
      } else {
        const kz::cdef::Pattr* p = cdbi_get_pattr_p(class_id, names[i].c_str(), klass ? 'P' : 'p');
        if (!p) {
          *ced = make_ced(v, 86, "is", static_cast<int>(i), names[i].c_str());
          return 0x30025;
        }
        id = p->attr_id;
        type = p->data_type;
      }
      if (sd_only && !is_sd(type)) {
        *ced = make_ced(v, 107, "is", static_cast<int>(i), names[i].c_str());
        return 0x3003A;
      }
      if (no_quantum && quantum) {
        *ced = make_ced(v, 99, "is", static_cast<int>(i), names[i].c_str());
        return 0x30032;
      }
      // A registration gets the NodeIDs attribute in place of NodeNameList. A query keeps the
      // pseudo id, which split_query_attrs sorts out later. Both report it through *node_name.
      if (id == kNodeNameListId && (purpose == attr_purpose::kRegister || purpose == attr_purpose::kQuery) && !klass) {
        if (node_name) *node_name = true;
        if (purpose == attr_purpose::kRegister) id = cls->nodeids_attr_id;
      }
      // Compared after the replacement above, so a registration naming both NodeIDs and
      // NodeNameList fails as a duplicate, while a query may name both.
      for (std::int32_t seen : *ids)
        if (seen == id) {
          *ced = make_ced(v, 80, "is", static_cast<int>(i), names[i].c_str());
          return 0x3001F;
        }
      ids->push_back(id);
    }
    return 0;
  }
  // Every attribute of the list.
  if (dynamic) {
    for (const auto& d : klass ? cls->def.dattrs_c : cls->def.dattrs) {
      if (no_quantum && d.var_type == kz::cdef::kQuantum) continue;
      if (sd_only && !is_sd(d.data_type)) continue;
      ids->push_back(d.attr_id);
    }
    if (ids->empty() && purpose == attr_purpose::kQuery) {
      *ced = make_ced(v, 100, "s", cls->def.name.c_str());
      return 0x30033;
    }
    return 0;
  }
  for (const auto& p : klass ? cls->def.pattrs_c : cls->def.pattrs) {
    if (sd_only && !is_sd(p.data_type)) continue;
    ids->push_back(p.attr_id);
  }
  // The two pseudo attributes are not in pattrs and are added by hand. A query reports
  // NodeNameList through the flag alone, since NodeIDs is already in the list; a definition query
  // gets its id.
  if (!klass && !sd_only && (purpose == attr_purpose::kQuery || purpose == attr_purpose::kQdef)) {
    if (cls->has_node_name_list) {
      if (purpose == attr_purpose::kQuery) {
        if (node_name) *node_name = true;
      } else {
        ids->push_back(kNodeNameListId);
      }
    }
    ids->push_back(kActivePeerDomainId);
  }
  return 0;
}

int mcp_validate_actions(const session_view& v, const cmd_view& c, char kind, std::uint16_t class_id,
                         std::uint32_t count, std::size_t offsets_field, bool sd_only, std::vector<std::int32_t>* ids,
                         ced_t* ced) {
  const rsrc_class_ctrl* cls = cdbi_class_checked(class_id);
  bool klass = kind == 'I' || kind == 'R';
  bool input = kind == 'I' || kind == 'i';
  auto fits = [&](const kz::cdef::Action& a) { return !sd_only || (input ? a.sd_input.has_value() : a.sd_resp.has_value()); };
  ids->clear();
  if (!count) {
    for (const auto& a : klass ? cls->def.actions_c : cls->def.actions)
      if (fits(a)) ids->push_back(a.action_id);
    return 0;
  }
  std::vector<bool> present;
  std::vector<std::string> names = names_at(c, count, offsets_field, &present);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!present[i]) {
      *ced = make_ced(v, 108, "i", static_cast<int>(i));
      return 0x3003B;
    }
    const kz::cdef::Action* a = cdbi_get_action_p(class_id, names[i].c_str(), klass ? 'c' : 'r');
    if (!a) {
      *ced = make_ced(v, 109, "is", static_cast<int>(i), names[i].c_str());
      return 0x3003C;
    }
    if (!fits(*a)) {
      *ced = make_ced(v, input ? 110 : 111, "is", static_cast<int>(i), names[i].c_str());
      return input ? 0x3003D : 0x3003E;
    }
    ids->push_back(a->action_id);
  }
  return 0;
}

// Values other than NodeNameList are copied as their raw 8 bytes. *derived is appended to and not
// cleared, and its bytes are addressed as if they followed the client's data area directly, so the
// caller has to place them there.
int mcp_validate_attrs_vals(const session_view& v, const cmd_view& c, char kind, std::uint16_t class_id,
                            std::uint32_t count, std::size_t entries_field, std::vector<attr_value>* values,
                            std::vector<std::uint8_t>* derived, ced_t* ced) {
  const rsrc_class_ctrl* cls = cdbi_class_checked(class_id);
  std::uint32_t data_off = 0, data_len = 0;
  bool has_data = c.data_area(&data_off, &data_len);
  values->clear();
  for (std::uint32_t i = 0; i < count; ++i) {
    std::size_t e = entries_field + static_cast<std::size_t>(i) * tavp::kAttrValueSize;
    const char* name = c.text(e + tavp::kOffAvNameOff);
    if (!name || !*name) {
      *ced = make_ced(v, 85, "i", static_cast<int>(i));
      return 0x30024;
    }
    const kz::cdef::Pattr* a = cdbi_get_pattr_p(class_id, name, kind);
    if (!a) {
      *ced = make_ced(v, 86, "is", static_cast<int>(i), name);
      return 0x30025;
    }
    std::uint32_t type = c.u32(e + tavp::kOffAvType);
    if (type != a->data_type) {
      *ced = make_ced(v, 95, "si", name, static_cast<int>(i));
      return 0x3002E;
    }
    attr_value val{a->attr_id, type, {}};
    std::memcpy(val.value, c.p + e + tavp::kOffAvValue, 8);
    if (a->attr_id == kNodeNameListId) {
      // Node names become the node ids of the class's NodeIDs attribute.
      val.id = cls->nodeids_attr_id;
      val.type = KZ_UINT64_ARRAY;
      std::uint32_t aoff, alen;
      std::memcpy(&aoff, val.value, 4);
      std::memcpy(&alen, val.value + 4, 4);
      std::vector<std::uint64_t> ids;
      // The order matters: aoff is compared with data_len before it is subtracted, since the
      // unsigned difference would otherwise wrap to a huge number.
      bool ok = has_data && aoff <= data_len && tavp::kArrayHeadSize <= data_len - aoff;
      std::uint32_t n = ok ? c.u32(data_off + aoff) : 0;
      // The product is formed in 64 bits. With 8-byte values a count of 0x20000000 would wrap to 0
      // in 32 bits and pass.
      ok = ok && static_cast<std::uint64_t>(n) * tavp::kValueSize <= data_len - aoff - tavp::kArrayHeadSize;
      for (std::uint32_t k = 0; ok && k < n; ++k) {
        std::uint32_t soff = c.u32(data_off + aoff + tavp::kArrayHeadSize + 8ull * k);
        const char* node = soff < data_len ? c.text_at(data_off + soff) : nullptr;
        // The name and its terminator must end inside the data area. With data_len 100 and soff
        // 95, "node" passes at 99 and "node1" fails at 100.
        if (!node || static_cast<std::uint64_t>(soff) + std::strlen(node) >= data_len) {
          ok = false;
          break;
        }
        std::uint64_t id = 0;
        // Without a domain the one name that resolves is the local node's.
        if (v.domain) {
          dcfg_entry* en = find_node_by_name(v.domain, node);
          if (!en) {
            *ced = make_ced(v, 144, "s", node);
            return 0x30045;
          }
          id = en->node_id;
        } else if (cmp_local_node_name(node) == 0) {
          id = node_ID;
        } else {
          *ced = make_ced(v, 144, "s", node);
          return 0x30045;
        }
        ids.push_back(id);
      }
      if (!ok) {
        *ced = make_ced(v, 95, "si", name, static_cast<int>(i));
        return 0x3002E;
      }
      // The array is a 4-byte count, 4 zero bytes and the ids at 8 bytes each. Two ids take 24
      // bytes; with a data area of 100 bytes and *derived empty before, the value becomes offset
      // 100, length 24.
      std::uint32_t at = static_cast<std::uint32_t>(derived->size());
      derived->resize(at + 8 + 8 * ids.size(), 0);
      std::uint32_t cnt = static_cast<std::uint32_t>(ids.size());
      std::memcpy(derived->data() + at, &cnt, 4);
      std::memcpy(derived->data() + at + 8, ids.data(), 8 * ids.size());
      std::uint32_t anchor_off = (has_data ? data_len : 0) + at, anchor_len = 8 + 8 * cnt;
      std::memcpy(val.value, &anchor_off, 4);
      std::memcpy(val.value + 4, &anchor_len, 4);
    }
    // Compares the final ids, so NodeNameList given beside NodeIDs is refused as setting one
    // attribute twice.
    for (const attr_value& seen : *values)
      if (seen.id == val.id) {
        *ced = make_ced(v, 80, "is", static_cast<int>(i), name);
        return 0x3001F;
      }
    values->push_back(val);
  }
  return 0;
}
