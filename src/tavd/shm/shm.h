// The resource managers' shared-memory segments (layout in
// proto/rm_stream/shm_layout.h): the daemon makes one per manager that serves
// counters or quantities, stamps its header page, records its id and size in a key
// file "<lck>/RM<name>SHM" so that a restarted daemon finds it again, checks the
// header page at start-up and every 120 seconds, and reads the values the manager
// keeps in it. Main thread.
//
// A segment stays attached read-only, at an address the kernel chooses, for as long
// as the daemon keeps its record, so that reading a value is one load.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct rsrc_mgr_ctrl;

inline constexpr std::uint32_t kEyeSeg = 0x53454730;  // 'SEG0'
inline constexpr std::uint16_t SEG_F_UNUSABLE = 0x1;   // damaged or gone: neither checked nor read

struct seg_ctrl {
  seg_ctrl* next = nullptr;
  seg_ctrl* prev = nullptr;
  std::uint32_t eye = kEyeSeg;
  int id = -1;
  rsrc_mgr_ctrl* rm = nullptr;
  std::uint16_t flags = 0;
  const std::uint8_t* base = nullptr;  // attached read-only
  std::size_t size = 0;
};

// The circular list of live segments (its first record, or none).
extern seg_ctrl* seg_ctrl_list;

// The manager's segment (none) and its segment size in bytes (0 until set).
seg_ctrl* shm_seg_of(const rsrc_mgr_ctrl* rm);
std::size_t shm_seg_size(const rsrc_mgr_ctrl* rm);
// The increment: shm_alloc_size pages, 32 when it is 0.
std::size_t shm_increment();

// id < 0: makes, stamps and records a segment for the manager unless it has one;
// id >= 0: the manager reports the segment it holds, which must be the one the
// daemon adopted (a different one is deleted). 0 or -1.
int shm_get_shm_seg(rsrc_mgr_ctrl* rm, int id);
// Removes the segment; keep_size rewrites the key file with id -1 and the size,
// otherwise the key file goes. Clears the manager's segment.
void shm_del_shm_seg(seg_ctrl* seg, int keep_size);
void shm_update_seg_size(rsrc_mgr_ctrl* rm);
// Start-up: the segments of an earlier daemon, through their key files.
void shm_reclaim_shm_segs();
// The periodic check of every segment's header page.
void shm_chk_shm_segs();
// Whether the manager removed its segment (or marked it for removal): the
// segment is then unusable and the manager's connection closed at once.
bool shm_seg_gone(seg_ctrl* seg);
// Writes one key file (mode 0600); 0 or -1.
int mk_key_file(const std::string& path, const std::string& text);

// Whether a value of `type` at `offset` may be read from the segment.
bool shm_slot_ok(const seg_ctrl* seg, std::uint64_t offset, std::uint32_t type);
// The value's bits at `offset` (a slot shm_slot_ok accepted).
std::uint64_t shm_read_value(const seg_ctrl* seg, std::uint64_t offset, std::uint32_t type);

// What the manager connection does for a damaged or vanished segment (set by that
// layer; empty: nothing).
struct shm_hooks_t {
  void (*close_immediate)(rsrc_mgr_ctrl* rm) = nullptr;
};
extern shm_hooks_t shm_hooks;

// Drops every record without touching the kernel's segments (tests).
void shm_reset_for_testing();
