// Responses (message kind 3, manager to daemon): the common part, the error areas
// and each command's response data, with builders for a manager and bounded
// readers for the daemon (layouts in rm_stream.h and below). Any thread.
//
// Response data by command (offsets from the response start; "err" is the u32
// offset of an error area, 0xFFFFFFFF none):
//   0x4002 bind classes   target kind 1, block and command index 0: 40 count, 16-byte
//                         entries from 48 {u32 class id, u32 0, err, u32 0}
//   0x4006/7 enumerate    class: 40 err, 48 count, handles from 52
//   0x400b bind resources 40 count, 40-byte entries from 48 {handle, u64 tag at 20,
//                         u32 the daemon's reference at 28, err at 32, u32 0}
//   0x400c unbind         40 count, 16-byte entries from 48 {u32 index, u32 0, err, u32 0}
//   0x400d/e define, undefine  class: 40 count 1, the handle at 48, err at 72
//   0x400f refresh, 0x4015-7 online/offline/reset, 0x4024 stop match set: 40 err
//   0x4001 validate       class: 40 count, 32-byte entries from 48 {handle, u32 0, err at 24, u32 0}
//   0x4011 invoke action  40 err (whole response), 48 count, 32-byte entries from 72
//                         {u32 word, u32 word, u32 offset of the result (structured
//                         data, a value buffer: its nested anchors count from its own
//                         start) or 0xFFFFFFFF for a failed entry, u32 its length, err,
//                         12 bytes 0}
//   0x4013 get values     40 value-area offset, 44 its length, 48 count, 24-byte entries
//                         from 56 {u32 id, u32 type, u32 word 1, u32 word 2, err, u32 0}
//   0x4014 set values     40 count, 16-byte entries from 48 {u32 id, u32 0, err, u32 0}
//   0x401e enable notify  as 0x4013
//   0x401f disable notify as 0x4014
//   0x4020 start monitor  40 value-area offset, 44 its length, 48 count, 32-byte entries
//                         from 56 {u32 shared-memory offset of the value, u16 flags
//                         (bit 0 the first value follows later by notification, bit 1
//                         the value is kept in shared memory at that offset), u16 0,
//                         16-byte value entry {id, type, word 1, word 2}, err at 24, u32 0}
//   0x4021 stop monitor   as 0x4014
//   0x4023 start match set class: 40 err, 48 count, handles from 52
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/kz_cu/kz_types.h"
#include "proto/rm_stream/notifications.h"
#include "proto/rm_stream/rm_view.h"
#include "proto/rm_stream/values.h"

namespace rmp {

inline constexpr std::size_t kResponseHeaderSize = 40;
inline constexpr std::uint16_t kRspLast = 0x1;
inline constexpr std::uint16_t kRspRedirected = 0x2;

struct ResponseHeader {
  std::uint16_t code = 0;
  std::uint16_t flags = 0;
  std::uint32_t block_index = 0, block_seq = 0, command_index = 0;
  std::uint32_t target_kind = 0;
  std::uint64_t target = 0;   // class id (kind 2) or tag (kind 3)
  std::uint64_t node_id = 0;  // with kRspRedirected
  std::uint16_t class_id() const {
    return target_kind == kTargetClass ? static_cast<std::uint16_t>(target) : tag_class(target);
  }
};
ResponseHeader read_response_header(const View& r);

// One argument of an error area.
struct ErrorArgOut {
  std::uint32_t kind = 0;  // 0 int32, 2 int64, 5 text; others a 64-bit word
  std::uint64_t value = 0;
  std::string text;
};
struct ErrorArea {
  std::uint32_t code = 0;
  std::string ffdc_id, catalog, dflt;
  std::uint32_t set = 0, number = 0;
  std::vector<ErrorArgOut> args;
};
inline constexpr std::size_t kMaxErrorArgs = 64;
// The error area at `off` of a response (kNone: none, *present false). False when
// the area, its count or a text does not fit in the response.
bool read_error_area(const View& r, std::uint32_t off, ErrorArea* out, bool* present);
// Only the code of the error area at `off` (0 for none); false when it does not fit.
bool read_error_code(const View& r, std::uint32_t off, std::uint32_t* code);

// A response under construction: the common part and the fixed data, then areas
// appended behind (error areas, value areas, results).
class ResponseWriter {
 public:
  ResponseWriter(const ResponseHeader& h, std::size_t fixed, ByteOrder order = kHostOrder);
  Writer& w() { return w_; }
  // Appends an error area; returns its offset.
  std::uint32_t add_error(const ErrorArea& e);
  // Appends bytes at a multiple of 8; returns their offset.
  std::uint32_t add_bytes(const Bytes& b);
  Bytes finish() { return w_.finish_message(kResponse); }

