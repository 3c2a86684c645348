#include "platform/kz_mc/mc_cmds.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/kz_mc/mc_exchange.h"
#include "platform/kz_mc/mc_request.h"
#include "platform/kz_mc/mc_session.h"
#include "proto/rm_stream/values.h"
#include "proto/tav_client/answer_records.h"
#include "proto/tav_client/command_records.h"
#include "proto/tav_client/response_records.h"

namespace kzmc {

namespace {

using Records = std::vector<Bytes>;
constexpr std::uint32_t kNone = tavp::kAbsent;

template <typename T>
std::size_t elem(std::size_t base, std::size_t i) {
  return base + i * sizeof(T);
}

template <typename T, typename F>
bool decode_all(const Records& records, void** out, std::uint32_t* count, F one) {
  Blob b;
  std::size_t base = b.alloc(records.size() * sizeof(T));
  for (std::size_t i = 0; i < records.size(); ++i) {
    RspView r{records[i].data(), records[i].size()};
    if (r.len < tavp::kRspCommonSize || !read_error(r, b, elem<T>(base, i) + offsetof(T, mc_error))) return false;
    if (!one(r, b, elem<T>(base, i)) || !r.ok) return false;
  }
  void* m = b.release();
  if (!m) return false;
  *out = m;
  *count = static_cast<std::uint32_t>(records.size());
  return true;
}

void handle_at(RspView& r, Blob& b, std::size_t pos, std::size_t off) {
  if (!r.has(off, 20)) {
    r.ok = false;
    return;
  }
  std::memcpy(b.at<std::uint8_t>(pos), r.p + off, 20);
}

}  // namespace

bool read_attrs(RspView& r, Blob& b, std::size_t ptr_field, std::size_t count_field, std::uint32_t entries_off,
                std::uint32_t count) {
  if (count == 0) return r.ok;
  if (entries_off == kNone || count > r.len / tavp::kAnsQueryEntry || !r.has(entries_off, 24ull * count)) return false;
  std::size_t a = b.alloc(count * sizeof(mc_attribute_t));
  b.point(ptr_field, a);
  *b.at<std::uint32_t>(count_field) = count;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::size_t e = entries_off + 24ull * i;
    std::size_t x = elem<mc_attribute_t>(a, i);
    b.at<mc_attribute_t>(x)->mc_at_id = static_cast<std::int32_t>(r.u32(e + 4));
    std::uint32_t type = r.u32(e + 8);
    b.at<mc_attribute_t>(x)->mc_at_dtype = static_cast<kz_data_type_t>(type);
    b.text(x + offsetof(mc_attribute_t, mc_at_name), r.text(e));
    if (!r.ok) return false;
    if (type == KZ_NONE) continue;
    if (!read_value(r, e + 16, type, b, x + offsetof(mc_attribute_t, mc_at_value))) return false;
  }
  return r.ok;
}

bool decode_query(const Records& records, void** out, std::uint32_t* count) {
  using T = mc_query_rsp_t;
  return decode_all<T>(records, out, count, [](RspView& r, Blob& b, std::size_t at) {
    handle_at(r, b, at + offsetof(T, mc_rsrc_hndl), tavp::kAnsHandle);
    b.text(at + offsetof(T, mc_class_name), r.text(tavp::kAnsClassName));
    // The peer domain's name, when the flags say its entry follows the attributes.
    if (r.u32(tavp::kOffRspFlags) & tavp::kRspPeerDomainEntry) {
      std::uint32_t e = r.u32(tavp::kOffRspPdEntry);
      if (e == kNone || !r.has(e, tavp::kAnsQueryPdEntry)) return false;
      std::uint32_t pd = r.u32(e + tavp::kAnsQueryPdName);
      if (pd && pd != kNone) b.text(at + offsetof(T, mc_peer_domain_name), r.text_at(pd));
    }
    return r.ok && read_attrs(r, b, at + offsetof(T, mc_attrs), at + offsetof(T, mc_attr_count),
                              static_cast<std::uint32_t>(tavp::kAnsQueryEntries), r.u32(tavp::kAnsQueryCount));
  });
}

bool decode_define(const Records& records, void** out, std::uint32_t* count) {
  using T = mc_define_rsrc_rsp_t;
  return decode_all<T>(records, out, count, [](RspView& r, Blob& b, std::size_t at) {
    b.text(at + offsetof(T, mc_class_name), r.text(tavp::kAnsClassName));
    handle_at(r, b, at + offsetof(T, mc_rsrc_hndl), tavp::kAnsDefineHandle);
    return r.ok;
  });
}

