// The six definition queries. Each response is the common part, the query's fixed
// fields and a variable area (value area first, then variety lists, then texts),
// rounded to 8; offsets count from the record start, 0xFFFFFFFF is none.
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/catalog/catalog.h"
#include "platform/kz_pmsg/kz_pmsg.h"
#include "proto/tav_client/command_records.h"
#include "proto/tav_client/response_records.h"
#include "tavd/alloc/ctb.h"
#include "tavd/alloc/xmit.h"
#include "tavd/catalog/cat.h"
#include "tavd/catalog/message_texts.h"
#include "tavd/cdef/cdb.h"
#include "tavd/cdef/cdbi.h"
#include "tavd/commands/cmd_parts.h"
#include "tavd/commands/dispatch.h"
#include "tavd/env/env.h"
#include "tavd/core/trace_points.h"
#include "tavd/log/log.h"
#include "tavd/nodes/domains.h"
#include "tavd/qdef/qdef.h"
#include "tavd/qdef/value_area.h"
#include "tavd/response/response.h"

namespace {

using kz::cdef::Value;
constexpr std::uint32_t kNone = tavp::kAbsent;
const char* const kNoText = "description is not available";

// Daemon catalog messages of the added attributes.
enum { kMsgNodeIds = 178, kMsgNodeIdsDscr = 179, kMsgNodeNames = 180, kMsgNodeNamesDscr = 181,
       kMsgPeerDomain = 197, kMsgPeerDomainDscr = 198, kMsgGeneral = 199 };

// The internal query record the formatter wrote.
struct qdef_cmd {
  std::uint32_t code_word = 0, opts = 0, action_kind = 0, attr_kind = 0, use = 0;
  // For attributes and actions these are indexes into the class's tables, except the added
  // persistent attributes, whose ids pick_pattr matches first.
  std::vector<std::uint32_t> ids;
};

// Copies the fields out of slot 1 of the block's buffer, so the result does not depend on that
// buffer afterwards. A word past the end of the slot reads as 0, so a record cut short before the
// count at offset 28 comes out with no ids.
qdef_cmd read_cmd(const cmd_trkng_blk* ctb) {
  TAVD_ASSERT(ctb->ctb_xcb && ctb->ctb_xcb->used >= 2, 0, 0, "definition query without its record");
  const xcb_slot& s = ctb->ctb_xcb->slots[1];
  auto w = [&](std::size_t off) {
    std::uint32_t v = 0;
    if (off + 4 <= s.length) std::memcpy(&v, s.addr + off, 4);
    return v;
  };
  qdef_cmd q;
  q.code_word = w(4);
  q.opts = w(12);
  q.action_kind = w(16);
  q.attr_kind = s.length > 20 ? s.addr[20] : 0;  // the kind letter is a byte
  q.use = w(24);
  std::uint32_t n = w(28);
  // The sum is taken in 64 bits, so a huge count cannot wrap round and pass. Three ids, for
  // example, need 32 + 12 = 44 bytes.
  TAVD_ASSERT(32 + 4ull * n <= s.length, n, s.length, "definition query record");
  for (std::uint32_t i = 0; i < n; ++i) q.ids.push_back(w(32 + 4 * i));
  return q;
}

// One response under construction.
class rsp {
 public:
  // `fixed` counts from the record start, so it includes the common part, whose bytes stay zero in
  // rec_ and are not copied out by emit. The variable area grows behind it.
  explicit rsp(std::uint32_t fixed) : rec_(fixed, 0) {}
  void u32(std::size_t off, std::uint32_t v) { std::memcpy(rec_.data() + off, &v, 4); }
  void u16(std::size_t off, std::uint16_t v) { std::memcpy(rec_.data() + off, &v, 2); }
  // The pointer holds until the next text, area or varieties call, each of which may move the
  // buffer. The queries therefore write their values through it before they append anything.
  std::uint8_t* at(std::size_t off) { return rec_.data() + off; }
  // A text appended to the variable area; its offset (none for a null text).
  std::uint32_t text(const char* s) {
    if (!s) return kNone;
    std::uint32_t off = static_cast<std::uint32_t>(rec_.size());
    rec_.insert(rec_.end(), s, s + std::strlen(s) + 1);
    return off;
  }
  std::uint32_t text(const std::string& s) { return text(s.c_str()); }
  // The value area, first in the variable area.
  void area(const value_area& a) {
    // Without pointer values there is no area, and area_len_ stays 0, so emit leaves the two area
    // fields of the common part untouched.
    if (a.empty()) return;
    align();
    area_off_ = static_cast<std::uint32_t>(rec_.size());
    area_len_ = static_cast<std::uint32_t>(a.bytes().size());
    rec_.insert(rec_.end(), a.bytes().begin(), a.bytes().end());
  }
  // Variety entries {low, high}; the offset, or none for an empty list.
  std::uint32_t varieties(const std::optional<std::vector<kz::cdef::VarietyRange>>& v, std::uint32_t* count) {
    *count = v ? static_cast<std::uint32_t>(v->size()) : 0;
    // A missing list and an empty one look the same to the client: count 0 and no offset.
    if (!*count) return kNone;
    align();
    std::uint32_t off = static_cast<std::uint32_t>(rec_.size());
    for (const auto& r : *v) {
      std::uint32_t w[2] = {r.low, r.high};
      rec_.insert(rec_.end(), reinterpret_cast<const std::uint8_t*>(w), reinterpret_cast<const std::uint8_t*>(w) + 8);
    }
    return off;
  }
  // Into the session's open group; false when the block lost its session.
  bool emit(cmd_trkng_blk* ctb, int responses, std::uint32_t code_word, std::uint32_t error,
            const std::vector<std::uint8_t>& ced, bool final) {
    // The response is sized to a multiple of 8, but the copy takes just the bytes that exist: a
    // record of 133 bytes asks for a base of 136.
    std::uint32_t base = static_cast<std::uint32_t>(tavp::round8(rec_.size()));
    std::uint8_t* r = mcprsp_d_common(ctb, 0, responses, base, error, ced, code_word);
    if (!r) return false;
    // Copying starts behind the common part, which belongs to mcprsp_d_common; starting at 0 would
    // put the zeros of rec_ over it. The area and flag fields are inside the common part and so
    // are stored one by one below.
    std::memcpy(r + tavp::kRspCommonSize, rec_.data() + tavp::kRspCommonSize, rec_.size() - tavp::kRspCommonSize);
    if (area_len_) {
      std::memcpy(r + tavp::kOffRspRmdataOff, &area_off_, 4);
      std::memcpy(r + tavp::kOffRspRmdataLen, &area_len_, 4);
    }
    if (final) {
      std::uint32_t f = tavp::kRspLast;
      std::memcpy(r + tavp::kOffRspFlags, &f, 4);
    }
    return true;
  }

