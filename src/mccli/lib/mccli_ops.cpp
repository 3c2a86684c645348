/*
 * Sends resource and class requests through the client library and turns the answers into handles,
 * attribute values, counts or a status. An operation checks the call's return code first, then the
 * error fields inside the response it received, and frees that response before returning. The
 * attribute queries differ: they sort the names into persistent and dynamic ones, ask for each
 * kind separately, and keep the responses in the process-wide list g_queries, since the values
 * handed out point into them. mccli_free later finds a resource query's record by the address of
 * its value array. Undefining fills a command group, sends it, then reads the answers.
 */
#include "mccli/lib/mccli_ops.h"

#include <cstdlib>
#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "mccli/lib/mccli_defs.h"
#include "mccli/lib/mccli_frame.h"
#include "mccli/lib/mccli_parse.h"

namespace {

// One attribute query's responses and the values handed out of them.
struct QueryRecord {
  void* p = nullptr;  // persistent response
  void* d = nullptr;  // dynamic response
  // Filled by resource queries only; class queries leave it empty and hand out the response arrays
  // themselves. Its data address is the key mccli_free searches for.
  std::vector<mc_attribute_t> attrs;
};
std::list<QueryRecord> g_queries;  // newest first

// Freeing is explicit, not in a destructor: moving a record into g_queries copies the raw
// pointers, and a destructor on the moved-from record would free responses still in use. Clearing
// the pointers makes a second call harmless.
void release(QueryRecord& r) {
  if (r.p) mc_free_response_1(r.p);
  if (r.d) mc_free_response_1(r.d);
  r.p = r.d = nullptr;
}

// Splits names into persistent (in order) and dynamic ones (in reverse
// order); false when a lookup failed (reported there).
bool sort_names(mc_sess_hndl_t s, const char* class_name, bool cls, const kz_resource_handle_t* handle, char** names,
                unsigned count, std::vector<const char*>* pnames, std::vector<const char*>* dnames) {
  char* cname = const_cast<char*>(class_name);
  std::vector<const char*> dyn;
  for (unsigned i = 0; i < count; ++i) {
    // Built-in names need no definition, so a query for these alone never looks up the class.
    if (mccli_is_builtin_attr(names[i])) {
      pnames->push_back(names[i]);
      continue;
    }
    // A query by handle passes no class name; it is looked up from the handle's class id at the
    // first name that needs it and reused for the rest.
    if (!cname && mccli_get_class_name(s, mccli_handle_class_id(handle), &cname) != 0) return false;
    int kind = 0;
    int rc = cls ? mccli_get_class_attr_type(s, cname, names[i], &kind) : mccli_get_attr_type(s, cname, names[i], &kind);
    if (rc != 0) return false;
    if (kind == MCCLI_ATTR_PERSISTENT) pnames->push_back(names[i]);
    else dyn.push_back(names[i]);
  }
  // For the names A (dynamic), Name, B (dynamic) this gives pnames {Name} and dnames {B, A}. Both
  // lists hold the caller's pointers, not copies.
  dnames->assign(dyn.rbegin(), dyn.rend());
  return true;
}

}  // namespace

// The comparison is exact, including case; a null name gives 0.
int mccli_is_builtin_attr(const char* name) {
  static const char* const kBuiltin[] = {"Name", "Variety", "NodeList", "ResourceHandle"};
  for (const char* b : kBuiltin)
    if (name && std::strcmp(name, b) == 0) return 1;
  return 0;
}