bool decode_set(const Records& records, void** out, std::uint32_t* count) {
  using T = mc_set_rsp_t;
  return decode_all<T>(records, out, count, [](RspView& r, Blob& b, std::size_t at) {
    handle_at(r, b, at + offsetof(T, mc_rsrc_hndl), tavp::kAnsHandle);
    b.text(at + offsetof(T, mc_class_name), r.text(tavp::kAnsClassName));
    std::uint32_t pd = r.u32(tavp::kAnsSetPd);
    if (pd && pd != kNone) b.text(at + offsetof(T, mc_peer_domain_name), r.text_at(pd));
    std::uint32_t n = r.u32(tavp::kAnsSetCount), off = r.u32(tavp::kAnsSetEntries);
    if (!r.ok) return false;
    if (n == 0) return true;
    if (off == kNone || n > r.len / tavp::kAnsSetEntry || !r.has(off, 16ull * n)) return false;
    std::size_t a = b.alloc(n * sizeof(mc_error_attr_t));
    b.point(at + offsetof(T, mc_err_attrs), a);
    b.at<T>(at)->mc_err_attr_count = n;
    for (std::uint32_t i = 0; i < n; ++i) {
      std::size_t e = off + 16ull * i, x = elem<mc_error_attr_t>(a, i);
      b.at<mc_error_attr_t>(x)->mc_errnum = r.u32(e + 4);
      b.text(x + offsetof(mc_error_attr_t, mc_at_name), r.text_at(r.u32(e)));
      b.text(x + offsetof(mc_error_attr_t, mc_error_msg), r.text_at(r.u32(e + 8)));
    }
    return r.ok;
  });
}

bool decode_handle_rsp(const Records& records, void** out, std::uint32_t* count) {
  using T = mc_rsrc_hndl_rsp_t;
  return decode_all<T>(records, out, count, [](RspView& r, Blob& b, std::size_t at) {
    handle_at(r, b, at + offsetof(T, mc_rsrc_hndl), tavp::kAnsHandle);
    return r.ok;
  });
}

bool decode_class_name(const Records& records, void** out, std::uint32_t* count) {
  using T = mc_class_name_rsp_t;
  return decode_all<T>(records, out, count, [](RspView& r, Blob& b, std::size_t at) {
    b.text(at + offsetof(T, mc_class_name), r.text(tavp::kAnsClassName));
    return r.ok;
  });
}

bool decode_action(const Records& records, void** out, std::uint32_t* count) {
  using T = mc_action_rsp_t;
  return decode_all<T>(records, out, count, [](RspView& r, Blob& b, std::size_t at) {
    handle_at(r, b, at + offsetof(T, mc_rsrc_hndl), tavp::kAnsHandle);
    b.text(at + offsetof(T, mc_class_name), r.text(tavp::kAnsClassName));
    std::uint32_t type = r.u32(tavp::kAnsActionType);
    if (!r.ok) return false;
    if (type != KZ_SD_PTR) return true;
    b.at<T>(at)->mc_count = 1;
    return read_value(r, tavp::kAnsActionValue, KZ_SD_PTR, b, at + offsetof(T, mc_data));
  });
}

// ---- running requests

int run_requests(const char* function, mc_sess_hndl_t s, std::vector<Request>& reqs, bool ordered) {
  std::vector<Bytes> records;
  std::vector<std::uint32_t> ids;
  for (Request& q : reqs) {
    records.push_back(q.record);
    ids.push_back(q.id);
  }
  std::vector<Bytes> answers;
  if (int rc = mc__exchange(s, records, ordered, ids, &answers)) return rc;
  std::map<std::uint32_t, std::vector<Bytes>> by_id;
  for (Bytes& a : answers) {
    std::uint32_t id;
    std::memcpy(&id, a.data() + tavp::kOffRspId, 4);
    by_id[id].push_back(std::move(a));
  }
  int rc = MC_OK;
  for (Request& q : reqs) {
    std::vector<Bytes>& mine = by_id[q.id];
    if (q.cb) {
      for (Bytes& one : mine) {
        void* e = nullptr;
        std::uint32_t n = 0;
        if (!q.decode({one}, &e, &n)) {
          if (!rc) rc = fail(MC_EPROTO, function, "the daemon's answer is not a well-formed response");
          continue;
        }
        q.cb(s, e, q.cb_arg);
      }
      continue;
    }
    void* e = nullptr;
    std::uint32_t n = 0;
    if (!q.decode(mine, &e, &n)) {
      if (!rc) rc = fail(MC_EPROTO, function, "the daemon's answer is not a well-formed response");
      continue;
    }
    if (q.single && n != 1) {
      std::free(e);
      if (!rc) rc = fail(MC_EPROTO, function, "the daemon gave another number of answers than one");
      continue;
    }
    if (q.out) *q.out = e;
    else std::free(e);
    if (q.count) *q.count = n;
  }
  return rc;
}

