/*
 * Registers event expressions with the daemon and passes each arriving event to the callback of
 * its registration. reg_call, mc_unreg_event_bp and mc_query_event_bp build a command record and
 * run it through run_requests with a decoder from here; reg_call also enters the callback in
 * g_callbacks under the session and registration id. Events take another path: event_sink leads to
 * sink, which finds the callback by the same pair and calls it with the decoded event. g_mutex
 * guards both maps and is not held while a request or a callback runs.
 */
#include "platform/kz_mc/mc_events.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/kz_mc/mc_exchange.h"
#include "platform/kz_mc/mc_request.h"
#include "platform/kz_mc/mc_session.h"
#include "proto/tav_client/answer_records.h"
#include "proto/tav_client/command_records.h"
#include "proto/tav_client/response_records.h"

namespace kzmc {

namespace {

using Records = std::vector<Bytes>;

struct Callback {
  mc_event_cb_t cb;
  void* arg;
};
std::mutex g_mutex;
// The session is part of the key because ids are counted per session: two sessions can both have a
// registration 1.
std::map<std::pair<mc_sess_hndl_t, std::uint32_t>, Callback> g_callbacks;
std::map<mc_sess_hndl_t, std::uint32_t> g_next_reg;

// The registration id is read straight from the header, so an event without a callback is not
// decoded. The size test comes first because that copy reads inside the header.
void sink(mc_sess_hndl_t s, Bytes&& record) {
  if (record.size() < tavp::kRspCommonSize) return;
  std::uint32_t reg;
  std::memcpy(&reg, record.data() + tavp::kOffRspReserved, 4);
  Callback c{};
  {
    // The callback is copied and the lock released before the call: a callback may itself register
    // or unregister, which locks g_mutex again, and std::mutex is not recursive.
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_callbacks.find({s, reg});
    if (it == g_callbacks.end()) return;
    c = it->second;
  }
  void* e = nullptr;
  if (!decode_event(record, &e)) return;  // an event that does not decode is dropped
  c.cb(s, static_cast<mc_event_2_t*>(e), c.arg);
}

// The constructor of this static object sets event_sink during static initialization. event_sink
// has a constant initializer, so its null is in place before any constructor runs and cannot
// overwrite the function set here.
struct Installer {
  Installer() { event_sink = sink; }
} g_installer;

std::uint32_t new_reg_id(mc_sess_hndl_t s) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return ++g_next_reg[s];
}

template <typename T, typename F>
bool decode_all(const Records& records, void** out, std::uint32_t* count, F one) {
  Blob b;
  // The array must be the blob's first allocation, because the released pointer is handed out as
  // element 0.
  std::size_t base = b.alloc(records.size() * sizeof(T));
  for (std::size_t i = 0; i < records.size(); ++i) {
    RspView r{records[i].data(), records[i].size()};
    std::size_t at = base + i * sizeof(T);
    if (r.len < tavp::kRspCommonSize || !read_error(r, b, at + offsetof(T, mc_error))) return false;
    if (!one(r, b, at) || !r.ok) return false;
  }
  void* m = b.release();
  if (!m) return false;
  *out = m;
  *count = static_cast<std::uint32_t>(records.size());
  return true;
}

int reg_call(const char* f, mc_sess_hndl_t s, mc_reg_rsp_t** rsp, unsigned options, std::uint32_t code,
             const kz_resource_handle_t* handle, const char* class_name, const char* select, const char* const* names,
             std::uint32_t n, const char* expr, const char* rearm, mc_event_cb_t cb, void* arg) {
  if (!rsp || !expr || (n && !names) || (!cb && !(options & MC_REG_OPTS_NO_REG)))
    return fail(MC_EINVAL, f, "an argument is missing");
  *rsp = nullptr;
  std::uint32_t id = mc__next_id(s);
  if (!id) return fail(MC_EINVAL, f, "no such session");
  std::uint32_t reg = new_reg_id(s);
  CmdRecord c(code, id, tavp::kOffCmdRegAttrOffs);
  c.u32(tavp::kOffCmdRegId, reg);
  // With a handle, class_name and select are not read. Without one, a null select leaves the
  // select field out, as a class registration needs.
  if (handle) put_handle(c, tavp::kOffCmdRsrcHndl, *handle);
  else {
    c.text(tavp::kOffCmdClassOff, class_name);
    if (select) c.text(tavp::kOffCmdSelectOff, select);
  }
  c.u32(tavp::kOffCmdRegOpts, options);
  c.text(tavp::kOffCmdExprOff, expr);
  c.text(tavp::kOffCmdRearmOff, rearm);
  c.texts(tavp::kOffCmdRegAttrCount, tavp::kOffCmdRegAttrOffs, names, n);
  // Events can come before the answer is read: the callback is in place first.
  if (cb) {
    // The lock ends with this block, before the request runs, since sink needs it to deliver an
    // event that arrives meanwhile.
    std::lock_guard<std::mutex> lock(g_mutex);
    g_callbacks[{s, reg}] = Callback{cb, arg};
  }
  Request q;
  q.record = c.finish();
  q.id = id;
  q.decode = decode_reg;
  q.out = reinterpret_cast<void**>(rsp);
  q.single = true;
  std::vector<Request> reqs{std::move(q)};
  int rc = run_requests(f, s, reqs, false);
  // The callback stays only if the daemon accepted the registration. A validation-only request is
  // answered with an error, so its callback goes too.
  if (rc || !*rsp || (*rsp)->mc_error.mc_errnum) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_callbacks.erase({s, reg});
  }
  return rc;
}

}  // namespace