// Makes two passes over the responses: the first reports errors and adds up the handles, the
// second copies them into one malloc'd array that the caller frees. Handles from good responses
// are handed out even when another response failed, so -1 can come with a non-empty list.
int mccli_get_rsrc_list(mc_sess_hndl_t s, const char* class_name, const char* selection,
                        kz_resource_handle_t** handles, unsigned* count) {
  *handles = nullptr;
  *count = 0;
  mc_enumerate_rsp_t* rsp = nullptr;
  std::uint32_t n = 0;
  int rc = mc_enumerate_resources_bp_1(s, &rsp, &n, class_name, selection);
  if (rc != 0) return doTAVError("mc_enumerate_resources_bp", rc);
  bool failed = false;
  unsigned total = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    unsigned err = rsp[i].mc_error.mc_errnum;
    if (err == 0) {
      // Responses with 2 handles, an error and 3 handles give a total of 5; the copy below then
      // fills out[0] to out[4] without a gap.
      total += rsp[i].mc_rsrc_handle_count;
    } else if (err == MCCLI_ERR_CLASS_UNDEFINED) {
      mccli_class_not_defined(class_name);
      failed = true;
    } else {
      doTAVRspError(err, "mc_enumerate_resources_bp", rsp[i].mc_error.mc_error_msg);
      // A node outside the cluster is reported but does not by itself fail the listing.
      if (err != MCCLI_ERR_NODE_NOT_IN_CLUSTER) failed = true;
    }
  }
  if (total == 0) {
    // An empty result is reported only if no error was recorded above. With suppression bit 0 set
    // the reporter is not called, and without an earlier error the result is 0 with no handles.
    if (!(mccli_get_suppression() & 1) && !failed) {
      mccli_no_rsrc_found();
      failed = true;
    }
  } else {
    auto* out = static_cast<kz_resource_handle_t*>(std::malloc(total * sizeof(kz_resource_handle_t)));
    if (!out) {
      mccli_nomem_error();
      failed = true;
      total = 0;
    } else {
      unsigned k = 0;
      for (std::uint32_t i = 0; i < n; ++i)
        if (rsp[i].mc_error.mc_errnum == 0)
          for (std::uint32_t j = 0; j < rsp[i].mc_rsrc_handle_count; ++j) out[k++] = rsp[i].mc_rsrc_handles[j];
      *handles = out;
    }
  }
  // The handles were copied by value, so the array outlives the response.
  mc_free_response_1(rsp);
  *count = total;
  return failed ? -1 : 0;
}

// Asks for the persistent names first and the dynamic ones second, and joins the values in that
// order, not in the order of `names`; look a value up by name, not by index. A -1 may still come
// with values when the daemon reported an error along with some attributes.
int mccli_query_attr_rh(mc_sess_hndl_t s, kz_resource_handle_t handle, char** names, unsigned count,
                        mc_attribute_t** attributes, unsigned* attribute_count) {
  *attributes = nullptr;
  *attribute_count = 0;
  std::vector<const char*> pn, dn;
  if (!sort_names(s, nullptr, false, &handle, names, count, &pn, &dn)) return -1;
  QueryRecord rec;
  rec.attrs.reserve(count);
  bool failed = false;
  struct Step {
    std::vector<const char*>* names;
    bool dynamic;
  } steps[] = {{&pn, false}, {&dn, true}};
  for (Step& st : steps) {
    if (st.names->empty()) continue;
    mc_query_rsp_t* rsp = nullptr;
    const char* label = st.dynamic ? "mc_query_d_handle_bp" : "mc_query_p_handle_bp";
    auto n = static_cast<std::uint32_t>(st.names->size());
    int rc = st.dynamic ? mc_query_d_handle_bp(s, &rsp, &handle, st.names->data(), n)
                        : mc_query_p_handle_bp(s, &rsp, &handle, st.names->data(), n);
    if (rc != 0) {
      // Also frees the persistent response when the dynamic query is the one that failed.
      release(rec);
      return doTAVError(label, rc);
    }
    (st.dynamic ? rec.d : rec.p) = rsp;
    if (!rsp) continue;
    if (rsp->mc_error.mc_errnum != 0) {
      doTAVRspError(rsp->mc_error.mc_errnum, label, rsp->mc_error.mc_error_msg);
      failed = true;
      // An error without any attribute ends the query; with some attributes, the values are kept
      // and only the result becomes -1.
      if (rsp->mc_attr_count == 0) {
        release(rec);
        return -1;
      }
    }
    // Copies the attribute records but not what they point to, which is why the response stays in
    // the record. At most `count` values are taken, so the reserved space is never outgrown.
    for (std::uint32_t i = 0; i < rsp->mc_attr_count && rec.attrs.size() < count; ++i) rec.attrs.push_back(rsp->mc_attrs[i]);
  }
  // From here the list owns the responses; the addresses handed out are taken from the stored
  // record, since `rec` has been moved from.
  g_queries.push_front(std::move(rec));
  QueryRecord& kept = g_queries.front();
  *attributes = kept.attrs.empty() ? nullptr : kept.attrs.data();
  *attribute_count = static_cast<unsigned>(kept.attrs.size());
  return failed ? -1 : 0;
}