unsigned session_version(mc_sess_hndl_t s) {
  mc_session_info_t info;
  return mc_session_info_x(s, &info) == 0 ? info.version : 0;
}

void put_handle(CmdRecord& c, std::size_t off, const kz_resource_handle_t& h) {
  c.u32(off, static_cast<std::uint32_t>(h.header) | (static_cast<std::uint32_t>(h.location) << 16));
  c.u32(off + 4, h.id1);
  c.u32(off + 8, h.id2);
  c.u32(off + 12, h.id3);
  c.u32(off + 16, h.id4);
}

namespace {
bool put_slot(CmdRecord& c, std::size_t off, std::uint32_t type, const kz_value_t& v, Bytes* area) {
  rmp::Slot slot;
  if (type == KZ_NONE) {
    c.u32(off, 0);
    c.u32(off + 4, 0);
    return true;
  }
  if (!rmp::put_value(type, v, area, &slot)) return false;
  std::uint8_t b[8];
  rmp::write_slot(b, type, slot, kHostOrder);
  std::uint32_t w0, w1;
  std::memcpy(&w0, b, 4);
  std::memcpy(&w1, b + 4, 4);
  c.u32(off, w0);
  c.u32(off + 4, w1);
  return true;
}
}  // namespace

bool put_values(CmdRecord& c, std::size_t count_off, std::size_t vals_off, const mc_attribute_t* attrs,
                std::uint32_t count, Bytes* area) {
  c.u32(count_off, count);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::size_t e = vals_off + tavp::kAttrValueSize * i;
    c.text(e + tavp::kOffAvNameOff, attrs[i].mc_at_name);
    c.u32(e + 4, 0);
    c.u32(e + tavp::kOffAvType, attrs[i].mc_at_dtype);
    c.u32(e + 12, 0);
    if (!put_slot(c, e + tavp::kOffAvValue, attrs[i].mc_at_dtype, attrs[i].mc_at_value, area)) return false;
  }
  return true;
}

bool put_sd(CmdRecord& c, std::size_t off, const kz_structured_data_t* sd, Bytes* area) {
  if (!sd) {
    c.u32(off, kNone);
    c.u32(off + 4, 0);
    return true;
  }
  kz_value_t v{};
  v.ptr_sd = const_cast<kz_structured_data_t*>(sd);
  return put_slot(c, off, KZ_SD_PTR, v, area);
}

