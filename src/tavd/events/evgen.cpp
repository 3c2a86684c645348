// Event generation: the evaluation of the predicates on new values or changed
// conditions of variables, and the event notification records sent to the
// registering clients.
#include <sys/time.h>

#include <cstring>
#include <vector>

#include "proto/cdef/cdef_format.h"
#include "proto/rm_stream/values.h"
#include "proto/tav_client/error_detail.h"
#include "proto/tav_client/response_records.h"
#include "proto/tav_client/group_header.h"
#include "proto/wire/byte_order.h"
#include "tavd/acl/acl.h"
#include "tavd/cdef/cdb.h"
#include "tavd/cdef/cdbi.h"
#include "tavd/conn/log_conn_cb.h"
#include "tavd/core/counters.h"
#include "tavd/core/trace_points.h"
#include "tavd/env/env.h"
#include "tavd/events/events.h"
#include "tavd/log/log.h"
#include "tavd/nodes/class_nodes.h"
#include "tavd/nodes/domains.h"
#include "tavd/response/response.h"

namespace {

constexpr daemon_counter kPredsEvaluated = static_cast<daemon_counter>(38);
constexpr daemon_counter kEventsGenerated = static_cast<daemon_counter>(39);
constexpr std::uint32_t kNone = 0xFFFFFFFFu;
// The first attribute entry starts at byte 104, and each entry takes 24: name offset, id, type and
// a zero word of 4 bytes each, then an 8-byte value slot. Two attributes therefore end at 104 + 48
// = 152.
constexpr std::size_t kFixed = 104, kEntry = 24;
// The predicate bits that one notification uses up. The access bits, PRED_NOTIFIED,
// PRED_SUPPRESS_UNDEF and PRED_REARM_EVENTS are outside the mask and outlive it.
constexpr std::uint16_t kCarried = 0x1C3E;  // 0x2 to 0x20, 0x400, 0x800, 0x1000

// Why a value cannot be reported normally; code 0 means there is no such reason. A nonzero arg is
// put into the error detail together with the attribute's name.
struct condition {
  std::uint32_t code = 0;
  int message = 0;
  std::int32_t arg = 0;
};

// The first match wins, so the order is a priority: a refused handle whose variable also has
// VAR_RM_GONE gives 0x40001, not 0x40004.
condition condition_of(const var_inst* v) {
  const rsrc_handle_cb* e = v->inst->entry;
  if (e->flags & RH_REFUSED) return {0x40001, 117, 0};
  if (e->flags & RH_STALE) return {0x40002, 118, 0};
  if (v->inst->flags & RI_REDIRECTED) return {0x40015, 157, 0};
  if (v->state & VAR_SHM_DAMAGED) return {0x40003, 119, 0};
  if (v->state & VAR_NOT_SUPPORTED) return {0x4001A, 196, 0};
  if (v->state & VAR_RM_GONE) return {0x40004, 120, 0};
  if (v->state & VAR_NO_VALUE) return {0x40016, 158, 0};
  if (v->state & VAR_NO_DATA) return {0x40019, 183, 0};
  return {};
}

const char* locale_of(const cmd_trkng_blk* ctb) {
  const char* l = kz_pmsg_locale_name_1(ctb->ctb_locale);
  return l && *l ? l : "C";
}

// Must stay a reference: event_notify takes begin() and end() from two separate calls, and both
// have to belong to the same string.
const std::string& domain_name() { return cluster_name == "IW" ? pd_name_sub : cluster_name; }

const char* attr_name(const var_inst* v) {
  if (v->pattr) return v->pattr->name.c_str();
  return v->dattr ? v->dattr->name.c_str() : "";
}

// ---- expression values

struct eval_ctx {
  const var_inst* v;
  std::vector<std::pair<std::uint32_t, kz_value_t>> scratch;
  // Decoded pointer values belong to the context, so what value_cb hands out is valid only until
  // the context of that one evaluation goes out of scope.
  ~eval_ctx() {
    for (auto& [t, val] : scratch) rmp::free_value(t, val);
  }
};

// Supplies a variable's value to the expression evaluator; 0 when *value is set, 1 when there is
// none. Suffix bit 0 asks for the previous value and bit 1 for the raw one, which counts for
// counters only: suffix 3 reads prev_raw on a counter but plain prev on another type.
int value_cb(void* data, const cu_expr_ref_t* ref, kz_value_t* value) {
  auto* x = static_cast<eval_ctx*>(data);
  const var_inst* v = x->v;
  bool previous = ref->suffix_bits & 1, raw = ref->suffix_bits & 2;
  std::memset(value, 0, sizeof *value);
  if (!type_is_pointer_value(ref->type)) {
    std::uint64_t bits = raw && v->var_type == kz::cdef::kCounter ? (previous ? v->prev_raw : v->raw) : (previous ? v->prev : v->cur);
    // The 8 bytes are copied as a bit pattern without conversion; the expression reads them by the
    // type of the reference.
    std::memcpy(value, &bits, 8);
    return 0;
  }
  const std::vector<std::uint8_t>& buf = previous ? v->prev_buf : v->cur_buf;
  if (buf.empty()) return 1;
  kz_value_t out;
  // The slot carries the buffer size in its upper 32 bits and zero in the lower ones: 24 bytes
  // give 0x1800000000.
  if (!rmp::decode_value(rmp::View(buf.data(), buf.size(), kHostOrder), ref->type, rmp::Slot{buf.size() << 32}, &out))
    return 1;
  x->scratch.push_back({ref->type, out});
  *value = out;
  return 0;
}

// Stands in for the event expression when a predicate has none. A pointer value counts as true as
// soon as its buffer holds anything, whatever the content.
bool value_nonzero(const var_inst* v) {
  if (type_is_pointer_value(v->data_type)) return !v->cur_buf.empty();
  return v->cur != 0;
}

// ---- the notification record

struct record {
  // The bytes are laid out from offset 0 of the final record, common header included, so offsets
  // returned by text() can be stored in the record unchanged. text() may reallocate the vector;
  // keep offsets, not pointers into it.
  std::vector<std::uint8_t> b;
  void u32(std::size_t off, std::uint32_t v) { store_u32(b.data() + off, v, kHostOrder); }
  std::uint32_t text(const std::string& s) {
    std::uint32_t at = static_cast<std::uint32_t>(b.size());
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
    return at;
  }
};

void put_handle(record& r, std::size_t off, const kz_resource_handle_t& h) {
  store_u16(r.b.data() + off, h.header, kHostOrder);
  store_u16(r.b.data() + off + 2, h.location, kHostOrder);
  r.u32(off + 4, h.id1);
  r.u32(off + 8, h.id2);
  r.u32(off + 12, h.id3);
  r.u32(off + 16, h.id4);
}

// One attribute of a notification. Scalars travel in bits, pointer types in a buffer, and a
// nonempty own takes precedence over buf.
struct attr_out {
  std::string name;
  std::int32_t id = 0;
  std::uint32_t type = KZ_NONE;
  std::uint64_t bits = 0;
  const std::vector<std::uint8_t>* buf = nullptr;  // pointer types: a value buffer
  std::vector<std::uint8_t> own;                   // a value made here (used instead of buf)
  // Not a pointer into `own`: the entry moves into the list (and the list grows).
  const std::vector<std::uint8_t>* value() const { return own.empty() ? buf : &own; }
};

// Queues one notification on the registration's session.
// `redirect_id`: for a peer's registration, the node now serving the resource
// (0 none), which the record's routing trailer names to the registering node.
bool queue_record(cmd_trkng_blk* ctb, const event_reg* reg, std::uint32_t code, const kz_resource_handle_t& handle,
                  std::uint32_t event_flags, const char* node_name, const timeval& now, std::vector<attr_out>& attrs,
                  std::uint32_t error, const std::vector<std::uint8_t>& ced, bool error_form,
                  std::uint64_t redirect_id = 0) {
  log_conn_cb* s = ctb->ctb_session;
  if (!s) return false;
  const rsrc_class_ctrl* cls = cdbi_class(ctb->ctb_class);
  bool v10 = ctb->ctb_version == 0x10;
  // Version 0x10 clients get no node name and none of the flag bits 0x040 to 0x800: 0x0A2 is sent
  // as 0x022.
  if (v10) {
    event_flags &= ~0xFC0u;
    node_name = nullptr;
  }
  bool klass = ctb->ctb_flags & CTB_CLASS;
  // The same test as in response_code: code 0x20000039 and the 16-byte domain block at pd_at go
  // together, so change both or neither.
  bool pd = klass && ctb->ctb_version > 0x13;
  if (node_name && !*node_name) node_name = nullptr;
  record r;
  std::size_t entries = error_form ? 1 : attrs.size();
  // Room for one entry is kept even when there are no attributes. An error form thus has 104 + 24
  // = 128 fixed bytes, and with a domain block, which then starts at 128, 144.
  std::size_t fixed = kFixed + kEntry * (entries ? entries : 1);
  std::size_t pd_at = fixed;
  if (pd) fixed += 16;
  r.b.assign(fixed, 0);
  // Data area: pointer values, each relocated to count from the area's start.
  std::vector<std::uint8_t> area;
  std::vector<rmp::Slot> slots(attrs.size());
  for (std::size_t i = 0; !error_form && i < attrs.size(); ++i) {
    attr_out& a = attrs[i];
    const std::vector<std::uint8_t>* v = a.value();
    // Scalars, and pointer types without a buffer, put their bits straight into the slot; only
    // real pointer values go to the data area.
    if (!type_is_pointer_value(a.type) || !v || v->empty()) {
      slots[i] = rmp::Slot{a.bits};
      continue;
    }
    rmp::Slot out;
    if (!rmp::copy_value(rmp::View(v->data(), v->size(), kHostOrder), a.type, rmp::Slot{v->size() << 32}, &area,
                         &out)) {
      // A value that cannot be copied costs only itself: its entry stays, typed KZ_NONE, so the
      // attribute count and the name offsets still line up.
      a.type = KZ_NONE;
      slots[i] = rmp::Slot{};
      continue;
    }
    slots[i] = out;
  }
  std::uint32_t area_at = kNone;
  if (!area.empty()) {
    r.b.resize((r.b.size() + 7) & ~std::size_t{7}, 0);
    area_at = static_cast<std::uint32_t>(r.b.size());
    r.b.insert(r.b.end(), area.begin(), area.end());
  }
  // Strings follow the data area because they need no alignment. An unknown class gives an empty
  // string with a valid offset, while a missing node name gives offset 0, where no string can
  // start.
  std::uint32_t class_at = r.text(cls ? cls->def.name : "");
  std::uint32_t node_at = node_name ? r.text(node_name) : 0;
  std::uint32_t pd_name_at = pd ? r.text(domain_name()) : 0;
  std::vector<std::uint32_t> names;
  for (std::size_t i = 0; !error_form && i < attrs.size(); ++i) names.push_back(r.text(attrs[i].name));
  // Padding to 8 gives the offset passed on as the base for the error detail: 157 bytes become
  // 160.
  std::uint32_t base = static_cast<std::uint32_t>((r.b.size() + 7) & ~std::size_t{7});
  r.b.resize(base, 0);
  std::uint32_t length = mcp_rsp_common_size(base, ced);
  // The size must be final before the buffer is requested. There is no early return after this
  // point, so a buffer taken from the session's queue is also filled.
  std::uint8_t* out = mcp_get_next_rsp_buf(s, length, 1, tavp::arch_of_order(kHostOrder));
  mcp_fill_rsp_common(out, length, code, ctb->ctb_slots[0].slot_cmd_id, ctb->ctb_version, error, base, ced);
  // The first kRspCommonSize bytes of r.b are only zero placeholders; copying them would wipe the
  // header just written.
  std::memcpy(out + tavp::kRspCommonSize, r.b.data() + tavp::kRspCommonSize, base - tavp::kRspCommonSize);
  auto put = [&](std::size_t off, std::uint32_t v) { store_u32(out + off, v, kHostOrder); };
  put(tavp::kOffRspFlags, pd ? 0x8 : 0);
  put(tavp::kOffRspReserved, reg->rec.reg_id);
  // A negative descriptor marks a peer's session. The hook runs before the stores below, so
  // anything it wrote at their offsets would be overwritten.
  if (s->lccb_fd < 0 && events_hooks.peer_event_record) events_hooks.peer_event_record(ctb, out, redirect_id);
  put(tavp::kOffRspRmdataOff, area_at);
  put(tavp::kOffRspRmdataLen, area.empty() ? 0 : static_cast<std::uint32_t>(area.size()));
  if (pd) put(28, static_cast<std::uint32_t>(pd_at));
  // The extension is a peer's routing trailer (filled when the record is sent
  // to it, with the node now serving a suspended resource): a local client's
  // record has none, and hears of that node by name only.
  put(52, kNone);
  put(56, event_flags);
  record hr;
  hr.b.assign(20, 0);
  put_handle(hr, 0, handle);
  std::memcpy(out + 60, hr.b.data(), 20);
  put(80, class_at);
  put(84, node_at);
  // The seconds are split into a low and a high word: 0x100000005 is stored as 5 here and 1 in the
  // next field.
  put(88, static_cast<std::uint32_t>(static_cast<std::uint64_t>(now.tv_sec)));
  put(92, static_cast<std::uint32_t>(static_cast<std::uint64_t>(now.tv_sec) >> 32));
  put(96, static_cast<std::uint32_t>(now.tv_usec));
  // The error form reports 0 attributes although space for one entry was reserved.
  put(100, error_form ? 0 : static_cast<std::uint32_t>(attrs.size()));
  for (std::size_t i = 0; !error_form && i < attrs.size(); ++i) {
    std::size_t e = kFixed + kEntry * i;
    put(e, names[i]);
    put(e + 4, static_cast<std::uint32_t>(attrs[i].id));
    put(e + 8, attrs[i].type);
    put(e + 12, 0);
    rmp::write_slot(out + e + 16, attrs[i].type, slots[i], kHostOrder);
  }
  if (pd) {
    put(pd_at, kNone);
    put(pd_at + 4, 0);
    put(pd_at + 8, pd_name_at);
    put(pd_at + 12, 0);
  }
  return true;
}

// The low bit tells class from resource. With a node name a resource registration gets 0x20000030
// and an older class registration 0x20000031; without one they get 0x20000006 and 0x20000007.
std::uint32_t response_code(const cmd_trkng_blk* ctb, bool with_node) {
  bool klass = ctb->ctb_flags & CTB_CLASS;
  if (klass && ctb->ctb_version > 0x13) return 0x20000039;
  return (with_node ? 0x20000030u : 0x20000006u) + (klass ? 1 : 0);
}

const char* session_node_name(const cmd_trkng_blk* ctb) {
  const log_conn_cb* s = ctb->ctb_session;
  return s && s->lccb_node_name ? s->lccb_node_name->c_str() : nullptr;
}

bool peer_session(const cmd_trkng_blk* ctb) { return ctb->ctb_session && ctb->ctb_session->lccb_fd < 0; }

std::uint64_t peer_node_id(std::uint16_t node) {
  if (node == kNoNode) return 0;
  const dcfg_entry* e = get_entry_from_number(&cluster_domain_info[DOMAIN_PEER], node);
  return e ? e->node_id : 0;
}

// Translates predicate bits into the flags the client sees. Bit 0x020 is shared by the three
// conditions, and 0x040, 0x080 or 0x100 tells which. PRED_COND_10 with PRED_FIRST, a false result
// and selector 0 give 0x002 + 0x0A0 + 0x200 = 0x2A2.
std::uint32_t event_flags_of(std::uint16_t p, int result, std::uint8_t selector) {
  std::uint32_t f = 0;
  if (selector) f |= 0x001;
  if (!result) f |= 0x002;
  if (p & PRED_IMMEDIATE) f |= 0x004;
  if (p & PRED_STALE) f |= 0x008;
  if (p & PRED_UNDEFINED) f |= 0x060;
  if (p & PRED_COND_10) f |= 0x0A0;
  if (p & PRED_COND_20) f |= 0x120;
  // If exactly one of the three conditions is set, 0x400 and 0x800 are left out. They are also
  // left out when PRED_COND_800 and PRED_COND_1000 are both set, since each comparison wants its
  // bit alone.
  std::uint16_t c = p & 0x38;
  if (c != 0x8 && c != 0x10 && c != 0x20) {
    if ((p & 0x1800) == 0x0800) f |= 0x400;
    if ((p & 0x1800) == 0x1000) f |= 0x800;
  }
  if (p & PRED_FIRST) f |= 0x200;
  return f;
}

// Builds and queues one notification; 1 when queued.
int event_notify(var_inst* v, pred_list* p, int result, const condition& err, const timeval& now) {
  // A re-arm expression that came true is silent unless the client asked for re-arm events, this
  // is a first evaluation, or there is an error to report.
  if (p->selector == 1 && !err.code && !(p->flags & (PRED_REARM_EVENTS | PRED_FIRST))) return 0;
  cmd_trkng_blk* ctb = ctb_lookup(p->ctb_index, p->ctb_seq);
  TAVD_ASSERT(ctb, p->ctb_index, p->ctb_seq, "a predicate without its registration");
  event_reg* reg = p->reg;
  // Has to be computed before the carried bits are cleared below, as it is derived from them.
  std::uint32_t flags = event_flags_of(p->flags, result, p->selector);
  // Suppression lasts only until the predicate's first queued notification; from then on an
  // undefined state is reported.
  bool suppress_undef = (p->flags & PRED_SUPPRESS_UNDEF) && !(p->flags & PRED_NOTIFIED);
  if ((flags & 0x060) == 0x060 && suppress_undef) return 0;
  if ((err.code == 0x40001 || err.code == 0x40002) && suppress_undef) return 0;
  // Comes after the suppression returns, so a suppressed notification leaves its bits for the next
  // one. The returns further down have already used them up.
  p->flags &= static_cast<std::uint16_t>(~kCarried);
  char vkind = v->kind;
  char rkind = reg->rec.kind;
  TAVD_ASSERT((vkind == 'p' || vkind == 'P') == (rkind == 'p' || rkind == 'P'), vkind, rkind, "a predicate of another kind");
  condition e = err;
  std::vector<std::uint8_t> ced;
  rsrc_inst* ri = v->inst;
  bool klass = ctb->ctb_flags & CTB_CLASS;
  // For reg_set_refresh_state a null handle means the mark of the class itself.
  const kz_resource_handle_t* mark = klass ? nullptr : &ri->entry->handle;
  std::uint64_t redirect_id = 0;
  if (e.code == 0x40015) {
    // Only a globalized class is served elsewhere in the meantime: a peer's
    // registration hears where (and follows), this node's client hears once
    // that monitoring is suspended; in a management domain this node's client
    // cannot follow it.
    bool global = ctb->ctb_flags & CTB_GLOBALIZED;
    if (!global || ((ctb->ctb_flags & CTB_SCOPE_DM) && !peer_session(ctb))) {
      e = {0x40014, 156, 0};
    } else if (!peer_session(ctb)) {
      // Sets the mark and yields the state before it. The sign test is needed because the answer
      // for an uncovered resource, -1, has bit 0x4 set too.
      int was = reg_set_refresh_state(ctb, mark, 0);
      if (was > 0 && (was & 0x4)) return 0;
    } else {
      redirect_id = peer_node_id(ri->redirect_node);
    }
  }
  if (e.code) {
    const char* node = session_node_name(ctb);
    // Message 156 names the node. Otherwise a nonzero arg, which only expression errors carry,
    // adds the error number and the attribute name.
    if (e.message == 156) ced = mcp_make_ced(locale_of(ctb), 156, "s", node ? node : kUnknownNodeName);
    else if (e.arg) ced = mcp_make_ced(locale_of(ctb), e.message, "is", e.arg, attr_name(v));
    else ced = mcp_make_ced(locale_of(ctb), e.message, "");
  }
  std::vector<attr_out> attrs;
  attr_out first;
  first.name = attr_name(v);
  first.id = v->attr_id;
  // In these cases the attribute that triggered the event is still listed first with its name and
  // id, but typed KZ_NONE and without a value.
  bool no_value = (v->state & (VAR_NOT_SUPPORTED | VAR_NO_DATA)) || e.code == 0x40010;
  if (!no_value) {
    first.type = v->data_type;
    if (first.type == 0) first.type = KZ_NONE;
    first.bits = v->cur;
    first.buf = &v->cur_buf;
    if (type_is_pointer_value(first.type) && v->cur_buf.empty()) first.type = KZ_NONE;
  }
  attrs.push_back(std::move(first));
  rsrc_class_ctrl* cls = ri->cls;
  for (std::int32_t id : reg->rec.pattr_ids) {
    // In a persistent-attribute registration the triggering attribute may also be among the
    // requested ids; it is already the first entry and must not appear twice.
    if ((vkind == 'p' || vkind == 'P') && id == v->attr_id) continue;
    attr_out a;
    a.id = id;
    if (id == kActivePeerDomainId) {
      a.name = "ActivePeerDomain";
      a.type = KZ_CHAR_PTR;
      a.own.assign(domain_name().begin(), domain_name().end());
      a.own.push_back(0);
      attrs.push_back(std::move(a));
      continue;
    }
    // An id the instance holds no cached record for (a peer's registration may
    // name attributes of a newer definition) is reported as not supported
    // rather than taken for this daemon's inconsistency.
    const cached_pattr* c = id >= 0 && static_cast<std::size_t>(id) < ri->cached.size() ? ri->cached[static_cast<std::size_t>(id)] : nullptr;
    if (!c || !c->def || (c->flags & CPA_NOT_SUPPORTED)) {
      flags |= 0x010;
      continue;
    }
    a.name = c->def->name;
    a.type = c->type;
    a.bits = c->bits;
    a.buf = &c->buf;
    // The client asked for names instead of node ids. The buffer holds a count at offset 0 and
    // 8-byte ids from offset 8; the bound check stops at its end, so a count of 3 in 24 bytes
    // yields two ids.
    if ((ctb->ctb_flags & CTB_NODE_NAMES) && id == cls->nodeids_attr_id && c->type == KZ_UINT64_ARRAY && !c->buf.empty()) {
      rmp::View bv(c->buf.data(), c->buf.size(), kHostOrder);
      std::uint32_t n = bv.u32(0);
      std::vector<std::uint64_t> ids;
      for (std::uint32_t i = 0; i < n && bv.has(8 + 8ull * i, 8); ++i) ids.push_back(bv.u64(8 + 8ull * i));
      a.name = "NodeNameList";
      a.id = kNodeNameListId;
      a.type = KZ_CHAR_PTR_ARRAY;
      a.own = xlate_node_ID_to_NNL(ctb, ids.data(), static_cast<std::uint32_t>(ids.size()));
    }
    attrs.push_back(std::move(a));
  }
  const char* node = session_node_name(ctb);
  // error_form is false even when e.code is set: the attributes gathered above accompany the
  // error.
  if (!queue_record(ctb, reg, response_code(ctb, node && *node && ctb->ctb_version != 0x10), ri->entry->handle, flags,
                    node, now, attrs, e.code, ced, false, redirect_id))
    return 0;
  // Monitoring is back for this node's client: its next suspension is told again.
  if (!peer_session(ctb) && (ctb->ctb_flags & CTB_GLOBALIZED) && e.code != 0x40015 &&
      (klass ? (reg->class_state & 0x4) != 0 : reg->refresh_marks > 0))
    reg_set_refresh_state(ctb, mark, 3);
  count(kEventsGenerated);
  // Set only once a record was really queued; this ends the suppression of undefined states for
  // the predicate.
  p->flags |= PRED_NOTIFIED;
  return 1;
}

}  // namespace

