// Building and reading the reject vote's error message (gsl_error_format.h).
// The reader checks every offset, length and count against the bytes it has:
// a malformed message yields no error object. No state; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/kz_cu/cu_error.h"

namespace dmg {

// True when the first byte is 16 or more (not a segment).
bool isGSLMsgHdr(const void* data, std::size_t size);

// The message for `err` from this node; empty when err is null.
std::vector<unsigned char> buildGSLErrorMsg(std::uint64_t nodeId, unsigned nodeNumber, const cu_error_t* err);

// The error a message carries (a new object the caller releases), and the
// rejecting node's id; null for a malformed message.
cu_error_t* convertGSLMsgToError(const unsigned char* data, std::size_t size, std::uint64_t* nodeId);

}  // namespace dmg