// Hands out the two response arrays as received, one element per answer. Errors in single elements
// are reported but the result is still 0, so a caller must check an element's mc_errnum before
// using it, as mccli_get_attr_value_from_pdlist does.
int mccli_query_attr_class(mc_sess_hndl_t s, const char* class_name, char** pds, unsigned pdn, char** names,
                           unsigned count, mc_class_query_rsp_3_t** persistent, unsigned* pcount,
                           mc_class_query_rsp_3_t** dynamic, unsigned* dcount) {
  *persistent = *dynamic = nullptr;
  *pcount = *dcount = 0;
  std::vector<const char*> pn, dn;
  if (!sort_names(s, class_name, true, nullptr, names, count, &pn, &dn)) return -1;
  QueryRecord rec;
  for (int dyn = 0; dyn < 2; ++dyn) {
    std::vector<const char*>& v = dyn ? dn : pn;
    if (v.empty()) continue;
    mc_class_query_rsp_3_t* rsp = nullptr;
    std::uint32_t n = 0;
    const char* label = dyn ? "mc_class_query_d_bp" : "mc_class_query_p_bp";
    int rc = dyn ? mc_class_query_d_bp_3(s, &rsp, &n, class_name, pds, pdn, v.data(), static_cast<std::uint32_t>(v.size()))
                 : mc_class_query_p_bp_3(s, &rsp, &n, class_name, pds, pdn, v.data(), static_cast<std::uint32_t>(v.size()));
    if (rc != 0) {
      release(rec);
      return doTAVError(label, rc);
    }
    (dyn ? rec.d : rec.p) = rsp;
    for (std::uint32_t i = 0; i < n; ++i)
      if (rsp[i].mc_error.mc_errnum != 0) doTAVRspError(rsp[i].mc_error.mc_errnum, label, rsp[i].mc_error.mc_error_msg);
    if (dyn) {
      *dynamic = rsp;
      *dcount = n;
    } else {
      *persistent = rsp;
      *pcount = n;
    }
  }
  // The record is kept only to own the responses behind the two arrays.
  g_queries.push_front(std::move(rec));
  return 0;
}

// Expects the pointer mccli_query_attr_rh returned, not one to a later element. Any other address,
// or null, matches no record and releases nothing. After a match, the values and all they point to
// are gone.
void mccli_free(mc_attribute_t* attributes) {
  for (auto it = g_queries.begin(); it != g_queries.end(); ++it)
    if (!it->attrs.empty() && it->attrs.data() == attributes) {
      release(*it);
      g_queries.erase(it);
      return;
    }
}

// Returns a pointer into the caller's array, valid only as long as that array; the first match
// wins, and a null array or name gives null.
mc_attribute_t* mccli_get_attr_value_from_list(const char* name, mc_attribute_t* attrs, unsigned count) {
  for (unsigned i = 0; attrs && i < count; ++i)
    if (attrs[i].mc_at_name && name && std::strcmp(attrs[i].mc_at_name, name) == 0) return &attrs[i];
  return nullptr;
}