bool decode_event(const Bytes& record, void** out) {
  using T = mc_event_2_t;
  Blob b;
  std::size_t at = b.alloc(sizeof(T));
  RspView r{record.data(), record.size()};
  if (!read_error(r, b, at + offsetof(T, mc_error))) return false;
  b.at<T>(at)->mc_registration_id = r.u32(tavp::kOffRspReserved);
  b.at<T>(at)->mc_event_flags = r.u32(tavp::kEvFlags);
  // The seconds come as two 32-bit halves, low one first: halves 5 and 1 give 5 + 4294967296 =
  // 4294967301. The cast comes before the shift because shifting a 32-bit value by 32 is
  // undefined.
  std::uint64_t sec = r.u32(tavp::kEvSeconds) | (static_cast<std::uint64_t>(r.u32(tavp::kEvSeconds + 4)) << 32);
  b.at<T>(at)->mc_tv_sec = static_cast<std::int64_t>(sec);
  b.at<T>(at)->mc_tv_usec = static_cast<std::int32_t>(r.u32(tavp::kEvMicros));
  if (!r.has(tavp::kEvHandle, 20)) return false;
  std::memcpy(b.at<std::uint8_t>(at + offsetof(T, mc_rsrc_hndl)), r.p + tavp::kEvHandle, 20);
  b.text(at + offsetof(T, mc_class_name), r.text(tavp::kEvClassName));
  std::uint32_t node = r.u32(tavp::kEvNodeName);
  // Both 0 and kAbsent mean that there is no node name. text_at takes the offset of the text
  // itself, while text takes the position of the field that holds the offset.
  if (node && node != tavp::kAbsent) b.text(at + offsetof(T, mc_node_name), r.text_at(node));
  std::uint32_t n = r.u32(tavp::kEvCount);
  if (!r.ok || !read_attrs(r, b, at + offsetof(T, mc_attrs), at + offsetof(T, mc_attr_count),
                           static_cast<std::uint32_t>(tavp::kEvEntries), n))
    return false;
  *out = b.release();
  return *out != nullptr;
}

bool decode_reg(const Records& records, void** out, std::uint32_t* count) {
  using T = mc_reg_rsp_t;
  return decode_all<T>(records, out, count, [](RspView& r, Blob& b, std::size_t at) {
    b.at<T>(at)->mc_registration_id = r.u32(tavp::kOffRspReserved);
    return r.ok;
  });
}

bool decode_query_event(const Records& records, void** out, std::uint32_t* count) {
  using T = mc_query_event_rsp_t;
  return decode_all<T>(records, out, count, [](RspView& r, Blob& b, std::size_t at) {
    b.at<T>(at)->mc_registration_id = r.u32(tavp::kOffRspReserved);
    // A shorter answer is accepted too, with mc_event_sent not filled in.
    if (r.len >= tavp::kAnsQeventSize) b.at<T>(at)->mc_event_sent = r.u32(tavp::kAnsQeventSent);
    return r.ok;
  });
}

}  // namespace kzmc

using namespace kzmc;