 private:
  // Pads with zeros, so a record that has reached 133 bytes goes on at 136. Texts end at any byte,
  // which is why area and varieties call this before they take their offset.
  void align() { rec_.resize(tavp::round8(rec_.size()), 0); }
  std::vector<std::uint8_t> rec_;
  std::uint32_t area_off_ = 0, area_len_ = 0;
};

// The texts of one class in the session's locale: its own catalog and, when one is
// needed, the daemon's.
class texts {
 public:
  texts(const cmd_trkng_blk* ctb, const rsrc_class_ctrl* cls, bool wanted) : wanted_(wanted), set_(cls->dscr_msg_set) {
    const char* l = kz_pmsg_locale_name_1(ctb->ctb_locale);
    locale_ = l && *l ? l : "C";
    // The class's catalog is opened just when descriptions are wanted and the class names one.
    // Otherwise the handle stays KZ_CATD_NONE and the destructor has nothing to close.
    if (wanted_ && !cls->catalog.empty()) cls_ = cat_open_loc_cat(locale_.c_str(), cls->catalog.c_str());
  }
  ~texts() {
    if (cls_ != KZ_CATD_NONE) kz_catclose(cls_);
    if (own_ != KZ_CATD_NONE) kz_catclose(own_);
  }
  // The object owns two catalog handles, and a copy would close them a second time.
  texts(const texts&) = delete;
  texts& operator=(const texts&) = delete;
  bool wanted() const { return wanted_; }
  // A message of the class's catalog, or null without descriptions.
  const char* cls(std::uint16_t msgid, const char* dflt = kNoText) {
    if (!wanted_) return nullptr;
    // Message number 0 means that the definition names no message, so the default is taken without
    // a lookup. Null is kept for queries without descriptions, and rsp::text turns it into the
    // none offset.
    return msgid ? kz_catgets(cls_, set_, msgid, dflt) : dflt;
  }
  // A message of the daemon's catalog, or null without descriptions.
  const char* own(int n) {
    if (!wanted_) return nullptr;
    // Opened on first use, as few attributes need it. The flag, not the handle, records the
    // attempt, so a failed open is not repeated for each message.
    if (!own_opened_) {
      own_ = cat_open_loc_cat(locale_.c_str(), TAVD_CATALOG);
      own_opened_ = true;
    }
    return kz_catgets(own_, TAVD_MSG_SET, n, cat_default_text(n));
  }

