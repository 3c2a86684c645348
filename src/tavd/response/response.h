// The machinery with which every part of the daemon answers a client: the
// session's open response group (a transmit block: slot 0 the signature
// blocks, slot 1 the group header, then one response record per slot), its
// completion (header, byte order, signature) and its queueing for sending,
// and the error detail records built from the daemon's catalog in the
// client's language. Main thread.
//
// The command dispatcher builds on these for the answers to commands; the
// session set-up uses them for its own answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct log_conn_cb;

// A fresh record buffer of `size` bytes in the session's open response group
// (opened when none is, reserving slot_count + 2 slots; a group whose records
// have another byte order is completed first). Puts the session on the
// response queue. The buffer stays the group's. When the records would take
// the session past its share of the daemon (tavd/limits), the session is
// marked to close, the send step drops it, and the buffer is a scratch one
// that nothing sends, valid until the next call for the session.
std::uint8_t* mcp_get_next_rsp_buf(log_conn_cb* s, std::uint32_t size, std::uint32_t slot_count, std::uint8_t arch);
// Closes the session's open group: builds the header, converts it when the
// records are not in the daemon's order, signs the group when signing is in
// force, and appends it to the session's send list. A session marked to
// close discards the group instead.
void mcp_complete_response(log_conn_cb* s);
// Completes the open group of every session on the response queue and the
// delayed-response queue.
void mcp_complete_response_queue();
// The session's connection is dropped at the send step, with what was queued
// for it (a connection past one of its shares).
void mcp_drop_after_rsp(log_conn_cb* s);

// A tavccp_ced for message `number` of the daemon's catalog in `locale`.
// `letters` names the arguments in order: "i" int32, "L" int64, "s" text (at
// most 8; anything else is an assertion).
std::vector<std::uint8_t> mcp_make_ced(const char* locale, int number, const char* letters, ...);

// The common part of a response record the daemon makes (56 bytes at rec),
// with the error detail `ced` (may be empty) copied at `base_size` and the
// first-failure id `ffdc` (empty: none) after it; returns the record length
// (base size plus the detail and the id, each rounded to 8). The caller fills
// the command-specific words. version: the session's protocol version.
std::uint32_t mcp_rsp_common_size(std::uint32_t base_size, const std::vector<std::uint8_t>& ced,
                                  const std::string& ffdc = {});
void mcp_fill_rsp_common(std::uint8_t* rec, std::uint32_t length, std::uint32_t code, std::uint32_t id,
                         unsigned version, std::uint32_t error, std::uint32_t base_size,
                         const std::vector<std::uint8_t>& ced, const std::string& ffdc = {});
// The longest first-failure id a record carries (a manager's is cut there).
inline constexpr std::size_t kMaxFfdcId = 64;