// Searches the persistent answers before the dynamic ones, so a name present in both yields the
// persistent value. A null peer domain, asked for or answered, counts as the empty name, and
// elements with an error are skipped.
mc_attribute_t* mccli_get_attr_value_from_pdlist(const char* name, const char* pd, mc_class_query_rsp_3_t* p,
                                                 unsigned pc, mc_class_query_rsp_3_t* d, unsigned dc) {
  for (int k = 0; k < 2; ++k) {
    mc_class_query_rsp_3_t* r = k ? d : p;
    unsigned n = k ? dc : pc;
    for (unsigned i = 0; r && i < n; ++i) {
      if (r[i].mc_error.mc_errnum != 0) continue;
      const char* rpd = r[i].mc_peer_domain_name ? r[i].mc_peer_domain_name : "";
      if (std::strcmp(rpd, pd ? pd : "") != 0) continue;
      if (mc_attribute_t* a = mccli_get_attr_value_from_list(name, r[i].mc_attrs, r[i].mc_attr_count)) return a;
    }
  }
  return nullptr;
}

// `new_handle` may be null and is written only from a response without an error.
int mccli_define_resource(mc_sess_hndl_t s, const char* class_name, mc_attribute_t* attrs, unsigned count,
                          kz_structured_data_t* args, kz_resource_handle_t* new_handle) {
  mc_define_rsrc_rsp_t* rsp = nullptr;
  int rc = mc_define_resource_bp(s, &rsp, class_name, attrs, count, args);
  if (rc != 0) return doTAVError("mc_define_resources_bp", rc);
  int result = 0;
  if (rsp) {
    unsigned err = rsp->mc_error.mc_errnum;
    if (err == MCCLI_ERR_CLASS_UNDEFINED) {
      mccli_class_not_defined(class_name);
      result = -1;
    } else if (err != 0) {
      doTAVRspError(err, "mc_define_resources_bp", rsp->mc_error.mc_error_msg);
      result = -1;
    } else if (new_handle) {
      *new_handle = rsp->mc_rsrc_hndl;
    }
    mc_free_response_1(rsp);
  }
  return result;
}

// A resource the daemon refuses is reported and leaves its removed[i] at 0, while the result is
// still 0; read `removed` to learn what is gone. It needs room for `count` flags.
int mccli_undefine_resources(mc_sess_hndl_t s, kz_resource_handle_t* handles, unsigned count,
                             kz_structured_data_t* args, char* removed) {
  mc_cmdgrp_hndl_t group = 0;
  int rc = mc_start_cmd_grp_1(s, MC_CMD_GRP_OPTS_NONE, &group);
  if (rc != 0) return doTAVError("mc_start_cmd_grp", rc);
  // Sized once for all handles, because the addresses of its elements are passed to the library
  // and must not move before the group has been waited for.
  std::vector<mc_undefine_rsrc_rsp_t*> rsps(count, nullptr);
  unsigned queued = 0;
  int last = 0;
  for (unsigned i = 0; i < count; ++i) {
    removed[i] = 0;
    last = mc_undefine_resource_ap_1(group, &rsps[i], &handles[i], args);
    if (last != 0) {
      doTAVError("mc_undefine_resource_ap", last);
      // A null slot makes the reading loop below skip this handle.
      rsps[i] = nullptr;
      continue;
    }
    ++queued;
  }
  // Nothing was queued, so the started group is cancelled instead of sent.
  if (queued == 0) {
    mc_cancel_cmd_grp_1(group);
    return count ? last : 0;
  }
  rc = mc_send_cmd_grp_wait_1(group);
  if (rc != 0) {
    doTAVError("mc_send_cmd_grp_wait", rc);
    mc_cancel_cmd_grp_1(group);
    return -1;
  }
  for (unsigned i = 0; i < count; ++i) {
    mc_undefine_rsrc_rsp_t* r = rsps[i];
    if (!r) continue;
    if (r->mc_error.mc_errnum != 0) {
      doTAVRspError(r->mc_error.mc_errnum, "mc_undefine_resources_bp", r->mc_error.mc_error_msg);
    } else {
      // Matches the answer by the handle it carries, not by its position in the group.
      for (unsigned k = 0; k < count; ++k)
        if (mccli_handles_same(&handles[k], &r->mc_rsrc_hndl)) {
          removed[k] = 1;
          break;
        }
    }
    mc_free_response_1(r);
  }
  return 0;
}