 private:
  bool wanted_;
  int set_;
  std::string locale_;
  kz_catd_t cls_ = KZ_CATD_NONE, own_ = KZ_CATD_NONE;
  bool own_opened_ = false;
};

// The class of the next list entry, its texts and the error every response of it
// carries.
struct class_turn {
  const qdef_class_entry* entry;
  const rsrc_class_ctrl* cls;
  texts t;
  std::uint32_t error = 0;
  std::vector<std::uint8_t> ced;

  // Members are initialised in the order they are declared, and this relies on it: the texts need
  // the class pointer that was looked up just before them.
  class_turn(cmd_trkng_blk* ctb, const qdef_class_entry* e)
      : entry(e), cls(cdbi_class_checked(e->class_id)), t(ctb, cls, e->flags & 1) {
    // route_qdef sets flag 2 for a class that has no manager although descriptions were wanted.
    // Flag 1 is then clear, so catalog texts go out as none, while the definition itself is still
    // sent next to the error.
    if (e->flags & 2) {
      error = kErrNoDescriptions;
      const char* l = kz_pmsg_locale_name_1(ctb->ctb_locale);
      ced = mcp_make_ced(l && *l ? l : "C", kMsgNoDescriptions, "s", cls->def.name.c_str());
    }
  }
};

// Moves the block's cursor on, so each entry is handed out once. The pointer leads into qdef_list
// and is good until route_qdef rebuilds that list.
const qdef_class_entry* next_entry(cmd_trkng_blk* ctb) {
  cmd_parts* p = parts_of(ctb);
  TAVD_ASSERT(p->qdef_next < p->qdef_list.size(), p->qdef_next, p->qdef_list.size(), "definition query past its class list");
  return &p->qdef_list[p->qdef_next++];
}

// One class answered: the block's outstanding counts.
void class_done(cmd_trkng_blk* ctb) {
  // A count already at 0 stays there. Going below it would leave a value that nothing_left does
  // not take for finished.
  if (ctb->ctb_rsp_pending) --ctb->ctb_rsp_pending;
  if (ctb->ctb_slots[0].slot_pending) --ctb->ctb_slots[0].slot_pending;
}

bool nothing_left(const cmd_trkng_blk* ctb) { return ctb->ctb_routing_pending == 0 && ctb->ctb_rsp_pending == 0; }

bool pointer_value(std::uint32_t type) { return value_is_pointer(type); }

// ---- persistent attributes

// The record of an id of the query, with the catalogs its texts come from.
struct pattr_pick {
  const kz::cdef::Pattr* a = nullptr;
  int own_disp = 0, own_dscr = 0, own_group = 0;  // daemon catalog messages, or 0
};

// The two added attributes are matched by their signed ids first, because those are not indexes
// into the class's tables. Any other id must be a valid index, into pattrs_c for kind 'P' and into
// pattrs otherwise.
pattr_pick pick_pattr(const rsrc_class_ctrl* cls, char kind, std::uint32_t id) {
  pattr_pick p;
  if (static_cast<std::int32_t>(id) == kNodeNameListId) {
    p.a = &cls->node_name_list;
    p.own_disp = kMsgNodeNames;
    p.own_dscr = kMsgNodeNamesDscr;
  } else if (static_cast<std::int32_t>(id) == kActivePeerDomainId) {
    p.a = &cls->active_peer_domain;
    p.own_disp = kMsgPeerDomain;
    p.own_dscr = kMsgPeerDomainDscr;
    p.own_group = kMsgGeneral;
  } else {
    const auto& table = kind == 'P' ? cls->def.pattrs_c : cls->def.pattrs;
    TAVD_ASSERT(id < table.size(), id, table.size(), "persistent attribute id of a definition query");
    p.a = &table[id];
    // Once the class has a node name list, its node id attribute takes display name and
    // description from the daemon's catalog as well. Its group text still comes from the class's
    // own catalog, since own_group stays 0.
    if (kind == 'p' && cls->has_node_name_list && static_cast<std::int32_t>(id) == cls->nodeids_attr_id) {
      p.own_disp = kMsgNodeIds;
      p.own_dscr = kMsgNodeIdsDscr;
    }
  }
  return p;
}

}  // namespace

