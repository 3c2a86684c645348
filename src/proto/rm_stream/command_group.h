// Command groups (message kind 2, daemon to manager) and the commands they carry:
// the header with its offset table, the shared data, the target list, and each
// command body, as the daemon writes them and a manager reads them (layouts in
// rm_stream.h). Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/kz_cu/kz_types.h"
#include "proto/rm_stream/notifications.h"
#include "proto/rm_stream/rm_view.h"
#include "proto/rm_stream/values.h"

namespace rmp {

inline constexpr std::size_t kGroupHeaderSize = 56;
inline constexpr std::size_t kGroupCommandEntry = 8;
inline constexpr std::size_t kTargetSize = 16;
inline constexpr std::size_t kCommandHeaderSize = 8;

// Words of the header (byte offsets). Word 2 carries the block's sequence
// number where the layout leaves it 0: managers echo it at offset 12 of their
// answers, and an answer for a block whose index has been reused since is then
// dropped instead of being applied to another command (an answer with 0 there,
// from a manager that does not echo it, is taken by the index alone).
enum : std::size_t {
  kGhBlockIndex = 4, kGhBlockSeq = 8, kGhTargetCount = 16, kGhCommandCount = 20, kGhSharedLen = 28,
  kGhIdentityOff = 32, kGhSharedOff = 40, kGhTargetsOff = 48, kGhCommands = 56,
};

struct Target {
  std::uint16_t kind = 0;
  std::uint16_t slot = 0;     // the response slot: commands from this index on apply
  std::uint64_t value = 0;    // class id (kind 2) or tag (kind 3)
};
void put_target(std::uint8_t* p, const Target& t, ByteOrder order);
Target read_target(const View& v, std::uint64_t at);

// A whole group (the daemon's own groups, and tests): the header, the shared data,
// the client identity record when one is given (client_identity.h; at the next
// multiple of 8), the commands (each a finished command), then the target list.
Bytes make_command_group(std::uint32_t block_index, std::uint32_t block_seq, const Bytes& shared,
                         const std::vector<Target>& targets, const std::vector<Bytes>& commands,
                         ByteOrder order = kHostOrder, const Bytes& identity = {});
// The header of a group whose commands and target list follow at the given
// offsets (the daemon's builder of client groups lays them out itself).
void fill_group_header(std::uint8_t* hdr, std::uint32_t total_length, std::uint32_t block_index,
                       std::uint32_t block_seq, std::uint32_t shared_len, std::uint32_t target_count,
                       std::uint32_t targets_off, const std::vector<std::uint32_t>& command_offsets,
                       ByteOrder order = kHostOrder, std::uint32_t identity_off = kNone);

// A group as a manager reads it: false when the header, the offset table, a
// command's bounds or the target list do not fit in the message.
struct CommandGroup {
  std::uint32_t block_index = 0, block_seq = 0;
  View shared;
  std::vector<Target> targets;
  std::vector<View> commands;  // each bounded by its own length word
};
bool read_command_group(const View& msg, CommandGroup* out);
inline std::uint16_t command_code(const View& cmd) { return cmd.u16(4); }

// ---- command bodies. Each make_* gives a finished command (length word set,
// padded to 8); each read_* checks what it reads.
Writer command_writer(std::uint16_t code, std::size_t fixed, ByteOrder order = kHostOrder);
Bytes finish_command(Writer& w);

// 0x4002 bind classes: u32 count k at 8, u16 reserved, k u16 class ids from 14.
Bytes make_bind_rccp(const std::vector<std::uint16_t>& classes, ByteOrder order = kHostOrder);
// A group of one command for one target, as the daemon makes its own: the
// locale record right behind the 64-byte header, then the 16-byte target, then
// the command, each at the offset the header gives (not padded: a manager may
// read them at those fixed places).
Bytes make_single_command_group(std::uint32_t block_index, std::uint32_t block_seq, const Bytes& locale,
                                const Target& target, const Bytes& command, ByteOrder order = kHostOrder);
// The daemon's own command group binding the class control points: the manager
// as its one target, laid out as make_single_command_group does.
Bytes make_bind_rccp_group(const Bytes& locale, const std::vector<std::uint16_t>& classes,
                           ByteOrder order = kHostOrder);
bool read_bind_rccp(const View& cmd, std::vector<std::uint16_t>* classes);

// 0x400b bind resources: u32 n at 8, n entries {20-byte handle, u32 the daemon's reference} from 12.
struct BindRcpEntry {
  kz_resource_handle_t handle{};
  std::uint32_t ref = 0;
};
Bytes make_bind_rcp(const std::vector<BindRcpEntry>& entries, ByteOrder order = kHostOrder);
bool read_bind_rcp(const View& cmd, std::vector<BindRcpEntry>* entries);

// 0x400c unbind resources: u32 n at 8, n u32 resource indexes (tag bits 0-23) from 12.
Bytes make_unbind_rcp(const std::vector<std::uint32_t>& indexes, ByteOrder order = kHostOrder);
bool read_unbind_rcp(const View& cmd, std::vector<std::uint32_t>* indexes);

// 0x4006 enumerate (no body); 0x4007 enumerate selected: the select string from 8.
Bytes make_enumerate(const char* select, ByteOrder order = kHostOrder);
// The select string of 0x4007 (empty for 0x4006); false when it has no terminator.
bool read_enumerate(const View& cmd, std::string* select);

// 0x4001 validate handles: u32 n at 8, handles from 12.
Bytes make_validate_handles(const std::vector<kz_resource_handle_t>& handles, ByteOrder order = kHostOrder);
bool read_validate_handles(const View& cmd, std::vector<kz_resource_handle_t>* handles);

// Attribute value entries {u32 id, u32 type, 8-byte slot} of define (from 40) and
// set (from 24), with the command's data area (u32 offset at 8, u32 length at 12).
struct ValueEntry {
  std::int32_t id = 0;
  std::uint32_t type = 0;
  Slot slot;
};
// The data area of a command that has one (offset kNone: none).
bool command_data_area(const View& cmd, View* area);
bool read_value_entries(const View& cmd, std::size_t count_off, std::size_t entries_off, std::vector<ValueEntry>* out);
// The 8-byte argument value (structured data, type at 16/24) at `slot_off`.
struct ArgValue {
  std::uint32_t type = 1;
  Slot slot;
};

// 0x400d define: 8 data off, 12 data len, 16 type of the define argument (11), 24
// its slot, 32 n, n value entries from 40, the data area after them.
struct DefineCmd {
  ArgValue arg;
  std::vector<ValueEntry> values;
  View area;
};
bool read_define(const View& cmd, DefineCmd* out);
struct ValueOut {
  std::int32_t id = 0;
  std::uint32_t type = 0;
  kz_value_t value{};
};
Bytes make_define(const std::vector<ValueOut>& values, const kz_value_t* arg, ByteOrder order = kHostOrder);

// 0x400e undefine: 8 data off, 12 len, 16 type 11, 24 argument slot, 32 count 1,
// 36 the handle, data from 56.
struct UndefineCmd {
  ArgValue arg;
  kz_resource_handle_t handle{};
  View area;
};
bool read_undefine(const View& cmd, UndefineCmd* out);
Bytes make_undefine(const kz_resource_handle_t& handle, ByteOrder order = kHostOrder);

// 0x4014 set: 8 data off, 12 len, 16 n, n value entries from 24, data after.
struct SetCmd {
  std::vector<ValueEntry> values;
  View area;
};
bool read_set(const View& cmd, SetCmd* out);
Bytes make_set(const std::vector<ValueOut>& values, ByteOrder order = kHostOrder);

// 0x4013 get: u32 n at 8, ids ascending from 12.
Bytes make_get_attrs(const std::vector<std::int32_t>& ids, ByteOrder order = kHostOrder);
bool read_id_list(const View& cmd, std::vector<std::int32_t>* ids);  // 0x4013, 0x401e, 0x401f

// 0x4011 invoke action: 8 data off, 12 len, 16 action id, 24 input type (11), 32
// input slot, data from 40.
struct ActionCmd {
  std::int32_t action_id = 0;
  ArgValue input;
  View area;
};
bool read_action(const View& cmd, ActionCmd* out);
Bytes make_action(std::int32_t action_id, const kz_value_t* input, ByteOrder order = kHostOrder);

// 0x4015 online: 8, 12 data, 16 type, 24 argument slot, 32 node count, u64 node ids
// from 40 (room for at least one), data after. 0x4016 offline: 8, 12, 16 options,
// 24 type, 32 argument slot, data from 40. 0x4017 reset: 8, 12, 16 type, 24 slot,
// data from 32.
struct StateCmd {
  ArgValue arg;
  std::uint32_t options = 0;            // offline
  std::vector<std::uint64_t> node_ids;  // online
  View area;
};
bool read_state_command(const View& cmd, StateCmd* out);

// 0x401e / 0x401f enable and disable persistent notification: u32 n at 8, ids.
Bytes make_pattr_notify(bool enable, const std::vector<std::int32_t>& ids, ByteOrder order = kHostOrder);

// 0x4020 start monitoring: u16 1 at 8, u16 0, u32 n at 12, n {u32 attribute id, u32
// the variable class's reporting interval in seconds} from 16. 0x4021 stop: u16 1,
// u16 0, u32 n, n u32 attribute ids.
struct MonitorItem {
  std::int32_t id = 0;
  std::uint32_t interval = 0;
};
Bytes make_start_monitor(const std::vector<MonitorItem>& items, ByteOrder order = kHostOrder);
Bytes make_stop_monitor(const std::vector<std::int32_t>& ids, ByteOrder order = kHostOrder);
bool read_start_monitor(const View& cmd, std::vector<MonitorItem>* items);
bool read_stop_monitor(const View& cmd, std::vector<std::int32_t>* ids);

// 0x4023 start match-set monitoring: u64 match-set id at 8 (the record's id in
// the low half, its sequence in the high half), u32 mode (2, or 3 to list the
// whole set again) at 16, the select string from 20. 0x4024 stop: the u64 id.
struct MatchCmd {
  std::uint32_t id = 0, seq = 0, mode = 0;
  std::string select;
};
Bytes make_start_monitor_match(const MatchCmd& m, ByteOrder order = kHostOrder);
Bytes make_stop_monitor_match(std::uint32_t id, std::uint32_t seq, ByteOrder order = kHostOrder);
bool read_monitor_match(const View& cmd, MatchCmd* out);

}  // namespace rmp