// The five listed codes become 1 to 5; others are moved up by 100, so 9 is reported as 109.
int evgen_error_number(int rc) {
  switch (rc) {
    case 5: return 1;
    case 6: return 2;
    case 7: return 3;
    case 8: return 4;
    case 13: return 5;
    default: return rc + 100;
  }
}

int evgen_eval(var_inst* chain, int filter, int first) {
  timeval now{};
  ::gettimeofday(&now, nullptr);
  int queued = 0;
  for (var_inst* v = chain; v;) {
    var_inst* next = v->chain;
    condition err = condition_of(v);
    if (v->preds) {
      // The circular list is copied before evaluation, so that the loop does not depend on its
      // links staying unchanged through the calls made in the body.
      std::vector<pred_list*> preds;
      pred_list* p = v->preds;
      do {
        preds.push_back(p);
        p = p->next;
      } while (p != v->preds);
      for (pred_list* pr : preds) {
        if (filter >= 0 && pr->ctb_index != static_cast<std::uint32_t>(filter)) continue;
        cmd_trkng_blk* ctb = ctb_lookup(pr->ctb_index, pr->ctb_seq);
        TAVD_ASSERT(ctb, pr->ctb_index, pr->ctb_seq, "a predicate without its registration");
        // A copy for each predicate: the client version and the access check below alter the
        // condition for one registration, not for the others on this variable.
        condition e = err;
        if (e.code == 0x40002) {
          // Clients newer than version 0x10 get no error for a stale handle. The expression is
          // evaluated as usual and the event carries the undefined flags; PRED_UNDEFINED also
          // makes a false result reportable.
          pr->flags |= PRED_UNDEFINED;
          if (ctb->ctb_version != 0x10) e = {};
        }
        // The access result is remembered in the predicate, so acl_check runs only until it has an
        // answer. A denial yields one 0x40010 event, after which the predicate is skipped.
        if (!(pr->flags & PRED_ACCESS_OK)) {
          if (pr->flags & PRED_ACCESS_DENIED) continue;
          if (acl_check(ctb, 0) == 0) {
            pr->flags |= PRED_ACCESS_OK;
          } else {
            if (!(ctb->ctb_flags & CTB_CLASS)) reg_unlink_gone(ctb, {v->inst->entry->handle}, 1);
            pr->flags |= PRED_ACCESS_DENIED;
            e = {0x40010, 135, 0};
          }
        }
        bool redirected = v->inst->flags & RI_REDIRECTED;
        std::uint16_t saved = 0;
        if (first && !redirected) {
          // Pending bits are set aside so that the first evaluation reports itself only as such,
          // and put back at the end of the pass because event_notify clears them. Flags 0x806
          // become 0x400 meanwhile and 0x806 again afterwards.
          saved = pr->flags & (PRED_IMMEDIATE | PRED_STALE | PRED_COND_800 | PRED_COND_1000);
          pr->flags = static_cast<std::uint16_t>((pr->flags & ~saved) | PRED_FIRST);
        }
        if (!e.code) {
          int result = 0;
          int rc = 0;
          // The selector decides which expression is armed; a missing one falls back to the
          // nonzero test.
          if (cu_expr_handle_t x = pr->selector ? pr->rearm : pr->expr) {
            eval_ctx ctx{v, {}};
            rc = cu_exec_expr_1(x, 0, value_cb, &ctx, &result);
            count(kPredsEvaluated);
          } else {
            result = value_nonzero(v);
          }
          if (rc) {
            queued += event_notify(v, pr, 1, {0x40005, 121, evgen_error_number(rc)}, now);
          } else if (result) {
            queued += event_notify(v, pr, 1, {}, now);
            // A true result swaps the armed expression, whether or not event_notify queued
            // anything. With event x > 90 and re-arm x < 50, the value 95 arms the re-arm
            // expression and 40 arms the event expression again. A first evaluation leaves the
            // arming alone.
            if (pr->rearm && !first) pr->selector ^= 1;
          } else if (pr->flags & (PRED_IMMEDIATE | PRED_STALE | PRED_UNDEFINED | PRED_COND_10 | PRED_COND_20 | PRED_FIRST)) {
            // A false result is told only because a pending condition or the first evaluation
            // calls for an answer; the client sees it as flag 0x002.
            queued += event_notify(v, pr, 0, {}, now);
          }
        } else {
          // An error returns the predicate to its event expression. PRED_IMMEDIATE is held back
          // from the error event and restored only for VAR_NO_DATA, so the answer is still due
          // when data arrives.
          std::uint16_t keep = pr->flags & PRED_IMMEDIATE;
          pr->flags &= ~(PRED_IMMEDIATE | PRED_STALE);
          pr->selector = 0;
          queued += event_notify(v, pr, 1, e, now);
          // Set after the notification, which would have cleared it: the next evaluation then
          // reports even a false result, with flag 0x008.
          if (v->state & (VAR_RM_GONE | VAR_SHM_DAMAGED)) pr->flags |= PRED_STALE;
          else if (v->state & VAR_NO_DATA) pr->flags |= keep;
        }
        if (first && !redirected) pr->flags = static_cast<std::uint16_t>((pr->flags & ~PRED_FIRST) | saved);
      }
    }
    if (v->var_type == kz::cdef::kQuantum && !v->pattr) {
      // A quantum's value is dropped once its predicates have been visited, so it cannot make a
      // later evaluation true. This happens even when the filter skipped some of them.
      v->cur = 0;
      v->cur_buf.clear();
    }
    v = next;
  }
  // The queue is completed once for the whole chain, not after each notification.
  if (queued) mcp_complete_response_queue();
  tavd_trace(TRC_EVGN, 1, 1, "evgn: %d notifications\n", queued);
  return queued;
}