// Builds the block's class list and sets both pending counts to its length; class_done takes them
// down again, one class at a time. Returns 1 when the list has entries and 0 when the block was
// answered here with an error.
int route_qdef(cmd_trkng_blk* ctb) {
  cmd_parts* p = parts_of(ctb);
  TAVD_ASSERT(!ctb->ctb_remote_list, 0, 0, "a definition query with a remote list");
  std::uint16_t own = 0;
  if (ctb->ctb_flags & CTB_SCOPE_SR) own = static_cast<std::uint16_t>(node_number_SR);
  else if (ctb->ctb_flags & CTB_SCOPE_DM) own = node_number_DD;
  qdef_cmd q = read_cmd(ctb);
  // Descriptions are left out for code 0x18 and whenever bit 0 of the options is set.
  bool wanted = (q.code_word & tavp::kCodeMask) != 0x18 && !(q.opts & 1);
  std::uint32_t first = ctb->ctb_class, last = ctb->ctb_class;
  if (ctb->ctb_class == kNoClass) {
    first = 0;
    last = CDB_max_class_id;
  }
  p->qdef_list.clear();
  p->qdef_next = 0;
  // The second condition keeps kNoClass itself from being looked up even if `last` reaches it. Ids
  // without a loaded class are skipped, so the list may be shorter than the range.
  for (std::uint32_t id = first; id <= last && id < kNoClass; ++id) {
    const rsrc_class_ctrl* c = cdbi_class(id);
    if (!c) continue;
    // A missing manager matters just for the descriptions. If they are not wanted, such a class is
    // listed with flags 0 and is answered without an error.
    if (wanted && !c->rm) p->qdef_list.push_back({static_cast<std::uint16_t>(id), 0, 2});
    else p->qdef_list.push_back({static_cast<std::uint16_t>(id), own, static_cast<std::uint16_t>(wanted ? 1 : 0)});
  }
  if (p->qdef_list.empty()) {
    // The class went with a refresh between the query's check and its routing:
    // the client hears that it is not defined (with no class left, none is).
    tavd_trace(TRC_QUERY, 0, 20, "qdef: block %u: class %u is no longer defined\n", ctb->ctb_index, ctb->ctb_class);
    const char* l = kz_pmsg_locale_name_1(ctb->ctb_locale);
    answer_block_error(ctb, 0x30002, mcp_make_ced(l && *l ? l : "C", 51, "s", ""));
    // No class of this block will pass through class_done, so the counts are cleared by hand.
    ctb->ctb_rsp_pending = 0;
    ctb->ctb_slots[0].slot_pending = 0;
    return 0;
  }
  ctb->ctb_rsp_pending = static_cast<std::uint16_t>(p->qdef_list.size());
  ctb->ctb_slots[0].slot_pending = static_cast<std::uint16_t>(p->qdef_list.size());
  return 1;
}

// Answers every class left in the list within one call, where the other queries take a single
// entry per call. The count handed to emit runs down to 1: three classes go out with 3, 2 and 1.
void query_qdef_rsrc_class(cmd_trkng_blk* ctb) {
  qdef_cmd q = read_cmd(ctb);
  cmd_parts* p = parts_of(ctb);
  while (p->qdef_next < p->qdef_list.size()) {
    class_turn ct(ctb, next_entry(ctb));
    const kz::cdef::RsrcClass& d = ct.cls->def;
    rsp r(static_cast<std::uint32_t>(116 + 12 * ct.cls->maps.size()));
    r.u32(56, d.props);
    r.u16(64, ct.cls->def.class_id);
    r.u32(80, static_cast<std::uint32_t>(d.pattrs_c.size()));
    r.u32(84, static_cast<std::uint32_t>(d.dattrs_c.size()));
    r.u32(88, static_cast<std::uint32_t>(d.pattrs.size()));
    r.u32(92, static_cast<std::uint32_t>(d.dattrs.size()));
    r.u32(96, static_cast<std::uint32_t>(d.actions.size()));
    r.u32(100, static_cast<std::uint32_t>(d.actions_c.size()));
    r.u32(104, static_cast<std::uint32_t>(d.errors.size()));
    r.u32(112, static_cast<std::uint32_t>(ct.cls->maps.size()));
    r.u32(60, r.text(d.name));
    r.u32(68, r.text(ct.t.cls(d.disp_msgid, d.name.c_str())));
    r.u32(72, r.text(ct.t.cls(d.dscr_msgid)));
    std::uint32_t locator = kNone;
    // 0xFFFF and any index outside the table both end as the none offset. The client gets the name
    // of the locator attribute, not its index, and the name of the node name list where the
    // locator is the node id attribute that the list stands beside.
    if (d.locator != 0xFFFF && d.locator < d.pattrs.size()) {
      bool node_ids = ct.cls->has_node_name_list && d.locator == ct.cls->nodeids_attr_id;
      locator = r.text(node_ids ? ct.cls->node_name_list.name : d.pattrs[d.locator].name);
    }
    r.u32(76, locator);
    // Each map entry takes 12 bytes behind the 116 fixed ones, so the words of the second entry
    // are at 128, 132 and 136.
    for (std::size_t i = 0; i < ct.cls->maps.size(); ++i) {
      const class_map_entry& m = ct.cls->maps[i];
      const rsrc_mgr_ctrl* rm = m.rm_id < rsrc_mgr_ctrl_ptrs.size() ? rsrc_mgr_ctrl_ptrs[m.rm_id] : nullptr;
      r.u32(116 + 12 * i, r.text(rm ? rm->rm_name : std::string()));
      r.u32(120 + 12 * i, m.first_key);
      r.u32(124 + 12 * i, m.last_key);
    }
    // Has to come before emit: nothing_left reads the counts lowered here, and the last class
    // would otherwise not be marked as final.
    class_done(ctb);
    int left = static_cast<int>(p->qdef_list.size() - p->qdef_next);
    r.emit(ctb, left + 1, q.code_word, ct.error, ct.ced, left == 0 && nothing_left(ctb));
  }
}