namespace {

std::uint32_t pd_code(mc_sess_hndl_t s, std::uint32_t old_code, std::uint32_t pd_code) {
  return session_version(s) >= 0x14 ? pd_code : old_code;
}

// A request of one record on a session: the record under construction, its id.
struct Builder {
  Builder(mc_sess_hndl_t s, std::uint32_t code, std::size_t fixed) : session(s), id(mc__next_id(s)), c(code, id, fixed) {}
  mc_sess_hndl_t session;
  std::uint32_t id;
  CmdRecord c;
  Bytes area;
  Request finish(Decoder d) {
    if (!area.empty()) c.data(area);
    Request q;
    q.record = c.finish();
    q.id = id;
    q.decode = d;
    return q;
  }
};

int run_one(const char* function, mc_sess_hndl_t s, Request q) {
  if (!q.id) return fail(MC_EINVAL, function, "no such session");
  std::vector<Request> reqs{std::move(q)};
  return run_requests(function, s, reqs, false);
}

template <typename T>
Request array_out(Request q, T** rsp, std::uint32_t* count) {
  q.out = reinterpret_cast<void**>(rsp);
  q.count = count;
  return q;
}
template <typename T>
Request single_out(Request q, T** rsp) {
  q.out = reinterpret_cast<void**>(rsp);
  q.single = true;
  return q;
}

bool names_ok(const char* const* names, std::uint32_t n) { return !n || names; }

Request query_select(mc_sess_hndl_t s, std::uint32_t code, const char* cls, const char* select, const char* const* names,
                     std::uint32_t n) {
  Builder b(s, code, tavp::kOffCmdQueryAttrOffs);
  b.c.text(tavp::kOffCmdClassOff, cls);
  b.c.text(tavp::kOffCmdSelectOff, select);
  b.c.texts(tavp::kOffCmdQueryAttrCount, tavp::kOffCmdQueryAttrOffs, names, n);
  return b.finish(decode_query);
}

Request query_handle(mc_sess_hndl_t s, std::uint32_t code, const kz_resource_handle_t& h, const char* const* names,
                     std::uint32_t n) {
  Builder b(s, code, tavp::kOffCmdQueryAttrOffs);
  put_handle(b.c, tavp::kOffCmdRsrcHndl, h);
  b.c.texts(tavp::kOffCmdQueryAttrCount, tavp::kOffCmdQueryAttrOffs, names, n);
  return b.finish(decode_query);
}

Request set_request(mc_sess_hndl_t s, std::uint32_t code, const kz_resource_handle_t* h, const char* cls,
                    const char* select, const mc_attribute_t* attrs, std::uint32_t n, bool* ok) {
  Builder b(s, code, tavp::kOffCmdSetAttrVals);
  if (h) put_handle(b.c, tavp::kOffCmdRsrcHndl, *h);
  else {
    b.c.text(tavp::kOffCmdClassOff, cls);
    if (select) b.c.text(tavp::kOffCmdSelectOff, select);
  }
  *ok = put_values(b.c, tavp::kOffCmdSetAttrCount, tavp::kOffCmdSetAttrVals, attrs, n, &b.area);
  return b.finish(decode_set);
}

Request handle_arg(mc_sess_hndl_t s, std::uint32_t code, std::size_t fixed, const kz_resource_handle_t& h,
                   const kz_structured_data_t* args, bool* ok, Decoder d) {
  Builder b(s, code, fixed);
  put_handle(b.c, tavp::kOffCmdRsrcHndl, h);
  *ok = put_sd(b.c, tavp::kOffCmdArg56, args, &b.area);
  return b.finish(d);
}

Request action(mc_sess_hndl_t s, const kz_resource_handle_t* h, const char* cls, const char* name,
               const kz_structured_data_t* input, bool* ok) {
  std::uint32_t code = h ? tavp::MC_PMSG_CMD_ACTION_HANDLE : pd_code(s, tavp::MC_PMSG_CMD_ACTION_CLASS, tavp::MC_PMSG_CMD_ACTION_CLASS_PD);
  std::uint32_t word = code == tavp::MC_PMSG_CMD_ACTION_HANDLE ? 0x80000033u : code == tavp::MC_PMSG_CMD_ACTION_CLASS ? 0x04000034u : 0x0400003du;
  Builder b(s, word, h ? 64 : tavp::kOffCmdNodeOffs);
  if (h) put_handle(b.c, tavp::kOffCmdRsrcHndl, *h);
  else {
    b.c.text(tavp::kOffCmdClassOff, cls);
    b.c.u32(tavp::kOffCmdNodeCount, 0);
  }
  b.c.text(tavp::kOffCmdActionOff, name);
  *ok = put_sd(b.c, tavp::kOffCmdArg56, input, &b.area);
  return b.finish(decode_action);
}

// ---- groups
struct Group {
  mc_sess_hndl_t session;
  bool ordered;
  std::vector<Request> reqs;
};
std::mutex g_groups_mutex;
std::map<mc_cmdgrp_hndl_t, Group> g_groups;
mc_cmdgrp_hndl_t g_next_group = 1;

int add_to_group(mc_cmdgrp_hndl_t g, const char* function, Request (*make)(mc_sess_hndl_t, void*), void* ctx) {
  mc_sess_hndl_t s;
  {
    std::lock_guard<std::mutex> lock(g_groups_mutex);
    auto it = g_groups.find(g);
    if (it == g_groups.end()) return fail(MC_EINVAL, function, "no such command group");
    s = it->second.session;
  }
  Request q = make(s, ctx);
  if (!q.id) return fail(MC_EINVAL, function, "no such session");
  if (q.record.empty()) return fail(MC_EINVAL, function, "a value cannot be encoded");
  std::lock_guard<std::mutex> lock(g_groups_mutex);
  auto it = g_groups.find(g);
  if (it == g_groups.end()) return fail(MC_EINVAL, function, "no such command group");
  it->second.reqs.push_back(std::move(q));
  return MC_OK;
}

}  // namespace
}  // namespace kzmc

using namespace kzmc;

// ---- queries

