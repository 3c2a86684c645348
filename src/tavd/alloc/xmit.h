// Transmit control blocks: one outgoing message or group as a list of
// buffers, written with gathering writes without being copied together.
#pragma once

#include <cstdint>
#include <initializer_list>

inline constexpr std::uint32_t kEyeXcb = 0x58434230;  // 'XCB0'

// Kinds of a transmit block.
enum : std::uint8_t {
  XCB_RM_COMMAND = 0,     // command to a resource manager for a tracking block
  XCB_MULTI_COMMAND = 1,  // multi-command message
  XCB_CLIENT_RSP = 5,     // response group to a socket client
  XCB_PEER_RSP = 9,       // response group to a peer's logical connection
};
// Flag bits.
enum : std::uint8_t { XCB_TRACED = 0x1, XCB_REUSABLE = 0x2, XCB_FIXED = 0x4 /* its slot count does not grow */ };

struct xcb_slot {
  std::uint32_t size;    // bytes allocated (0: no buffer of its own)
  std::uint8_t* addr;
  std::uint32_t length;  // bytes to send
};

struct xmit_cb {
  std::uint32_t eye;
  xmit_cb* next;
  void* owner;
  std::uint32_t total;  // bytes to send
  std::uint32_t sent;
  std::uint8_t kind;
  std::uint8_t flags;
  std::uint32_t used;   // slots in use
  std::uint32_t first;  // first slot to send
  std::uint32_t capacity;
  xcb_slot* slots;
};

struct xcb_list {
  xmit_cb* head = nullptr;
  xmit_cb* tail = nullptr;
};

// A block of `slots` slots (at least 1). `sizes` gives the buffer of each
// slot in turn (0 and 1: no buffer; 0xFFFFFFFF: every remaining slot the
// previous size, 512 when that was below 2); slots past the list get none.
// Appended to `list` when one is given.
xmit_cb* alloc_xcb(xcb_list* list, int slots, std::initializer_list<std::uint32_t> sizes);
// Grows the slot capacity by more + 4, zeroing the new slots.
void realloc_xcb(xmit_cb* xcb, std::uint32_t more);
// Frees the slot buffers and the block (counted by kind).
void free_xcb(xmit_cb* xcb);
// Frees every block of a list.
void free_xcb_list(xcb_list* list);
void xcb_list_append(xcb_list* list, xmit_cb* xcb);
