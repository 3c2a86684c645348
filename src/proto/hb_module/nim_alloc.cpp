/*
 * Passes the module protocol's block allocation to the counted allocator.
 */
#include "proto/hb_module/nim_alloc.h"

#include "hb_common/util/counted_alloc.h"

void* nim_comm_malloc(std::size_t size) { return counted_block_alloc(size); }
void nim_comm_free(void* p) { counted_block_free(p); }
