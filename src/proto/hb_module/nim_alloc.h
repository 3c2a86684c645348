// Counted blocks of the module protocol.
//
// Every block that NIM_message hands to a handler (address arrays, daemon packets)
// comes from nim_comm_malloc and is counted in memchunks until nim_comm_free. The
// handler receives it wrapped in an owning pointer: keep it by moving it away, or let
// it go and the block is released when the handler returns.
#pragma once

#include <cstddef>
#include <memory>

#include "proto/hb_module/nim_wire.h"

// A counted block of size bytes (never null; a fatal stop when memory is out).
void* nim_comm_malloc(std::size_t size);
// Releases a block from nim_comm_malloc; null is accepted.
void nim_comm_free(void* p);

struct nim_comm_deleter {
  void operator()(void* p) const { nim_comm_free(p); }
};

// A daemon packet's bytes.
using nim_block = std::unique_ptr<char[], nim_comm_deleter>;
// An array of held addresses.
using nim_addr_array = std::unique_ptr<nim_adap_addr_union_t[], nim_comm_deleter>;
