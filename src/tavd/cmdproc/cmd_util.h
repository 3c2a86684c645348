// Helpers the command-processing files share (not for other layers). Main thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/kz_cu/kz_types.h"
#include "tavd/rsrc/rsrc.h"

// The client code word of a block's command `slot` (its table row's).
std::uint32_t slot_code_word(const cmd_trkng_blk* ctb, int slot);
// The code of the manager command in a kind 4 block's first command buffer (0 none).
std::uint16_t rm_command_code(const cmd_trkng_blk* ctb);
// A record answering command `slot`, through the slot command's class-level error
// builder (or a plain record of the row's size); final sets the last-record bit.
// Null when the block has no session.
std::uint8_t* answer_slot(cmd_trkng_blk* ctb, int slot, const kz_resource_handle_t* handle, std::uint32_t error,
                          const std::vector<std::uint8_t>& ced, bool final);
void set_final_flag(std::uint8_t* rec);
// Counts one answer of command `slot` down (slot and block); whether it was the
// slot's last (no enumeration outstanding).
bool count_answer(cmd_trkng_blk* ctb, int slot);
// This node's name in the block's session's scope (Unknown_Node_Name without one).
std::string block_node_name(const cmd_trkng_blk* ctb);
// Whether the block's session is a domain scope (node-naming messages).
bool domain_scope(const cmd_trkng_blk* ctb);
// The handles of a validate-handles command buffer of a block (its first buffer).
std::vector<kz_resource_handle_t> validate_cmd_handles(const cmd_trkng_blk* ctb);
// The parent block of an internal block (none when it is gone).
cmd_trkng_blk* parent_of(const cmd_trkng_blk* ctb);
// Answers each handle to the parent of a validation block with an error; the last
// one final when the parent expects nothing more.
void answer_validate_parent(cmd_trkng_blk* ctb, const std::vector<kz_resource_handle_t>& handles, std::uint32_t error,
                            const std::vector<std::uint8_t>& ced);
// The last buffer of a block's transmit block as a text (empty when none).
std::string last_buffer_text(const cmd_trkng_blk* ctb, std::uint32_t index);
// The routing's one answer per slot becomes one per resource the slot applies to
// (once per block).
void set_resource_counts(cmd_trkng_blk* ctb, rhcl* list);
// Whether a client's command for a resource of `cls` may follow the manager to
// another node of the peer domain that serves it: a globalized class, in the
// peer domain's scope or in local scope (a management-domain command goes by
// its managed domain's preferred node instead).
bool follows_manager(const cmd_trkng_blk* ctb, const rsrc_class_ctrl* cls);
// Adds enumerated or named handles to a block's local list (once each); for
// queries and manager commands every slot expects one more answer per handle.
// The number added.
int cmdu_assign_rsrc_hndls(cmd_trkng_blk* ctb, const std::vector<kz_resource_handle_t>& handles);
void batch_entry_unsent(cmd_trkng_blk* ctb, std::size_t i);
// The slot word of a batch block (kind 5): 1 monitor starts, 0 monitor stops,
// or the enables or disables of one request's persistent-attribute caching.
inline constexpr std::uint32_t kBatchEnablePattr = 2, kBatchDisablePattr = 3;
