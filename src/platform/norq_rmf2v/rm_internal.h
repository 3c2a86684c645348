// Calls between the framework's own parts (responses, control points,
// connection). Not for managers.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/norq_rmf/rm_defs.h"
#include "platform/norq_rmf2v/rm_request.h"
#include "proto/rm_stream/rm_stream.h"
#include "proto/wire/byte_order.h"

namespace norq_rmf2v {

// Writes a response message on the connection the request came on (dropped
// when that connection has gone).
void rm_send_response(const RMRequestContext& ctx, rmp::Bytes message);
void rm_trace_fault(const char* what, unsigned code);
void rm_trace(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
inline std::vector<std::int32_t> rm_request_ids(const RMRequestContext& ctx) { return ctx.ids; }
inline std::vector<kz_resource_handle_t> rm_request_handles(const RMRequestContext& ctx) { return ctx.handles; }
// A start-monitoring answer's value of a counter or quantity: with a segment
// attached, a slot is placed, the value stored and *offset/*flags set.
void rm_place_monitored_value(const RMRequestContext& ctx, rm_attribute_id_t id, kz_data_type_t type,
                              const kz_value_t& value, std::uint32_t* offset, std::uint16_t* flags);
// Frees the slots of the ids a stop-monitoring command names.
void rm_free_monitored_values(const RMRequestContext& ctx);

class RMRmcp;
// Serves one command group that came on connection `gen` (a request thread).
void rm_dispatch_group(RMRmcp* rmcp, std::uint64_t gen, const rmp::Bytes& msg, ByteOrder order);

}  // namespace norq_rmf2v
