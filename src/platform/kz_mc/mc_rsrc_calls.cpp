/*
 * Builds class queries, class changes, class actions and online requests as single command records
 * and hands them to run_requests together with the function that decodes the answer. Calls with an
 * empty list of peer domains or nodes go to the older call where there is one; the others check
 * their arguments, fill a Cmd and finish through run. Fixed fields and offset arrays are laid out
 * first, and a peer-domain list goes behind them. Encoded values collect in the Cmd's area, which
 * joins the record when the request is made. The public functions share no state except through
 * the session handle.
 */
#include "platform/kz_mc/mc_rsrc_calls.h"

#include <cstddef>
#include <cstring>

#include "platform/kz_mc/mc_exchange.h"
#include "platform/kz_mc/mc_request.h"
#include "platform/kz_mc/mc_session.h"
#include "proto/tav_client/answer_records.h"
#include "proto/tav_client/command_records.h"
#include "proto/tav_client/response_records.h"
#include "proto/tav_client/value_format.h"

namespace kzmc {

// Turns the answer records of a class action into one block holding an array of
// mc_class_action_rsp_3_t, one element per record in the same order, with the texts and values
// they point to. Any malformed record makes the whole decode fail, and *out and *count are then
// left untouched.
bool decode_class_action(const std::vector<Bytes>& records, void** out, std::uint32_t* count) {
  using T = mc_class_action_rsp_3_t;
  Blob b;
  // The array is reserved before any text or value is added, so element i lies at base + i *
  // sizeof(T). Elements are addressed by offset into the blob and not by a kept pointer.
  std::size_t base = b.alloc(records.size() * sizeof(T));
  for (std::size_t i = 0; i < records.size(); ++i) {
    RspView r{records[i].data(), records[i].size()};
    std::size_t at = base + i * sizeof(T);
    // The common part must be there in full before its error fields are read; a shorter record
    // ends the decode.
    if (r.len < tavp::kRspCommonSize || !read_error(r, b, at + offsetof(T, mc_error))) return false;
    b.text(at + offsetof(T, mc_class_name), r.text(tavp::kAnsClassName));
    std::uint32_t node = r.u32(tavp::kAnsActionNode);
    // An offset of 0 and kAbsent both mean that the record names no node, so mc_node_name is not
    // written.
    if (node && node != tavp::kAbsent) b.text(at + offsetof(T, mc_node_name), r.text_at(node));
    if (r.u32(tavp::kOffRspFlags) & tavp::kRspActionExtension) {
      std::uint32_t ext = r.u32(tavp::kOffRspActionExt);
      // The extension lies where the record says, so its full size is checked against the record
      // before the peer-domain offset is read from it.
      if (!r.has(ext, tavp::kActionExtSize)) return false;
      std::uint32_t pd = r.u32(ext + tavp::kActionExtPd);
      if (pd && pd != tavp::kAbsent) b.text(at + offsetof(T, mc_peer_domain_name), r.text_at(pd));
    }
    std::uint32_t type = r.u32(tavp::kAnsActionType);
    if (!r.ok) return false;
    // A result is decoded only for the type KZ_SD_PTR. Any other type leaves mc_count and mc_data
    // as the allocation made them.
    if (type == KZ_SD_PTR) {
      b.at<T>(at)->mc_count = 1;
      if (!read_value(r, tavp::kAnsActionValue, KZ_SD_PTR, b, at + offsetof(T, mc_data))) return false;
    }
    // Reads through r note a failure in r.ok, so one check here covers the text reads above as
    // well.
    if (!r.ok) return false;
  }
  // The outputs are set only after release has given a block, so a caller sees either a complete
  // array or no change.
  void* m = b.release();
  if (!m) return false;
  *out = m;
  *count = static_cast<std::uint32_t>(records.size());
  return true;
}

namespace {

// One command record of a session, its values' area and how its answer is read.
struct Cmd {
  // The order of the members matters: id is declared before c and so is initialised first, which
  // lets c be built with it.
  Cmd(mc_sess_hndl_t s, std::uint32_t code, std::size_t fixed) : id(mc__next_id(s)), c(code, id, fixed) {}
  std::uint32_t id;
  CmdRecord c;
  Bytes area;
  // The area has to be attached before finish, which yields the final bytes. Call this once, after
  // the last field, list and value has been put in.
  Request request(Decoder d) {
    if (!area.empty()) c.data(area);
    Request q;
    q.record = c.finish();
    q.id = id;
    q.decode = d;
    return q;
  }
};

// The peer-domain name list at `at` (a multiple of 8 behind every other fixed
// field), flagged in the header.
void put_pd_list(CmdRecord& c, std::size_t at, const char* const* names, std::uint32_t n) {
  // The flag and the offset tell where the list starts. The words in front of its count are
  // cleared one by one, then the count and the name offsets follow.
  c.u32(tavp::kOffCmdFlags, tavp::kCmdFlagPeerDomains);
  c.u32(tavp::kOffCmdPdListOff, static_cast<std::uint32_t>(at));
  for (std::size_t w = 0; w < tavp::kOffPdListCount; w += 4) c.u32(at + w, 0);
  c.texts(at + tavp::kOffPdListCount, at + tavp::kOffPdListNames, names, n);
}

// Gives the first multiple of 8 at or after the end of the fixed part: an end of 100 gives 104,
// and 104 stays 104.
std::size_t behind(std::size_t end) { return tavp::round8(end); }

// A null list is accepted only with a count of 0. With a count, each entry must be non-null,
// because the names are later written as texts.
bool list_ok(const char* const* names, std::uint32_t n) {
  if (n && !names) return false;
  for (std::uint32_t i = 0; i < n; ++i)
    if (!names[i]) return false;
  return true;
}

// Id 0 means that the session handle gave no request id, so this is where a request without its
// own version check finds out that the session is missing.
int run(const char* function, mc_sess_hndl_t s, Request q) {
  if (!q.id) return fail(MC_EINVAL, function, "no such session");
  std::vector<Request> reqs{std::move(q)};
  return run_requests(function, s, reqs, false);
}

// A peer-domain list cannot be carried below version 0x14.
int need_pd_version(const char* function, mc_sess_hndl_t s) {
  unsigned v = session_version(s);
  if (v == 0) return fail(MC_EINVAL, function, "no such session");
  if (v < 0x14) return fail(MC_EINVAL, function, "peer-domain lists need a session of protocol version 0x14");
  return MC_OK;
}

// Shared by the two query calls, which differ in the command code and the name used in error
// messages. The outputs are cleared after the argument check, so later failures leave a null
// response and a count of 0.
int class_query(const char* function, std::uint32_t code, mc_sess_hndl_t s, mc_class_query_rsp_3_t** rsp,
                std::uint32_t* count, const char* cls, const char* const* pds, std::uint32_t pdn,
                const char* const* names, std::uint32_t n) {
  if (!rsp || !count || !list_ok(names, n) || !list_ok(pds, pdn)) return fail(MC_EINVAL, function, "an argument is missing");
  *rsp = nullptr;
  *count = 0;
  if (int rc = need_pd_version(function, s)) return rc;
  Cmd m(s, code, tavp::kOffCmdQueryAttrOffs);
  m.c.text(tavp::kOffCmdClassOff, cls);
  // No selection goes with a class query; the field is marked absent instead of being left at some
  // offset.
  m.c.u32(tavp::kOffCmdSelectOff, tavp::kAbsent);
  m.c.texts(tavp::kOffCmdQueryAttrCount, tavp::kOffCmdQueryAttrOffs, names, n);
  // The attribute offsets take 4 bytes each, so three names occupy 12 bytes and the list starts at
  // the next multiple of 8 behind them. The product is formed in 64 bits.
  put_pd_list(m.c, behind(tavp::kOffCmdQueryAttrOffs + 4ull * n), pds, pdn);
  Request q = m.request(decode_query);
  q.out = reinterpret_cast<void**>(rsp);
  q.count = count;
  return run(function, s, std::move(q));
}

}  // namespace
}  // namespace kzmc