void query_qdef_pattr(cmd_trkng_blk* ctb) {
  qdef_cmd q = read_cmd(ctb);
  class_turn ct(ctb, next_entry(ctb));
  char kind = static_cast<char>(q.attr_kind);
  for (std::size_t i = 0; i < q.ids.size(); ++i) {
    pattr_pick pk = pick_pattr(ct.cls, kind, q.ids[i]);
    const kz::cdef::Pattr& a = *pk.a;
    rsp r(104);
    value_area va;
    // The slot at 96 is in the record, while the data it points to collects in `va`. All values
    // must be in `va` before r.area copies it, since later additions would not reach the response.
    va.put(a.dflt, a.data_type, r.at(96));
    r.area(va);
    r.u32(56, a.props);
    r.u32(76, static_cast<std::uint32_t>(a.attr_id));
    r.u32(80, a.group_id);
    r.u32(84, a.data_type);
    std::uint32_t nv;
    r.u32(88, r.varieties(a.varieties, &nv));
    r.u32(92, nv);
    r.u32(60, r.text(a.name));
    // Without a message number the display name falls back to the attribute's own name, while
    // group and description fall back to kNoText. The daemon's messages take precedence where
    // pick_pattr chose one.
    r.u32(64, r.text(pk.own_disp ? ct.t.own(pk.own_disp) : ct.t.cls(a.disp_msgid, a.name.c_str())));
    r.u32(68, r.text(pk.own_group ? ct.t.own(pk.own_group) : ct.t.cls(a.group_msgid)));
    r.u32(72, r.text(pk.own_dscr ? ct.t.own(pk.own_dscr) : ct.t.cls(a.dscr_msgid)));
    bool last = i + 1 == q.ids.size();
    // Each id gets a response of its own: for three ids the counts are 3, 2 and 1, and the third
    // is marked as the last.
    r.emit(ctb, static_cast<int>(q.ids.size() - i), q.code_word, ct.error, ct.ced, last);
  }
  class_done(ctb);
}

void query_qdef_dattr(cmd_trkng_blk* ctb) {
  qdef_cmd q = read_cmd(ctb);
  class_turn ct(ctb, next_entry(ctb));
  const auto& table = q.attr_kind == 'D' ? ct.cls->def.dattrs_c : ct.cls->def.dattrs;
  for (std::size_t i = 0; i < q.ids.size(); ++i) {
    TAVD_ASSERT(q.ids[i] < table.size(), q.ids[i], table.size(), "dynamic attribute id of a definition query");
    const kz::cdef::Dattr& a = table[q.ids[i]];
    rsp r(152);
    value_area va;
    va.put(a.init, a.data_type, r.at(104));
    if (pointer_value(a.data_type)) {
      // A pointer type gets no minimum or maximum. The none offset plus the zero length already in
      // the record make each slot read like the anchor of an absent value.
      r.u32(112, kNone);
      r.u32(120, kNone);
    } else {
      va.put(a.min, a.data_type, r.at(112));
      va.put(a.max, a.data_type, r.at(120));
    }
    r.area(va);
    r.u32(56, a.props);
    r.u32(76, static_cast<std::uint32_t>(a.attr_id));
    r.u32(80, a.group_id);
    r.u32(84, a.data_type);
    r.u32(88, a.var_type);
    std::uint32_t nv;
    r.u32(92, r.varieties(a.varieties, &nv));
    r.u32(96, nv);
    r.u32(144, kNone);
    r.u32(60, r.text(a.name));
    r.u32(64, r.text(ct.t.cls(a.disp_msgid, a.name.c_str())));
    r.u32(68, r.text(ct.t.cls(a.group_msgid)));
    r.u32(72, r.text(ct.t.cls(a.dscr_msgid)));
    r.u32(132, r.text(ct.t.cls(a.expr_desc)));
    // Message number 0 gives no text here, whereas the description of the expression above falls
    // back to kNoText.
    r.u32(140, a.rearm_desc ? r.text(ct.t.cls(a.rearm_desc)) : kNone);
    // The expressions belong to the definition and not to a catalog, so they are sent even when
    // descriptions are not wanted.
    r.u32(128, a.express ? r.text(*a.express) : kNone);
    r.u32(136, a.rearm ? r.text(*a.rearm) : kNone);
    bool last = i + 1 == q.ids.size();
    r.emit(ctb, static_cast<int>(q.ids.size() - i), q.code_word, ct.error, ct.ced, last);
  }
  class_done(ctb);
}

