// Building, converting and reading the group-leader error message
// (gsl_error_format.h). The reader checks every offset, length and count
// against the bytes it has: a malformed message yields no error object. No
// state; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/kz_cu/cu_error.h"

namespace dmg {

// True when the first byte is 16 or more (not a segment).
bool isGSLMsgHdr(const void* data, std::size_t size);

// Fills the 32 header bytes at `out` in this host's byte order: sourceEnv,
// version 2, the request code, the length, the sender's node id and number
// (0 and 0 when no domain is current) and at most 7 characters of
// `lcMessage` (none: empty).
void initGSLMsgHdr(unsigned char* out, std::uint16_t reqCode, std::uint32_t length, std::uint64_t nodeId,
                   std::uint32_t nodeNumber, const char* lcMessage);

// The error message for `err` from this node (node id and number as the
// header carries them), naming `initiator`; empty when err is null. Every
// argument the message has room for is written (more than eight move the
// texts further back); texts are cut to keep the message within
// kMaxGSLMsgSize.
std::vector<unsigned char> buildGSLErrorMsg(std::uint32_t initiator, std::uint64_t nodeId, unsigned nodeNumber,
                                            const cu_error_t* err, const char* lcMessage);
// The daemon group's form: the rejecting node is also the initiator.
std::vector<unsigned char> buildGSLErrorMsg(std::uint64_t nodeId, unsigned nodeNumber, const cu_error_t* err);

// Converts the `size` bytes at `msg` in place to this host's byte order when
// the sender's order differs (a second call changes nothing). Only the fields
// that lie inside both the message's length and `size` are touched.
void byteSwapGSLMsg(unsigned char* msg, std::size_t size);

// Converts in place and reads the error: -1 when the bytes are no
// group-leader error message (too short for a header, another request code);
// else 0 with a new error object in *err (the caller releases it), or none
// when the message is malformed.
int convertGSLMsgToError(unsigned char* msg, std::size_t size, cu_error_t** err);

// The same on a received payload that stays untouched: the error (a new
// object the caller releases) and the rejecting node's id; null for anything
// but a well-formed error message.
cu_error_t* convertGSLMsgToError(const unsigned char* data, std::size_t size, std::uint64_t* nodeId);

}  // namespace dmg