int mc_query_p_select_bp(mc_sess_hndl_t s, mc_query_rsp_t** rsp, std::uint32_t* count, const char* class_name,
                         const char* select, const char* const* names, std::uint32_t n) {
  if (!rsp || !count || !names_ok(names, n)) return fail(MC_EINVAL, "mc_query_p_select_bp", "an argument is missing");
  *rsp = nullptr;
  *count = 0;
  return run_one("mc_query_p_select_bp", s,
                 array_out(query_select(s, 0x8800000a, class_name, select, names, n), rsp, count));
}
int mc_query_d_select_bp(mc_sess_hndl_t s, mc_query_rsp_t** rsp, std::uint32_t* count, const char* class_name,
                         const char* select, const char* const* names, std::uint32_t n) {
  if (!rsp || !count || !names_ok(names, n)) return fail(MC_EINVAL, "mc_query_d_select_bp", "an argument is missing");
  *rsp = nullptr;
  *count = 0;
  return run_one("mc_query_d_select_bp", s,
                 array_out(query_select(s, 0x0800000b, class_name, select, names, n), rsp, count));
}
int mc_query_p_handle_bp(mc_sess_hndl_t s, mc_query_rsp_t** rsp, const kz_resource_handle_t* h, const char* const* names,
                         std::uint32_t n) {
  if (!rsp || !h || !names_ok(names, n)) return fail(MC_EINVAL, "mc_query_p_handle_bp", "an argument is missing");
  *rsp = nullptr;
  return run_one("mc_query_p_handle_bp", s, single_out(query_handle(s, 0x8000000c, *h, names, n), rsp));
}
int mc_query_d_handle_bp(mc_sess_hndl_t s, mc_query_rsp_t** rsp, const kz_resource_handle_t* h, const char* const* names,
                         std::uint32_t n) {
  if (!rsp || !h || !names_ok(names, n)) return fail(MC_EINVAL, "mc_query_d_handle_bp", "an argument is missing");
  *rsp = nullptr;
  return run_one("mc_query_d_handle_bp", s, single_out(query_handle(s, 0x0000000d, *h, names, n), rsp));
}
int mc_class_query_p_bp(mc_sess_hndl_t s, mc_class_query_rsp_3_t** rsp, std::uint32_t* count, const char* class_name,
                        const char* const* names, std::uint32_t n) {
  if (!rsp || !count || !names_ok(names, n)) return fail(MC_EINVAL, "mc_class_query_p_bp", "an argument is missing");
  *rsp = nullptr;
  *count = 0;
  std::uint32_t code = pd_code(s, 0x0400000e, 0x0400003a);
  return run_one("mc_class_query_p_bp", s, array_out(query_select(s, code, class_name, nullptr, names, n), rsp, count));
}
int mc_class_query_d_bp(mc_sess_hndl_t s, mc_class_query_rsp_3_t** rsp, std::uint32_t* count, const char* class_name,
                        const char* const* names, std::uint32_t n) {
  if (!rsp || !count || !names_ok(names, n)) return fail(MC_EINVAL, "mc_class_query_d_bp", "an argument is missing");
  *rsp = nullptr;
  *count = 0;
  std::uint32_t code = pd_code(s, 0x0400000f, 0x0400003b);
  return run_one("mc_class_query_d_bp", s, array_out(query_select(s, code, class_name, nullptr, names, n), rsp, count));
}

// ---- changes

int mc_define_resource_bp(mc_sess_hndl_t s, mc_define_rsrc_rsp_t** rsp, const char* class_name,
                          const mc_attribute_t* attrs, std::uint32_t count, const kz_structured_data_t* define_args) {
  const char* f = "mc_define_resource_bp";
  if (!rsp || (count && !attrs)) return fail(MC_EINVAL, f, "an argument is missing");
  *rsp = nullptr;
  Builder b(s, 0x0000001a, tavp::kOffCmdDefineAttrVals);
  b.c.text(tavp::kOffCmdDefineClassOff, class_name);
  bool ok = put_sd(b.c, tavp::kOffCmdDefineArg, define_args, &b.area) &&
            put_values(b.c, tavp::kOffCmdDefineAttrCount, tavp::kOffCmdDefineAttrVals, attrs, count, &b.area);
  if (!ok) return fail(MC_EINVAL, f, "a value cannot be encoded");
  return run_one(f, s, single_out(b.finish(decode_define), rsp));
}

int mc_undefine_resource_bp(mc_sess_hndl_t s, mc_undefine_rsrc_rsp_t** rsp, const kz_resource_handle_t* h,
                            const kz_structured_data_t* args) {
  const char* f = "mc_undefine_resource_bp";
  if (!rsp || !h) return fail(MC_EINVAL, f, "an argument is missing");
  *rsp = nullptr;
  bool ok = true;
  Request q = handle_arg(s, 0x0000001b, 64, *h, args, &ok, decode_define);
  if (!ok) return fail(MC_EINVAL, f, "a value cannot be encoded");
  return run_one(f, s, single_out(std::move(q), rsp));
}

int mc_set_handle_bp(mc_sess_hndl_t s, mc_set_rsp_t** rsp, const kz_resource_handle_t* h, const mc_attribute_t* attrs,
                     std::uint32_t count) {
  const char* f = "mc_set_handle_bp";
  if (!rsp || !h || !count || !attrs) return fail(MC_EINVAL, f, "an argument is missing");
  *rsp = nullptr;
  bool ok = true;
  Request q = set_request(s, 0x8000001f, h, nullptr, nullptr, attrs, count, &ok);
  if (!ok) return fail(MC_EINVAL, f, "a value cannot be encoded");
  return run_one(f, s, single_out(std::move(q), rsp));
}