namespace {

// The structured-data definition of a use and id, with the name it belongs to.
const kz::cdef::SdDef* sd_of(const kz::cdef::RsrcClass& d, std::uint32_t use, std::uint32_t id, const std::string** name) {
  *name = nullptr;
  // Both helpers turn something missing into null: `opt` a definition the class does not give,
  // `in` an id past the end of its table. The pointers lead into the loaded class definition and
  // own nothing.
  auto opt = [](const std::optional<kz::cdef::SdDef>& s) { return s ? &*s : nullptr; };
  auto in = [&](const auto& table) { return id < table.size() ? &table[id] : nullptr; };
  switch (use) {
    case 0: case 1: {
      const kz::cdef::Pattr* a = in(use == 0 ? d.pattrs_c : d.pattrs);
      if (!a) return nullptr;
      *name = &a->name;
      return opt(a->sd);
    }
    case 2: case 3: {
      const kz::cdef::Dattr* a = in(use == 2 ? d.dattrs_c : d.dattrs);
      if (!a) return nullptr;
      *name = &a->name;
      return opt(a->sd);
    }
    case 4: case 5: case 6: case 7: {
      const kz::cdef::Action* a = in(use < 6 ? d.actions : d.actions_c);
      if (!a) return nullptr;
      *name = &a->name;
      // Uses 4 and 5 are input and response of `actions`, 6 and 7 those of `actions_c`. Use 7,
      // being odd and not below 6, ends at sd_resp of an entry in actions_c.
      return opt(use % 2 == 0 ? a->sd_input : a->sd_resp);
    }
    case 8: {
      const kz::cdef::ErrorDef* e = in(d.errors);
      return e ? opt(e->sd_input) : nullptr;
    }
    default:
      // Uses 9 to 13 pick d.args[0] to d.args[4] and pay no heed to the id. Anything above gives
      // null, which the caller answers as a definition without fields.
      return use >= 9 && use <= 13 ? opt(d.args[use - 9]) : nullptr;
  }
}

// One valid-values entry.
struct vv_item {
  const kz::cdef::ValidValue* v;
  std::uint32_t index, type;
};

// Sends one response with 80 fixed bytes and 32 for each item. The second item, for example,
// starts at 112, with its two value slots at 112 and 120, its text offset at 128, its field index
// at 132 and its type at 136.
void queue_vv(cmd_trkng_blk* ctb, class_turn& ct, const qdef_cmd& q, std::uint32_t id, std::uint32_t data_type,
              const std::vector<vv_item>& items, int responses, bool last) {
  std::size_t n = items.size();
  rsp r(static_cast<std::uint32_t>(80 + 32 * (n ? n : 1)));
  value_area va;
  for (std::size_t k = 0; k < n; ++k) {
    std::size_t e = 80 + 32 * k;
    // A valid value of an array type is stored as a single element, so the type is first reduced
    // to the base type. The entry still reports the array type at e + 24.
    std::uint32_t t = items[k].type < KZ_TYPE_COUNT && (cu_dtc_table_1[items[k].type] & CU_DTC_ARRAY)
                          ? static_cast<std::uint32_t>(cu_dtc_base_types_1[items[k].type])
                          : items[k].type;
    va.put(items[k].v->low, t, r.at(e));
    // For a pointer type just the low value is stored, and the second slot stays zero.
    if (!pointer_value(t)) va.put(items[k].v->high, t, r.at(e + 8));
  }
  r.area(va);
  r.u32(56, id);
  r.u32(60, q.use);
  r.u32(64, data_type);
  r.u32(68, kNone);
  r.u32(76, static_cast<std::uint32_t>(n));
  // An empty list still has room for one zeroed entry at 80. Its text offset is at 80 + 16 = 96
  // and must say none, because 0 would read as a real offset.
  if (!n) r.u32(96, kNone);
  for (std::size_t k = 0; k < n; ++k) {
    std::size_t e = 80 + 32 * k;
    r.u32(e + 16, r.text(ct.t.cls(items[k].v->disp_msgid)));
    r.u32(e + 20, items[k].index);
    r.u32(e + 24, items[k].type);
  }
  r.emit(ctb, responses, q.code_word, ct.error, ct.ced, last);
}

// The items point into the class definition, which must outlive them. The field index is 0
// throughout, as these values belong to no field.
std::vector<vv_item> vv_items(const std::optional<kz::cdef::ValidValues>& vv, std::uint32_t type) {
  std::vector<vv_item> out;
  if (vv)
    for (const kz::cdef::ValidValue& v : vv->entries) out.push_back({&v, 0, type});
  return out;
}

std::vector<vv_item> vv_sd_items(const kz::cdef::SdDef* sd) {
  std::vector<vv_item> out;
  if (!sd) return out;
  // Flattens the fields into one list in which each value keeps the index and type of its field.
  // Two values in field 0 and one in field 2 come out with the indexes 0, 0 and 2.
  for (std::size_t f = 0; f < sd->fields.size(); ++f) {
    const kz::cdef::SdField& fd = sd->fields[f];
    if (fd.valid_type != 1 || !fd.valid_vals) continue;
    for (const kz::cdef::ValidValue& v : fd.valid_vals->entries) out.push_back({&v, static_cast<std::uint32_t>(f), fd.type});
  }
  return out;
}

}  // namespace