using namespace kzmc;

int mc_class_query_p_bp_3(mc_sess_hndl_t s, mc_class_query_rsp_3_t** rsp, std::uint32_t* count, const char* class_name,
                          const char* const* pds, std::uint32_t pdn, const char* const* names, std::uint32_t n) {
  // Without peer domains the older request is enough, and no version 0x14 session is demanded.
  if (pdn == 0) return mc_class_query_p_bp(s, rsp, count, class_name, names, n);
  return class_query("mc_class_query_p_bp_3", 0x0400003a, s, rsp, count, class_name, pds, pdn, names, n);
}

int mc_class_query_d_bp_3(mc_sess_hndl_t s, mc_class_query_rsp_3_t** rsp, std::uint32_t* count, const char* class_name,
                          const char* const* pds, std::uint32_t pdn, const char* const* names, std::uint32_t n) {
  if (pdn == 0) return mc_class_query_d_bp(s, rsp, count, class_name, names, n);
  return class_query("mc_class_query_d_bp_3", 0x0400003b, s, rsp, count, class_name, pds, pdn, names, n);
}

int mc_class_set_bp_3(mc_sess_hndl_t s, mc_class_set_rsp_3_t** rsp, std::uint32_t* count, const char* class_name,
                      const char* const* pds, std::uint32_t pdn, const mc_attribute_t* attrs, std::uint32_t n) {
  const char* f = "mc_class_set_bp_3";
  // This test comes before the argument check, so without peer domains the older call judges the
  // arguments.
  if (pdn == 0) return mc_class_set_bp(s, rsp, count, class_name, attrs, n);
  if (!rsp || !count || !n || !attrs || !list_ok(pds, pdn)) return fail(MC_EINVAL, f, "an argument is missing");
  *rsp = nullptr;
  *count = 0;
  if (int rc = need_pd_version(f, s)) return rc;
  Cmd m(s, 0x0400003c, tavp::kOffCmdSetAttrVals);
  m.c.text(tavp::kOffCmdClassOff, class_name);
  m.c.u32(tavp::kOffCmdSelectOff, tavp::kAbsent);
  if (!put_values(m.c, tavp::kOffCmdSetAttrCount, tavp::kOffCmdSetAttrVals, attrs, n, &m.area))
    return fail(MC_EINVAL, f, "a value cannot be encoded");
  // The list must start behind all n attribute entries, or it would overwrite the values that
  // put_values has just placed.
  put_pd_list(m.c, behind(tavp::kOffCmdSetAttrVals + tavp::kAttrValueSize * n), pds, pdn);
  Request q = m.request(decode_set);
  q.out = reinterpret_cast<void**>(rsp);
  q.count = count;
  return run(f, s, std::move(q));
}

