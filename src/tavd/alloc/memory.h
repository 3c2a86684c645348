// Allocation that ends the daemon when memory runs out (an assertion naming
// the size), and the variants that let the caller decide. Thread-safe (they
// only call the C library); the security thread uses them too.
#pragma once

#include <cstddef>

void* tavd_malloc(std::size_t size);
void* tavd_malloc_no_err_chk(std::size_t size);
void* tavd_malloc_clear(std::size_t size);
void* tavd_realloc(void* block, std::size_t size);
void* tavd_realloc_no_err_chk(void* block, std::size_t size);
// Grows block from old_size to new_size bytes, zeroing the new part.
void* tavd_realloc_clear(void* block, std::size_t new_size, std::size_t old_size);
void tavd_free(void* block);

// Comparison functions for qsort and bsearch.
int tavd_cmp_uint16(const void* a, const void* b);
int tavd_cmp_attr_id(const void* a, const void* b);  // signed 32-bit ids
#define tavd_cmp_action_id tavd_cmp_attr_id
#define tavd_cmp_error_id tavd_cmp_attr_id