// Counts down from `count` by the attributes refused: 5 attributes with 2 refused give *set_count
// 3 and -1. With nothing to set it returns 0 without a call.
int mccli_set_res_attrs(mc_sess_hndl_t s, kz_resource_handle_t* handle, mc_attribute_t* attrs, unsigned count,
                        unsigned* set_count) {
  *set_count = 0;
  if (count == 0) return 0;
  mc_set_rsp_t* rsp = nullptr;
  int rc = mc_set_handle_bp(s, &rsp, handle, attrs, count);
  if (rc != 0) return doTAVError("mc_set_handle_bp", rc);
  unsigned set = count;
  bool failed = false;
  if (rsp) {
    if (rsp->mc_error.mc_errnum != 0) {
      doTAVRspError(rsp->mc_error.mc_errnum, "mc_set_handle_bp", rsp->mc_error.mc_error_msg);
      failed = true;
      set = 0;  // a response refused as a whole set nothing
    } else {
      for (std::uint32_t i = 0; i < rsp->mc_err_attr_count; ++i) {
        // Guards the unsigned count from wrapping below zero if more errors than attributes are
        // listed.
        if (set) --set;
        failed = true;
        doTAVRspError(rsp->mc_err_attrs[i].mc_errnum, "mc_set_handle_bp", rsp->mc_err_attrs[i].mc_error_msg);
      }
    }
    mc_free_response_1(rsp);
  }
  *set_count = set;
  return failed || set != count ? -1 : 0;
}

// `answered` lists the peer domains whose response had no error as a whole, including those that
// refused single attributes; a missing domain name is listed as the empty string. So -1 can come
// with a filled list.
int mccli_set_cls_attrs(mc_sess_hndl_t s, const char* class_name, mc_attribute_t* attrs, unsigned count, char** pds,
                        unsigned pdn, char*** answered, unsigned* answered_count) {
  *answered = nullptr;
  *answered_count = 0;
  if (count == 0) return 0;
  mc_class_set_rsp_3_t* rsp = nullptr;
  std::uint32_t n = 0;
  int rc = mc_class_set_bp_3(s, &rsp, &n, class_name, pds, pdn, attrs, count);
  if (rc != 0) return doTAVError("mc_set_class_bp", rc);
  bool failed = false;
  std::vector<const char*> names;
  std::vector<unsigned> lengths;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (rsp[i].mc_error.mc_errnum != 0) {
      doTAVRspError(rsp[i].mc_error.mc_errnum, "mc_class_set_bp", rsp[i].mc_error.mc_error_msg);
      failed = true;
      continue;
    }
    for (std::uint32_t k = 0; k < rsp[i].mc_err_attr_count; ++k) {
      doTAVRspError(rsp[i].mc_err_attrs[k].mc_errnum, "mc_class_set_bp", rsp[i].mc_err_attrs[k].mc_error_msg);
      failed = true;
    }
    const char* pd = rsp[i].mc_peer_domain_name ? rsp[i].mc_peer_domain_name : "";
    names.push_back(pd);
    lengths.push_back(static_cast<unsigned>(std::strlen(pd)));
  }
  if (!names.empty()) {
    // Must run before the response is freed, since `names` points to strings inside it.
    char** list = mccli_pack_list(names.data(), lengths.data(), static_cast<unsigned>(names.size()));
    if (!list) {
      mc_free_response_1(rsp);
      return mccli_nomem_error();
    }
    *answered = list;
    *answered_count = static_cast<unsigned>(names.size());
  }
  mc_free_response_1(rsp);
  return failed ? -1 : 0;
}