void query_qdef_sd(cmd_trkng_blk* ctb) {
  qdef_cmd q = read_cmd(ctb);
  class_turn ct(ctb, next_entry(ctb));
  // From use 9 on the definition is found by the use alone, so one pass with id 0 replaces
  // whatever ids the query carried.
  std::vector<std::uint32_t> ids = q.use >= 9 ? std::vector<std::uint32_t>{0} : q.ids;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const std::string* name = nullptr;
    const kz::cdef::SdDef* sd = sd_of(ct.cls->def, q.use, ids[i], &name);
    // An id without a definition is still answered, with a field count of 0 and no field entries,
    // so the number of responses matches the number of ids.
    std::size_t n = sd ? sd->fields.size() : 0;
    rsp r(static_cast<std::uint32_t>(76 + 20 * n));
    r.u32(56, ids[i]);
    r.u32(64, q.use);
    r.u32(72, static_cast<std::uint32_t>(n));
    r.u32(60, name && q.use <= 7 ? r.text(*name) : kNone);
    for (std::size_t k = 0; k < n; ++k) {
      const kz::cdef::SdField& f = sd->fields[k];
      std::size_t e = 76 + 20 * k;
      r.u32(e, r.text(f.name));
      r.u32(e + 4, r.text(ct.t.cls(f.disp_msgid)));
      r.u32(e + 8, r.text(ct.t.cls(f.dscr_msgid)));
      r.u32(e + 12, f.type);
      r.u32(e + 16, static_cast<std::uint32_t>(k));
    }
    r.emit(ctb, static_cast<int>(ids.size() - i), q.code_word, ct.error, ct.ced, i + 1 == ids.size());
  }
  class_done(ctb);
}

