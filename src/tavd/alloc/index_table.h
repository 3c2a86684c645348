// Index tables: control blocks that other threads, nodes or resource
// managers refer to are named by a 16-bit index in a per-kind table together
// with a daemon-wide 32-bit sequence number, never by pointer. Main thread.
//
// A table is made on first use with 32 slots, grows by 32, and is freed when
// its last slot is released; at most 65535 slots are in use (assertion).
// Free slots are found by a rotating search, so a released index is reused
// only after the others.
#pragma once

#include <cstdint>

struct idxctrl {
  std::uint32_t size;     // bytes of the table
  std::uint32_t highest;  // highest index (slot count - 1)
  std::uint32_t next;     // where the next search starts
  std::uint32_t used;     // slots in use
  void** slots;
};

extern idxctrl* idxctrl_log_conn_cb;
extern idxctrl* idxctrl_cmd_trkng_blk;
extern idxctrl* idxctrl_send_msg_blk;

std::uint16_t save_ptr_get_index(idxctrl** table, void* pointer);
// Frees the slot; an index beyond the table is ignored.
void remove_ptr_for_index(idxctrl** table, std::uint16_t index);
// The pointer in a slot, or null (free slot, index beyond the table, no table).
void* get_ptr_for_index(const idxctrl* table, std::uint16_t index);

// The next daemon-wide unique sequence number: from 1, 0xFFFFFFFF is followed by 1.
std::uint32_t next_unique_seq();