int mc_set_select_bp(mc_sess_hndl_t s, mc_set_rsp_t** rsp, std::uint32_t* rsp_count, const char* class_name,
                     const char* select, const mc_attribute_t* attrs, std::uint32_t count) {
  const char* f = "mc_set_select_bp";
  if (!rsp || !rsp_count || !count || !attrs) return fail(MC_EINVAL, f, "an argument is missing");
  *rsp = nullptr;
  *rsp_count = 0;
  bool ok = true;
  Request q = set_request(s, 0x8800001e, nullptr, class_name, select, attrs, count, &ok);
  if (!ok) return fail(MC_EINVAL, f, "a value cannot be encoded");
  return run_one(f, s, array_out(std::move(q), rsp, rsp_count));
}

int mc_class_set_bp(mc_sess_hndl_t s, mc_class_set_rsp_3_t** rsp, std::uint32_t* rsp_count, const char* class_name,
                    const mc_attribute_t* attrs, std::uint32_t count) {
  const char* f = "mc_class_set_bp";
  if (!rsp || !rsp_count || !count || !attrs) return fail(MC_EINVAL, f, "an argument is missing");
  *rsp = nullptr;
  *rsp_count = 0;
  bool ok = true;
  Request q = set_request(s, pd_code(s, 0x04000020, 0x0400003c), nullptr, class_name, nullptr, attrs, count, &ok);
  if (!ok) return fail(MC_EINVAL, f, "a value cannot be encoded");
  return run_one(f, s, array_out(std::move(q), rsp, rsp_count));
}

int mc_online_bp(mc_sess_hndl_t s, mc_rsrc_hndl_rsp_t** rsp, const kz_resource_handle_t* h,
                 const kz_structured_data_t* args) {
  const char* f = "mc_online_bp";
  if (!rsp || !h) return fail(MC_EINVAL, f, "an argument is missing");
  *rsp = nullptr;
  bool ok = true;
  Request q = handle_arg(s, 0x80000035, tavp::kOffCmdNodeOffs, *h, args, &ok, decode_handle_rsp);
  if (!ok) return fail(MC_EINVAL, f, "a value cannot be encoded");
  return run_one(f, s, single_out(std::move(q), rsp));
}

int mc_offline_bp(mc_sess_hndl_t s, mc_rsrc_hndl_rsp_t** rsp, std::uint32_t options, const kz_resource_handle_t* h,
                  const kz_structured_data_t* args) {
  const char* f = "mc_offline_bp";
  if (!rsp || !h) return fail(MC_EINVAL, f, "an argument is missing");
  *rsp = nullptr;
  Builder b(s, 0x80000036, 64);
  put_handle(b.c, tavp::kOffCmdRsrcHndl, *h);
  b.c.u32(tavp::kOffCmdOfflineOpts, options);
  if (!put_sd(b.c, tavp::kOffCmdArg56, args, &b.area)) return fail(MC_EINVAL, f, "a value cannot be encoded");
  return run_one(f, s, single_out(b.finish(decode_handle_rsp), rsp));
}

int mc_reset_bp(mc_sess_hndl_t s, mc_rsrc_hndl_rsp_t** rsp, const kz_resource_handle_t* h, const kz_structured_data_t* args) {
  const char* f = "mc_reset_bp";
  if (!rsp || !h) return fail(MC_EINVAL, f, "an argument is missing");
  *rsp = nullptr;
  bool ok = true;
  Request q = handle_arg(s, 0x80000028, 64, *h, args, &ok, decode_handle_rsp);
  if (!ok) return fail(MC_EINVAL, f, "a value cannot be encoded");
  return run_one(f, s, single_out(std::move(q), rsp));
}

int mc_refresh_config_bp(mc_sess_hndl_t s, mc_class_name_rsp_t** rsp, std::uint32_t* count, const char* class_name) {
  const char* f = "mc_refresh_config_bp";
  if (!rsp || !count) return fail(MC_EINVAL, f, "an argument is missing");
  *rsp = nullptr;
  *count = 0;
  Builder b(s, 0x0000001c, 36);
  b.c.text(tavp::kOffCmdClassOff, class_name);
  return run_one(f, s, array_out(b.finish(decode_class_name), rsp, count));
}

int mc_validate_rsrc_hndl_bp(mc_sess_hndl_t s, mc_rsrc_hndl_rsp_t** rsp, std::uint32_t* count,
                             const kz_resource_handle_t* handles, std::uint32_t n) {
  const char* f = "mc_validate_rsrc_hndl_bp";
  if (!rsp || !count || !handles || !n) return fail(MC_EINVAL, f, "an argument is missing");
  *rsp = nullptr;
  *count = 0;
  Builder b(s, 0x00000019, tavp::kOffCmdHndls + 20ull * n);
  b.c.u32(tavp::kOffCmdHndlCount, n);
  for (std::uint32_t i = 0; i < n; ++i) put_handle(b.c, tavp::kOffCmdHndls + 20ull * i, handles[i]);
  return run_one(f, s, array_out(b.finish(decode_handle_rsp), rsp, count));
}

