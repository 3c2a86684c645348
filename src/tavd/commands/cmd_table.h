// The client command table cmd_vgf_funcs: one row per command code 0 to 0x3d with
// the exact code word a client must send, the size of the response record's fixed
// part, the functions that validate, release, answer with an error, answer with a
// class-level error and format the command, the access permission it needs, the
// protocol versions that may send it, the code translations of the peer protocol and
// the code under which it travels to peers. Main thread.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/kz_cu/kz_types.h"
#include "tavd/commands/cmd_record.h"

struct log_conn_cb;
struct cmd_trkng_blk;

// What a validator hands back beside its data: the target class (0x1FFF while
// unknown) and the routing flags (0x2000 by node, 0x4000 by peer domain).
struct val_out {
  std::uint16_t class_id = 0x1FFF;
  std::uint32_t routing = 0;
};

using cmd_validator = int (*)(log_conn_cb* s, const cmd_view& c, void** data, std::vector<std::uint8_t>* ced,
                              val_out* out);
using cmd_release = void (*)(void* data);
using cmd_error_filler = void (*)(const cmd_view& c, std::uint8_t* rsp);
using cmd_class_error = std::uint8_t* (*)(cmd_trkng_blk* ctb, int index, int responses, const kz_resource_handle_t* handle,
                                          std::uint32_t error, const std::vector<std::uint8_t>& ced, int last);
using cmd_formatter = void (*)(const cmd_view& c, void* data, cmd_trkng_blk* ctb, int commands);

// One entry of a code translation list: {lowest protocol version, 0, code}; lists run
// highest version first and end with an entry whose version and code are 0.
struct peer_code_entry {
  std::uint8_t version;
  std::uint8_t pad;
  std::uint16_t code;
};

struct cmd_vgf_row {
  std::uint32_t code_word;
  std::uint32_t rsp_size;
  cmd_validator val;
  cmd_release rel;
  cmd_error_filler ge;
  cmd_class_error gce;
  cmd_formatter fmt;
  std::uint32_t acl;                 // permission bits; kAclAction, kAclQdef
  std::uint32_t versions;            // bit n: protocol version 0x10 + n
  const peer_code_entry* rcv_cmd;    // translations of a command arriving from a peer
  const peer_code_entry* rcv_rsp;    // translations of a response coming back from one
  std::uint32_t peer_code;           // the code toward peers; 0: its own
  std::uint32_t min_size;            // the record's fixed fields (a shorter record is refused)
};

inline constexpr std::uint32_t kAclAction = 0x80000003;  // the invoked action's own permissions
inline constexpr std::uint32_t kAclQdef = 0x80000002;    // answered from the definitions, never checked

inline constexpr int kCommandRows = 62;
extern const cmd_vgf_row cmd_vgf_funcs[kCommandRows];

// The code to use for a command or response that arrives from a peer under `code`
// at protocol `version`: the first entry whose version is at most it (an entry code
// of 0, or no entry, keeps the received code).
std::uint32_t translate_peer_code(const peer_code_entry* list, unsigned version, std::uint32_t code);

// The permission a command of a block needs (the ACL check's hook).
std::uint32_t cmd_required_perms(const cmd_trkng_blk* ctb, int slot);

// The fixed part of each command family beyond the common header, for the
// dispatcher's structural check: the record must hold every fixed field and every
// counted array it announces, and its name lists may name no more text than
// the record could honestly hold (cmd_texts.h). False for a record that does not.
bool cmd_record_fits(const cmd_view& c);