void query_qdef_vv(cmd_trkng_blk* ctb) {
  qdef_cmd q = read_cmd(ctb);
  class_turn ct(ctb, next_entry(ctb));
  const kz::cdef::RsrcClass& d = ct.cls->def;
  // The numbering differs from query_qdef_sd: here d.args begins at use 7 and not at 9, because
  // action responses have no use of their own.
  std::vector<std::uint32_t> ids = q.use >= 7 ? std::vector<std::uint32_t>{0} : q.ids;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    std::uint32_t id = ids[i];
    int left = static_cast<int>(ids.size() - i);
    bool last = i + 1 == ids.size();
    if (q.use <= 3) {
      std::uint32_t type = 0;
      const std::optional<kz::cdef::ValidValues>* vv = nullptr;
      const std::optional<kz::cdef::SdDef>* sd = nullptr;
      if (q.use <= 1) {
        // The daemon's added attributes too (they have no valid values).
        const kz::cdef::Pattr* a = cdbi_pattr_by_id(ct.cls->def.class_id, static_cast<std::int32_t>(id), q.use == 0 ? 'P' : 'p');
        TAVD_ASSERT(a, id, q.use, "valid-values id");
        type = a->data_type, vv = &a->valid_vals, sd = &a->sd;
      } else {
        const auto& t = q.use == 2 ? d.dattrs_c : d.dattrs;
        TAVD_ASSERT(id < t.size(), id, t.size(), "valid-values id");
        type = t[id].data_type, vv = &t[id].valid_vals, sd = &t[id].sd;
      }
      // Structured data has its valid values on the single fields, so for these two types the list
      // is gathered from the field definitions and not from the attribute's own list.
      if (type == KZ_SD_PTR || type == KZ_SD_PTR_ARRAY)
        queue_vv(ctb, ct, q, id, type, vv_sd_items(*sd ? &**sd : nullptr), left, last);
      else
        queue_vv(ctb, ct, q, id, type, vv_items(*vv, type), left, last);
      continue;
    }
    const kz::cdef::SdDef* sd = nullptr;
    if (q.use == 4 || q.use == 5) {
      const auto& t = q.use == 4 ? d.actions : d.actions_c;
      // Unlike an attribute id above, an id past the table is not asserted here. It leaves `sd`
      // null and the client gets an empty list.
      if (id < t.size() && t[id].sd_input) sd = &*t[id].sd_input;
    } else if (q.use == 6) {
      if (id < d.errors.size() && d.errors[id].sd_input) sd = &*d.errors[id].sd_input;
    } else if (q.use <= 11 && d.args[q.use - 7]) {
      // Uses 7 to 11 map to d.args[0] to d.args[4].
      sd = &*d.args[q.use - 7];
    }
    queue_vv(ctb, ct, q, id, KZ_SD_PTR, vv_sd_items(sd), left, last);
  }
  class_done(ctb);
}

void query_qdef_action(cmd_trkng_blk* ctb) {
  qdef_cmd q = read_cmd(ctb);
  class_turn ct(ctb, next_entry(ctb));
  const auto& table = q.action_kind ? ct.cls->def.actions_c : ct.cls->def.actions;
  std::size_t n = q.ids.size();
  // All actions of the query share one response, 40 bytes each. Without ids there is room for one
  // zeroed entry, 64 + 40 = 104, and the count is 0.
  rsp r(static_cast<std::uint32_t>(n ? 64 + 40 * n : 104));
  r.u16(56, ct.cls->def.class_id);
  r.u32(60, static_cast<std::uint32_t>(n));
  // The varieties get a pass of their own so that every list comes before the first text. This
  // pass also checks the ids, which the second pass then uses without a check.
  for (std::size_t k = 0; k < n; ++k) {
    TAVD_ASSERT(q.ids[k] < table.size(), q.ids[k], table.size(), "action id of a definition query");
    const kz::cdef::Action& a = table[q.ids[k]];
    std::size_t e = 64 + 40 * k;
    std::uint32_t nv;
    r.u32(e + 24, r.varieties(a.varieties, &nv));
    r.u32(e + 28, nv);
  }
  for (std::size_t k = 0; k < n; ++k) {
    const kz::cdef::Action& a = table[q.ids[k]];
    std::size_t e = 64 + 40 * k;
    r.u32(e, a.props);
    r.u32(e + 4, r.text(a.name));
    r.u32(e + 8, r.text(ct.t.cls(a.disp_msgid)));
    r.u32(e + 12, r.text(ct.t.cls(a.dscr_msgid)));
    r.u32(e + 16, a.confirm_msgid ? r.text(ct.t.cls(a.confirm_msgid)) : kNone);
    r.u32(e + 20, static_cast<std::uint32_t>(a.action_id));
    r.u32(e + 32, a.timeout);
    r.u32(e + 36, a.perms);
  }
  class_done(ctb);
  // The class is already counted as done, so this is the last response unless another class or
  // routing is still outstanding.
  r.emit(ctb, 1, q.code_word, ct.error, ct.ced, nothing_left(ctb));
}

void query_qdef(cmd_trkng_blk* ctb) {
  // The mask picks the bits that choose the query. The handlers pass the whole code word on to
  // emit.
  switch (read_cmd(ctb).code_word & tavp::kCodeMask) {
    case 0x10: return query_qdef_rsrc_class(ctb);
    case 0x11: return query_qdef_pattr(ctb);
    case 0x12: return query_qdef_dattr(ctb);
    case 0x14: return query_qdef_sd(ctb);
    case 0x15: return query_qdef_vv(ctb);
    case 0x16: return query_qdef_action(ctb);
    default: log_assert(TAVD_HERE, static_cast<long>(read_cmd(ctb).code_word), 0, "definition query code");
  }
}