// ---- actions

int mc_invoke_action_bp(mc_sess_hndl_t s, mc_action_rsp_t** rsp, std::uint32_t* count, const kz_resource_handle_t* h,
                        const char* name, const kz_structured_data_t* input) {
  const char* f = "mc_invoke_action_bp";
  if (!rsp || !count || !h || !name) return fail(MC_EINVAL, f, "an argument is missing");
  *rsp = nullptr;
  *count = 0;
  bool ok = true;
  Request q = action(s, h, nullptr, name, input, &ok);
  if (!ok) return fail(MC_EINVAL, f, "a value cannot be encoded");
  return run_one(f, s, array_out(std::move(q), rsp, count));
}

int mc_invoke_action_bc(mc_sess_hndl_t s, mc_action_cb_t cb, void* arg, const kz_resource_handle_t* h, const char* name,
                        const kz_structured_data_t* input) {
  const char* f = "mc_invoke_action_bc";
  if (!cb || !h || !name) return fail(MC_EINVAL, f, "an argument is missing");
  bool ok = true;
  Request q = action(s, h, nullptr, name, input, &ok);
  if (!ok) return fail(MC_EINVAL, f, "a value cannot be encoded");
  q.cb = reinterpret_cast<void (*)(mc_sess_hndl_t, void*, void*)>(cb);
  q.cb_arg = arg;
  return run_one(f, s, std::move(q));
}

int mc_invoke_class_action_bp(mc_sess_hndl_t s, mc_action_rsp_t** rsp, std::uint32_t* count, const char* class_name,
                              const char* name, const kz_structured_data_t* input) {
  const char* f = "mc_invoke_class_action_bp";
  if (!rsp || !count || !class_name || !name) return fail(MC_EINVAL, f, "an argument is missing");
  *rsp = nullptr;
  *count = 0;
  bool ok = true;
  Request q = action(s, nullptr, class_name, name, input, &ok);
  if (!ok) return fail(MC_EINVAL, f, "a value cannot be encoded");
  return run_one(f, s, array_out(std::move(q), rsp, count));
}

int mc_invoke_class_action_bc(mc_sess_hndl_t s, mc_action_cb_t cb, void* arg, const char* class_name, const char* name,
                              const kz_structured_data_t* input) {
  const char* f = "mc_invoke_class_action_bc";
  if (!cb || !class_name || !name) return fail(MC_EINVAL, f, "an argument is missing");
  bool ok = true;
  Request q = action(s, nullptr, class_name, name, input, &ok);
  if (!ok) return fail(MC_EINVAL, f, "a value cannot be encoded");
  q.cb = reinterpret_cast<void (*)(mc_sess_hndl_t, void*, void*)>(cb);
  q.cb_arg = arg;
  return run_one(f, s, std::move(q));
}

// ---- command groups

int mc_start_cmd_grp_1(mc_sess_hndl_t s, unsigned options, mc_cmdgrp_hndl_t* group) {
  if (!group) return fail(MC_EINVAL, "mc_start_cmd_grp_1", "an argument is missing");
  if (!find_session(s)) return MC_EINVAL;
  std::lock_guard<std::mutex> lock(g_groups_mutex);
  *group = g_next_group++;
  g_groups[*group] = Group{s, (options & MC_CMD_GRP_OPTS_ORDERED) != 0, {}};
  return MC_OK;
}

namespace {
struct HandleNames {
  const kz_resource_handle_t* h;
  const char* const* names;
  std::uint32_t n;
  const mc_attribute_t* attrs;
  const kz_structured_data_t* sd;
  const char* action;
  void** out;
  mc_action_cb_t cb;
  void* arg;
};
}  // namespace

int mc_query_p_handle_ap_1(mc_cmdgrp_hndl_t g, mc_query_rsp_t** rsp, const kz_resource_handle_t* h,
                           const char* const* names, std::uint32_t n) {
  if (!rsp || !h || !names_ok(names, n)) return fail(MC_EINVAL, "mc_query_p_handle_ap_1", "an argument is missing");
  *rsp = nullptr;
  HandleNames x{h, names, n, nullptr, nullptr, nullptr, reinterpret_cast<void**>(rsp), nullptr, nullptr};
  return add_to_group(g, "mc_query_p_handle_ap_1", [](mc_sess_hndl_t s, void* c) {
    auto* x = static_cast<HandleNames*>(c);
    Request q = query_handle(s, 0x8000000c, *x->h, x->names, x->n);
    q.out = x->out;
    q.single = true;
    return q;
  }, &x);
}

