// Pieces the event response classes share over the framework: owned error
// objects, the manager's trace component, the caller check of commands, and
// answering a request's out-of-range ids with the manager's error.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/kz_cu/cu_error.h"
#include "platform/norq_base/c_trace_manager.h"
#include "platform/norq_rmf/rm_table.h"
#include "platform/norq_rmf2v/rm_rcp.h"
#include "platform/norq_rmf2v/rm_attr_notify.h"
#include "platform/norq_rmf2v/rm_responses.h"

namespace reaction {

struct ErrorHolder {
  cu_error_t* e;
  explicit ErrorHolder(cu_error_t* err = nullptr) : e(err) {}
  ~ErrorHolder() { cu_rel_error_1(e); }
  ErrorHolder(const ErrorHolder&) = delete;
  ErrorHolder& operator=(const ErrorHolder&) = delete;
};

norq_base::CTraceComponent*& rx_trace();
void rx_trace_error(const char* function, const cu_error_t* err);
void rx_trace_info(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Whether the caller of a request is the super-user (response commands run as
// root): uid 0 as the kernel gave it to the monitoring daemon. A request
// without a client identity is not.
bool caller_is_root(const norq_rmf2v::RMResponse* rsp);

// Message 1 (0x18000): an id that names no attribute (the caller releases it).
cu_error_t* rx_bad_attr_id();
// The ids of a get that are in range [0, limit); the others are answered
// with rx_bad_attr_id on `rsp`.
std::vector<int> in_range(norq_rmf2v::RMAttributeValueResponse* rsp, const int* ids, unsigned count, int limit);
// The notification and monitoring rules of the event response classes: ids
// 0..pers-1 and 0..dyn-1, others refused with rx_bad_attr_id.
norq_rmf2v::RMAttrRules rx_attr_rules(int pers, int dyn);

// A resource's ConfigChanged (dynamic attribute 0: the changes since it was
// last reported), when asked among `ids` and monitored: its value goes into
// the response, or out as the resource's change notification, and the count
// starts again.
void report_config_changed(norq_rmf2v::RMRcp* rcp, std::atomic<std::uint32_t>& changes, const rm_attribute_id_t* ids,
                           unsigned count, norq_rmf2v::RMAttributeValueResponse* rsp);

// Reads attributes of the row keyed by `handle` (values freed with free_read);
// false when there is no such row. Throws on a registry failure.
bool read_row(norq_rmf::RMTable* t, const RMPersAttrDefs* defs, const kz_resource_handle_t& handle, const int* ids,
              unsigned n, kz_value_t* out);
// The same for the row of resource `rcp` in its class's table; false also when
// the read fails.
bool read_resource_row(norq_rmf2v::RMRcp* rcp, const RMPersAttrDefs* defs, const int* ids, unsigned n,
                       kz_value_t* out);
// A get of attributes of that row: ids out of range answered as in_range
// does; the others in the order asked (a repeated id again) with their value,
// or each with the no-such-handle error (0x10008) when there is no row, or
// with the registry's mapped error when it fails. Then ResponseComplete.
void answer_row_get(norq_rmf2v::RMRcp* rcp, const RMPersAttrDefs* defs, int limit,
                    norq_rmf2v::RMAttributeValueResponse* rsp, const int* ids, unsigned count);
// Writes attributes of that row; false when there is no such row.
bool write_row(norq_rmf::RMTable* t, const RMPersAttrDefs* defs, const kz_resource_handle_t& handle,
               const rm_attribute_value* values, unsigned n);
// Writes attributes of the row of resource `rcp`. When the row cannot be
// written (none: raised as `where`), each of `errs` still null gets a copy of
// the error, and false.
bool write_resource_row(norq_rmf2v::RMRcp* rcp, const RMPersAttrDefs* defs, const rm_attribute_value* values,
                        unsigned n, const char* where, std::vector<cu_error_t*>& errs);
// The handles of the rows whose text column `column` equals `text`.
std::vector<kz_resource_handle_t> rows_where(norq_rmf::RMTable* t, const char* column, const char* text);
// Adds a row of ResourceHandle, the given values, extra values and the
// owner (rx_owner.h).
void add_row(norq_rmf::RMTable* t, const RMPersAttrDefs* defs, const kz_resource_handle_t& handle,
             const rm_attribute_value* values, unsigned n, const std::vector<rm_attribute_value>& extra,
             std::uint32_t owner);

// A value read from a table (one block, freed with free()).
void free_read(kz_data_type_t t, kz_value_t v);
// A copy of a text value ("" for none).
inline std::string text_of(const kz_value_t& v) { return v.ptr_char ? v.ptr_char : ""; }

}  // namespace reaction