int mc_invoke_class_action_bc_3(mc_sess_hndl_t s, mc_class_action_cb_3_t cb, void* arg, const char* class_name,
                                const char* action, const char* const* names, std::uint32_t n, mc_list_usage_t usage,
                                const kz_structured_data_t* input) {
  const char* f = "mc_invoke_class_action_bc_3";
  if (!cb || !class_name || !action || !list_ok(names, n)) return fail(MC_EINVAL, f, "an argument is missing");
  // An empty list of peer domains counts as no list: the request then goes out as one without
  // names and needs no version 0x14.
  bool pds = usage == MC_LIST_USAGE_PEER_DOMAINS && n > 0;
  if (pds) {
    if (int rc = need_pd_version(f, s)) return rc;
  }
  unsigned v = session_version(s);
  if (v == 0) return fail(MC_EINVAL, f, "no such session");
  // Named nodes work on older sessions too, with the older code; 0x14 and above use the newer one.
  std::uint32_t code = v >= 0x14 ? 0x0400003d : 0x04000034;
  Cmd m(s, code, tavp::kOffCmdNodeOffs);
  m.c.text(tavp::kOffCmdClassOff, class_name);
  m.c.u32(tavp::kOffCmdSelectOff, tavp::kAbsent);
  m.c.text(tavp::kOffCmdActionOff, action);
  if (!put_sd(m.c, tavp::kOffCmdArg56, input, &m.area)) return fail(MC_EINVAL, f, "a value cannot be encoded");
  if (pds) {
    // The node count is set to 0, so the space of the node offsets is free and the peer-domain
    // list can start there.
    m.c.u32(tavp::kOffCmdNodeCount, 0);
    put_pd_list(m.c, behind(tavp::kOffCmdNodeOffs), names, n);
  } else {
    m.c.texts(tavp::kOffCmdNodeCount, tavp::kOffCmdNodeOffs, names, n);
  }
  Request q = m.request(decode_class_action);
  q.cb = reinterpret_cast<void (*)(mc_sess_hndl_t, void*, void*)>(cb);
  q.cb_arg = arg;
  return run(f, s, std::move(q));
}

int mc_online_bp_2(mc_sess_hndl_t s, mc_rsrc_hndl_rsp_t** rsp, const kz_resource_handle_t* h, const char* const* nodes,
                   std::uint32_t n, const kz_structured_data_t* args) {
  const char* f = "mc_online_bp_2";
  if (n == 0) return mc_online_bp(s, rsp, h, args);
  if (!rsp || !h || !list_ok(nodes, n)) return fail(MC_EINVAL, f, "an argument is missing");
  *rsp = nullptr;
  Cmd m(s, 0x80000035, tavp::kOffCmdNodeOffs);
  put_handle(m.c, tavp::kOffCmdRsrcHndl, *h);
  if (!put_sd(m.c, tavp::kOffCmdArg56, args, &m.area)) return fail(MC_EINVAL, f, "a value cannot be encoded");
  m.c.texts(tavp::kOffCmdNodeCount, tavp::kOffCmdNodeOffs, nodes, n);
  Request q = m.request(decode_handle_rsp);
  q.out = reinterpret_cast<void**>(rsp);
  // The answer is one element and not an array, which is why no count is passed on.
  q.single = true;
  return run(f, s, std::move(q));
}