// Checks only the return code of the call; the answers go to `cb` together with `arg`, so errors
// inside them are for the callback to handle.
int mccli_invoke_class_action(mc_sess_hndl_t s, const char* class_name, const char* action, char** names,
                              unsigned name_count, mc_list_usage_t usage, kz_structured_data_t* input,
                              mc_class_action_cb_3_t cb, void* arg) {
  int rc = mc_invoke_class_action_bc_3(s, cb, arg, class_name, action, names, name_count, usage, input);
  if (rc != 0) return doTAVError("mc_invoke_class_action_bc", rc);
  return 0;
}

// As with class actions, the answer is left to `cb` and only a failed call is reported here.
int mccli_invoke_action(mc_sess_hndl_t s, kz_resource_handle_t handle, const char* action,
                        kz_structured_data_t* input, mc_action_cb_t cb, void* arg) {
  int rc = mc_invoke_action_bc(s, cb, arg, &handle, action, input);
  if (rc != 0) return doTAVError("mc_invoke_action_bc", rc);
  return 0;
}

namespace {
// Shared ending of online, offline and reset: takes over the response, reports its error and frees
// it. When the call itself failed, `rsp` is not touched.
int handle_rsp(int rc, mc_rsrc_hndl_rsp_t* rsp, const char* label) {
  if (rc != 0) return doTAVError(label, rc);
  int result = 0;
  if (rsp) {
    if (rsp->mc_error.mc_errnum != 0) {
      doTAVRspError(rsp->mc_error.mc_errnum, label, rsp->mc_error.mc_error_msg);
      result = -1;
    }
    mc_free_response_1(rsp);
  }
  return result;
}
}  // namespace

// `nodes` and `node_count` are passed on as given; the outcome is judged by handle_rsp.
int mccli_online(mc_sess_hndl_t s, kz_resource_handle_t handle, char** nodes, unsigned node_count,
                 kz_structured_data_t* args) {
  mc_rsrc_hndl_rsp_t* rsp = nullptr;
  int rc = mc_online_bp_2(s, &rsp, &handle, nodes, node_count, args);
  return handle_rsp(rc, rsp, "mc_online_bp");
}

int mccli_offline(mc_sess_hndl_t s, kz_resource_handle_t handle, mc_offline_opts_t options,
                  kz_structured_data_t* args) {
  mc_rsrc_hndl_rsp_t* rsp = nullptr;
  int rc = mc_offline_bp(s, &rsp, options, &handle, args);
  return handle_rsp(rc, rsp, "mc_offline_bp");
}

int mccli_reset(mc_sess_hndl_t s, kz_resource_handle_t handle, kz_structured_data_t* args) {
  mc_rsrc_hndl_rsp_t* rsp = nullptr;
  int rc = mc_reset_bp(s, &rsp, &handle, args);
  return handle_rsp(rc, rsp, "mc_reset_bp");
}

// Goes through all answers, so each error is reported and a single one is enough for -1.
int mccli_refresh(mc_sess_hndl_t s, const char* class_name) {
  mc_class_name_rsp_t* rsp = nullptr;
  std::uint32_t n = 0;
  int rc = mc_refresh_config_bp(s, &rsp, &n, class_name);
  if (rc != 0) return doTAVError("mc_refresh_bp", rc);
  int result = 0;
  for (std::uint32_t i = 0; i < n; ++i)
    if (rsp[i].mc_error.mc_errnum != 0) {
      doTAVRspError(rsp[i].mc_error.mc_errnum, "mc_refresh_bp", rsp[i].mc_error.mc_error_msg);
      result = -1;
    }
  if (rsp) mc_free_response_1(rsp);
  return result;
}