 private:
  Writer w_;
};

// ---- readers of the response data (entry lists bounded by the response)
struct ClassEntry {  // 0x4002
  std::uint16_t class_id = 0;
  std::uint32_t err = kNone;
};
bool read_bind_rccp_rsp(const View& r, std::vector<ClassEntry>* out);

struct BindRcpRspEntry {  // 0x400b
  kz_resource_handle_t handle{};
  std::uint64_t tag = 0;
  std::uint32_t ref = 0;
  std::uint32_t err = kNone;
};
bool read_bind_rcp_rsp(const View& r, std::vector<BindRcpRspEntry>* out);

struct IndexEntry {  // 0x400c, 0x4014, 0x401f, 0x4021: {u32 id or index, err}
  std::uint32_t id = 0;
  std::uint32_t err = kNone;
};
bool read_index_entries(const View& r, std::vector<IndexEntry>* out);

// 0x4006/7 and 0x4023: the error offset and the handles.
bool read_handles_rsp(const View& r, std::uint32_t* err, std::vector<kz_resource_handle_t>* handles);

struct ValueRspEntry {  // 0x4013, 0x401e
  std::int32_t id = 0;
  std::uint32_t type = 0;
  std::uint32_t w1 = 0, w2 = 0;
  std::uint32_t err = kNone;
  Slot slot() const { return slot_of_words(w1, w2); }
};
bool read_value_rsp(const View& r, std::vector<ValueRspEntry>* out, View* area);

struct MonitorRspEntry {  // 0x4020
  std::uint32_t shm_offset = 0;
  std::uint16_t flags = 0;
  std::int32_t id = 0;
  std::uint32_t type = 0;
  std::uint32_t w1 = 0, w2 = 0;
  std::uint32_t err = kNone;
  Slot slot() const { return slot_of_words(w1, w2); }
};
inline constexpr std::uint16_t kMonValueLater = 0x1;
inline constexpr std::uint16_t kMonInShm = 0x2;
bool read_start_monitor_rsp(const View& r, std::vector<MonitorRspEntry>* out, View* area);

struct ValidateRspEntry {  // 0x4001
  kz_resource_handle_t handle{};
  std::uint32_t err = kNone;
};
bool read_validate_rsp(const View& r, std::vector<ValidateRspEntry>* out);

// 0x400d / 0x400e: the handle and the error offset (count must be 1).
bool read_define_rsp(const View& r, kz_resource_handle_t* handle, std::uint32_t* err);

struct ActionRspEntry {  // 0x4011
  std::uint32_t w0 = 0, w1 = 0;
  bool has_result = false;
  View result;  // a value buffer of structured data
  std::uint32_t err = kNone;
};
bool read_action_rsp(const View& r, std::uint32_t* err, std::vector<ActionRspEntry>* out);

// ---- builders (a manager's side)
// `errors[i]` with code 0 means no error for that entry.
Bytes make_bind_rccp_rsp(const ResponseHeader& h, const std::vector<std::uint16_t>& classes,
                         const std::vector<ErrorArea>& errors, ByteOrder order = kHostOrder);
struct BindRcpOut {
  kz_resource_handle_t handle{};
  std::uint64_t tag = 0;
  std::uint32_t ref = 0;
  ErrorArea error;
};
Bytes make_bind_rcp_rsp(const ResponseHeader& h, const std::vector<BindRcpOut>& entries, ByteOrder order = kHostOrder);
struct IndexOut {
  std::uint32_t id = 0;
  ErrorArea error;
};
Bytes make_index_rsp(const ResponseHeader& h, const std::vector<IndexOut>& entries, ByteOrder order = kHostOrder);
Bytes make_handles_rsp(const ResponseHeader& h, const ErrorArea* error, const std::vector<kz_resource_handle_t>& handles,
                       ByteOrder order = kHostOrder);
struct ValueRspOut {
  std::int32_t id = 0;
  std::uint32_t type = 0;
  kz_value_t value{};
  ErrorArea error;
};
Bytes make_value_rsp(const ResponseHeader& h, const std::vector<ValueRspOut>& entries, ByteOrder order = kHostOrder);
struct MonitorRspOut {
  std::uint32_t shm_offset = 0;
  std::uint16_t flags = 0;
  std::int32_t id = 0;
  std::uint32_t type = 1;
  kz_value_t value{};
  ErrorArea error;
};
Bytes make_start_monitor_rsp(const ResponseHeader& h, const std::vector<MonitorRspOut>& entries,
                             ByteOrder order = kHostOrder);
struct ValidateOut {
  kz_resource_handle_t handle{};
  ErrorArea error;
};
Bytes make_validate_rsp(const ResponseHeader& h, const std::vector<ValidateOut>& entries, ByteOrder order = kHostOrder);
Bytes make_define_rsp(const ResponseHeader& h, const kz_resource_handle_t& handle, const ErrorArea* error,
                      ByteOrder order = kHostOrder);
// A response whose only data is the error offset at 40 (refresh, online, offline,
// reset, stop match set).
Bytes make_simple_rsp(const ResponseHeader& h, const ErrorArea* error, ByteOrder order = kHostOrder);
struct ActionOut {
  std::uint32_t w0 = 0, w1 = 0;
  bool has_result = false;
  kz_value_t result{};  // structured data
  ErrorArea error;
};
Bytes make_action_rsp(const ResponseHeader& h, const ErrorArea* error, const std::vector<ActionOut>& entries,
                      ByteOrder order = kHostOrder);

}  // namespace rmp