int evgen_err_event_notify(cmd_trkng_blk* ctb, const kz_resource_handle_t* handle, std::uint32_t error, int message,
                           const std::vector<std::uint8_t>* detail, std::uint32_t event_flags, const char* node_name,
                           std::uint16_t redirect_node) {
  event_reg* reg = reg_of(ctb);
  if (!reg || !ctb->ctb_session) return 0;
  if (ctb->ctb_version == 0x10) {
    event_flags &= ~0xFC0u;
    // With the newer bits masked off there may be nothing left to tell such a client. The flags
    // 160 of a departed node (0x0A0) still leave 0x020, so that event is sent.
    if (!error && !event_flags && redirect_node == kNoNode) return 0;
  }
  std::vector<std::uint8_t> ced;
  // A ready-made detail takes precedence over the message number.
  if (detail) ced = *detail;
  else if (message) ced = mcp_make_ced(locale_of(ctb), message, "");
  if (!node_name) node_name = session_node_name(ctb);
  timeval now{};
  ::gettimeofday(&now, nullptr);
  std::vector<attr_out> none;
  const rsrc_class_ctrl* cls = cdbi_class(ctb->ctb_class);
  // Without a handle the event is about the class; if the class is unknown too, the handle is all
  // zeros.
  kz_resource_handle_t h = handle ? *handle : cls ? cls->class_handle : kz_resource_handle_t{};
  bool with_node = node_name && *node_name && ctb->ctb_version != 0x10;
  if (!queue_record(ctb, reg, response_code(ctb, with_node), h, event_flags, node_name, now, none, error, ced, true,
                    peer_node_id(redirect_node)))
    return 0;
  count(kEventsGenerated);
  // Unlike event_notify, which leaves this to evgen_eval, each call here completes the queue
  // itself.
  mcp_complete_response_queue();
  return 1;
}