int mc_reg_event_select_bp(mc_sess_hndl_t s, mc_reg_rsp_t** rsp, unsigned options, const char* class_name,
                           const char* select, const char* const* names, std::uint32_t n, const char* expr,
                           const char* rearm, mc_event_cb_t cb, void* arg) {
  // reg_call takes a null select to mean a command without a select field, so a null from the
  // caller is replaced here.
  return reg_call("mc_reg_event_select_bp", s, rsp, options, 0x48000003, nullptr, class_name, select ? select : "",
                  names, n, expr, rearm, cb, arg);
}
int mc_reg_event_select_bp_2(mc_sess_hndl_t s, mc_reg_rsp_t** rsp, unsigned options, const char* class_name,
                             const char* select, const char* const* names, std::uint32_t n, const char* expr,
                             const char* rearm, mc_event_cb_t cb, void* arg) {
  return mc_reg_event_select_bp(s, rsp, options, class_name, select, names, n, expr, rearm, cb, arg);
}
int mc_reg_event_handle_bp(mc_sess_hndl_t s, mc_reg_rsp_t** rsp, unsigned options, const kz_resource_handle_t* handle,
                           const char* const* names, std::uint32_t n, const char* expr, const char* rearm,
                           mc_event_cb_t cb, void* arg) {
  // Without this test a null handle would send reg_call down its class branch with a null class
  // name.
  if (!handle) return fail(MC_EINVAL, "mc_reg_event_handle_bp", "an argument is missing");
  return reg_call("mc_reg_event_handle_bp", s, rsp, options, 0x40000004, handle, nullptr, nullptr, names, n, expr,
                  rearm, cb, arg);
}
int mc_reg_class_event_bp(mc_sess_hndl_t s, mc_reg_rsp_t** rsp, unsigned options, const char* class_name,
                          const char* const* names, std::uint32_t n, const char* expr, const char* rearm,
                          mc_event_cb_t cb, void* arg) {
  // The command code depends on the session's version: 0x14 and above use the first, 0x13 and
  // below the second.
  std::uint32_t code = session_version(s) >= 0x14 ? 0x44000038 : 0x44000005;
  return reg_call("mc_reg_class_event_bp", s, rsp, options, code, nullptr, class_name, nullptr, names, n, expr, rearm,
                  cb, arg);
}

int mc_unreg_event_bp(mc_sess_hndl_t s, mc_reg_rsp_t** rsp, std::uint32_t reg_id) {
  const char* f = "mc_unreg_event_bp";
  if (!rsp) return fail(MC_EINVAL, f, "an argument is missing");
  *rsp = nullptr;
  std::uint32_t id = mc__next_id(s);
  if (!id) return fail(MC_EINVAL, f, "no such session");
  CmdRecord c(0x10000008, id, tavp::kCmdHeaderSize);
  c.u32(tavp::kOffCmdRegId, reg_id);
  Request q;
  q.record = c.finish();
  q.id = id;
  q.decode = decode_reg;
  q.out = reinterpret_cast<void**>(rsp);
  q.single = true;
  std::vector<Request> reqs{std::move(q)};
  int rc = run_requests(f, s, reqs, false);
  // The callback is removed only once the daemon has confirmed, so after a failed call events
  // still reach it.
  if (!rc && *rsp && !(*rsp)->mc_error.mc_errnum) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_callbacks.erase({s, reg_id});
  }
  return rc;
}

int mc_query_event_bp(mc_sess_hndl_t s, mc_query_event_rsp_t** rsp, std::uint32_t* count, std::uint32_t reg_id) {
  const char* f = "mc_query_event_bp";
  if (!rsp || !count) return fail(MC_EINVAL, f, "an argument is missing");
  *rsp = nullptr;
  *count = 0;
  std::uint32_t id = mc__next_id(s);
  if (!id) return fail(MC_EINVAL, f, "no such session");
  CmdRecord c(0x02000032, id, tavp::kCmdHeaderSize);
  c.u32(tavp::kOffCmdRegId, reg_id);
  Request q;
  q.record = c.finish();
  q.id = id;
  q.decode = decode_query_event;
  q.out = reinterpret_cast<void**>(rsp);
  // This request sets count instead of single, because the answer has one element per resource of
  // the registration.
  q.count = count;
  std::vector<Request> reqs{std::move(q)};
  return run_requests(f, s, reqs, false);
}