int mc_set_handle_ap_1(mc_cmdgrp_hndl_t g, mc_set_rsp_t** rsp, const kz_resource_handle_t* h, const mc_attribute_t* attrs,
                       std::uint32_t count) {
  if (!rsp || !h || !attrs || !count) return fail(MC_EINVAL, "mc_set_handle_ap_1", "an argument is missing");
  *rsp = nullptr;
  HandleNames x{h, nullptr, count, attrs, nullptr, nullptr, reinterpret_cast<void**>(rsp), nullptr, nullptr};
  return add_to_group(g, "mc_set_handle_ap_1", [](mc_sess_hndl_t s, void* c) {
    auto* x = static_cast<HandleNames*>(c);
    bool ok = true;
    Request q = set_request(s, 0x8000001f, x->h, nullptr, nullptr, x->attrs, x->n, &ok);
    if (!ok) q.record.clear();
    q.out = x->out;
    q.single = true;
    return q;
  }, &x);
}

int mc_online_ap_1(mc_cmdgrp_hndl_t g, mc_rsrc_hndl_rsp_t** rsp, const kz_resource_handle_t* h,
                   const kz_structured_data_t* args) {
  if (!rsp || !h) return fail(MC_EINVAL, "mc_online_ap_1", "an argument is missing");
  *rsp = nullptr;
  HandleNames x{h, nullptr, 0, nullptr, args, nullptr, reinterpret_cast<void**>(rsp), nullptr, nullptr};
  return add_to_group(g, "mc_online_ap_1", [](mc_sess_hndl_t s, void* c) {
    auto* x = static_cast<HandleNames*>(c);
    bool ok = true;
    Request q = handle_arg(s, 0x80000035, tavp::kOffCmdNodeOffs, *x->h, x->sd, &ok, decode_handle_rsp);
    if (!ok) q.record.clear();
    q.out = x->out;
    q.single = true;
    return q;
  }, &x);
}

int mc_undefine_resource_ap_1(mc_cmdgrp_hndl_t g, mc_undefine_rsrc_rsp_t** rsp, const kz_resource_handle_t* h,
                              const kz_structured_data_t* args) {
  if (!rsp || !h) return fail(MC_EINVAL, "mc_undefine_resource_ap_1", "an argument is missing");
  *rsp = nullptr;
  HandleNames x{h, nullptr, 0, nullptr, args, nullptr, reinterpret_cast<void**>(rsp), nullptr, nullptr};
  return add_to_group(g, "mc_undefine_resource_ap_1", [](mc_sess_hndl_t s, void* c) {
    auto* x = static_cast<HandleNames*>(c);
    bool ok = true;
    Request q = handle_arg(s, 0x0000001b, 64, *x->h, x->sd, &ok, decode_define);
    if (!ok) q.record.clear();
    q.out = x->out;
    q.single = true;
    return q;
  }, &x);
}

int mc_invoke_action_ac_1(mc_cmdgrp_hndl_t g, mc_action_cb_t cb, void* arg, const kz_resource_handle_t* h,
                          const char* name, const kz_structured_data_t* input) {
  if (!cb || !h || !name) return fail(MC_EINVAL, "mc_invoke_action_ac_1", "an argument is missing");
  HandleNames x{h, nullptr, 0, nullptr, input, name, nullptr, cb, arg};
  return add_to_group(g, "mc_invoke_action_ac_1", [](mc_sess_hndl_t s, void* c) {
    auto* x = static_cast<HandleNames*>(c);
    bool ok = true;
    Request q = action(s, x->h, nullptr, x->action, x->sd, &ok);
    if (!ok) q.record.clear();
    q.cb = reinterpret_cast<void (*)(mc_sess_hndl_t, void*, void*)>(x->cb);
    q.cb_arg = x->arg;
    return q;
  }, &x);
}

int mc_send_cmd_grp_wait_1(mc_cmdgrp_hndl_t g) {
  Group grp;
  {
    std::lock_guard<std::mutex> lock(g_groups_mutex);
    auto it = g_groups.find(g);
    if (it == g_groups.end()) return fail(MC_EINVAL, "mc_send_cmd_grp_wait_1", "no such command group");
    grp = std::move(it->second);
    g_groups.erase(it);
  }
  if (grp.reqs.empty()) return MC_OK;
  return run_requests("mc_send_cmd_grp_wait_1", grp.session, grp.reqs, grp.ordered);
}

int mc_cancel_cmd_grp_1(mc_cmdgrp_hndl_t g) {
  std::lock_guard<std::mutex> lock(g_groups_mutex);
  return g_groups.erase(g) ? MC_OK : fail(MC_EINVAL, "mc_cancel_cmd_grp_1", "no such command group");
}
