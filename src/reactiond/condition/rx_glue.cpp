/*
 * Moves attribute values between resource control points and the rows of their resource tables,
 * and holds the trace and error helpers that go with it. A get is first range-checked, then read
 * from the row by resource handle, answered id by id and finally freed. Writes take the same route
 * through the handle as key, and a failure becomes an error structure. Attribute ids index the
 * definition array to find column names, so the row helpers rely on callers having checked them.
 */
#include "reactiond/condition/rx_glue.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/norq_base/c_exception.h"
#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf2v/rm_rccp.h"
#include "reactiond/condition/rx_owner.h"
#include "reactiond/core/reaction_messages.h"

namespace reaction {

// Null until a caller assigns through the returned reference; the trace helpers do nothing while
// it is null.
norq_base::CTraceComponent*& rx_trace() {
  static norq_base::CTraceComponent* t = nullptr;
  return t;
}

void rx_trace_error(const char* function, const cu_error_t* err) {
  if (rx_trace()) rx_trace()->recordError(0, 1, 1, function, __FILE__, __LINE__, err);
}

// Text beyond 1023 characters is cut off.
void rx_trace_info(const char* fmt, ...) {
  if (!rx_trace() || !rx_trace()->isOn(1, 1)) return;
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  // Passed through "%s" so that a percent sign in the finished text is not read as a format again.
  rx_trace()->recordString(1, 1, 2, "%s", buf);
}

bool caller_is_root(const norq_rmf2v::RMResponse* rsp) { return rsp && rsp->ClientIsRoot(); }

cu_error_t* rx_bad_attr_id() { return rx_error(0x18000, kMsgBadAttrId); }

// Answers each bad id with an error at once and returns the rest in order, duplicates included:
// with limit 5, ids 1, 7, 1 give 1, 1 and one error for 7.
std::vector<int> in_range(norq_rmf2v::RMAttributeValueResponse* rsp, const int* ids, unsigned count, int limit) {
  std::vector<int> ok;
  for (unsigned i = 0; i < count; ++i) {
    if (ids[i] >= 0 && ids[i] < limit) {
      ok.push_back(ids[i]);
      continue;
    }
    ErrorHolder e(rx_bad_attr_id());
    rsp->AttributeValueErrorResponse(ids[i], e.e);
  }
  return ok;
}

norq_rmf2v::RMAttrRules rx_attr_rules(int pers, int dyn) {
  norq_rmf2v::RMAttrRules r;
  r.badId = [](const char*) { return rx_bad_attr_id(); };
  r.persCount = pers;
  r.dynCount = dyn;
  return r;
}

bool read_resource_row(norq_rmf2v::RMRcp* rcp, const RMPersAttrDefs* defs, const int* ids, unsigned n,
                       kz_value_t* out) {
  try {
    return read_row(rcp->getRccp()->getResourceTable(), defs, *rcp->getResourceHandle(), ids, n, out);
  } catch (...) {
    return false;
  }
}

void answer_row_get(norq_rmf2v::RMRcp* rcp, const RMPersAttrDefs* defs, int limit,
                    norq_rmf2v::RMAttributeValueResponse* rsp, const int* ids, unsigned count) {
  std::vector<int> ok = in_range(rsp, ids, count, limit);
  // Each column is read once however often it was asked for. Ids 3, 1, 3 give once = 3, 1, and the
  // third answer reuses slot 0.
  std::vector<int> once;
  for (int id : ok)
    if (std::find(once.begin(), once.end(), id) == once.end()) once.push_back(id);
  std::vector<kz_value_t> vals(once.size());
  cu_error_t* failed = nullptr;
  try {
    if (!read_row(rcp->getRccp()->getResourceTable(), defs, *rcp->getResourceHandle(), once.data(),
                  static_cast<unsigned>(once.size()), vals.data()))
      failed = rx_error(0x10008, kMsgNoHandle);
  } catch (const std::exception& ex) {
    failed = norq_rmf::RMMapExceptionToError(ex);
  }
  if (failed) {
    ErrorHolder e(failed);
    // Only the ids in range get this error; in_range has already answered the others.
    for (int id : ok) rsp->AttributeValueErrorResponse(id, e.e);
    rsp->ResponseComplete();
    return;
  }
  for (int id : ok) {
    // The search needs no bound because every id in ok was put into once.
    std::size_t at = 0;
    while (once[at] != id) ++at;
    rm_attribute_value v{id, defs[id].dataType, vals[at]};
    rsp->AttributeValueResponse(&v, 1);
  }
  // Freed only after the last answer, since duplicates share one value, and by slot so that none
  // is freed twice.
  for (std::size_t i = 0; i < once.size(); ++i) free_read(defs[once[i]].dataType, vals[i]);
  rsp->ResponseComplete();
}

void report_config_changed(norq_rmf2v::RMRcp* rcp, std::atomic<std::uint32_t>& changes, const rm_attribute_id_t* ids,
                           unsigned count, norq_rmf2v::RMAttributeValueResponse* rsp) {
  for (unsigned i = 0; i < count; ++i)
    if (ids[i] == 0 && rcp->testMonitoringFlag(0)) {
      rm_attribute_value v{0, KZ_UINT32, {}};
      // Reading and zeroing in one step keeps a change counted meanwhile for the next report.
      v.rm_value.val_uint32 = changes.exchange(0);
      if (rsp) rsp->AttributeValueResponse(&v, 1);
      else rcp->notifyDynamicResourceAttrsModified(&v, 1);
      // A repeated id 0 would otherwise report the counter again just after its reset.
      return;
    }
}

bool read_row(norq_rmf::RMTable* t, const RMPersAttrDefs* defs, const kz_resource_handle_t& handle, const int* ids,
              unsigned n, kz_value_t* out) {
  if (!t) return false;
  std::vector<const char*> names;
  std::vector<kz_value_t*> ptrs;
  for (unsigned i = 0; i < n; ++i) {
    // Cleared before the read, but a null table returns earlier and leaves out untouched.
    out[i] = kz_value_t{};
    names.push_back(defs[ids[i]].pName);
    ptrs.push_back(&out[i]);
  }
  // Succeeds without checking that the row exists.
  if (n == 0) return true;
  kz_value_t key{};
  key.ptr_rsrc_handle = const_cast<kz_resource_handle_t*>(&handle);
  return t->getFieldsByKey(key, KZ_RSRC_HANDLE_PTR, names.data(), ptrs.data(), n);
}

bool write_row(norq_rmf::RMTable* t, const RMPersAttrDefs* defs, const kz_resource_handle_t& handle,
               const rm_attribute_value* values, unsigned n) {
  if (!t) return false;
  if (n == 0) return true;
  std::vector<const char*> names;
  std::vector<const kz_value_t*> ptrs;
  for (unsigned i = 0; i < n; ++i) {
    names.push_back(defs[values[i].rm_attribute_id].pName);
    ptrs.push_back(&values[i].rm_value);
  }
  kz_value_t key{};
  key.ptr_rsrc_handle = const_cast<kz_resource_handle_t*>(&handle);
  return t->setFieldsByKey(key, KZ_RSRC_HANDLE_PTR, names.data(), ptrs.data(), n);
}

bool write_resource_row(norq_rmf2v::RMRcp* rcp, const RMPersAttrDefs* defs, const rm_attribute_value* values,
                        unsigned n, const char* where, std::vector<cu_error_t*>& errs) {
  try {
    // A false result is thrown so that it takes the same path as an exception from the table.
    if (!write_row(rcp->getRccp()->getResourceTable(), defs, *rcp->getResourceHandle(), values, n))
      throw norq_rmf::RMCommonError(where, __LINE__, __FILE__, RM_CERR_NO_RESOURCE);
  } catch (const std::exception& ex) {
    cu_error_t* e = norq_rmf::RMMapExceptionToError(ex);
    // Fills only the empty slots, so earlier errors stay, and gives each its own copy because e is
    // released below.
    for (cu_error_t*& each : errs)
      if (!each) each = norq_base::cu_copy_error(e);
    cu_rel_error_1(e);
    return false;
  }
  return true;
}

// Scans the whole table; rows that can't be read are skipped, and a null on either side never
// matches. The column must hold strings, as the value is compared and freed as one.
std::vector<kz_resource_handle_t> rows_where(norq_rmf::RMTable* t, const char* column, const char* text) {
  std::vector<kz_resource_handle_t> out;
  if (!t) return out;
  for (const kz_resource_handle_t& h : t->getHandles(nullptr)) {
    kz_value_t v{};
    kz_value_t* p = &v;
    kz_value_t key{};
    key.ptr_rsrc_handle = const_cast<kz_resource_handle_t*>(&h);
    if (!t->getFieldsByKey(key, KZ_RSRC_HANDLE_PTR, &column, &p, 1)) continue;
    if (v.ptr_char && text && std::strcmp(v.ptr_char, text) == 0) out.push_back(h);
    std::free(v.ptr);
  }
  return out;
}

// Names, values and types must stay parallel: two values and one extra make five columns, with the
// handle first and the owner last. The vectors hold pointers, so hv, ov and the caller's values
// must live until addRow returns.
void add_row(norq_rmf::RMTable* t, const RMPersAttrDefs* defs, const kz_resource_handle_t& handle,
             const rm_attribute_value* values, unsigned n, const std::vector<rm_attribute_value>& extra,
             std::uint32_t owner) {
  std::vector<const char*> names = {"ResourceHandle"};
  kz_value_t hv{};
  hv.ptr_rsrc_handle = const_cast<kz_resource_handle_t*>(&handle);
  std::vector<const kz_value_t*> vals = {&hv};
  std::vector<kz_data_type_t> types = {KZ_RSRC_HANDLE_PTR};
  for (unsigned i = 0; i < n; ++i) {
    names.push_back(defs[values[i].rm_attribute_id].pName);
    vals.push_back(&values[i].rm_value);
    types.push_back(values[i].rm_data_type);
  }
  for (const rm_attribute_value& v : extra) {
    names.push_back(defs[v.rm_attribute_id].pName);
    vals.push_back(&v.rm_value);
    types.push_back(v.rm_data_type);
  }
  kz_value_t ov{};
  ov.val_uint32 = owner;
  names.push_back(kOwnerColumn);
  vals.push_back(&ov);
  types.push_back(KZ_UINT32);
  t->addRow(names.data(), vals.data(), types.data(), static_cast<unsigned>(names.size()));
}

void free_read(kz_data_type_t t, kz_value_t v) {
  // Relies on the order of the type constants: those from KZ_CHAR_PTR on are treated as heap
  // pointers, lower ones as plain values.
  if (t >= KZ_CHAR_PTR) std::free(v.ptr);
}

}  // namespace reaction
