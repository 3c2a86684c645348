/*
 * Makes, finds and frees send blocks, each reachable through the index table and, when it has a
 * command, through that command's list. Freeing has two stages: the block leaves its command at
 * once, but its memory waits while fragments are at the library. smb_fragment_settled then counts
 * those down and releases an orphan at zero.
 */
#include "tavd/peer/send_block.h"

#include <algorithm>
#include <unordered_map>

#include "tavd/alloc/ctb.h"
#include "tavd/alloc/index_table.h"
#include "tavd/core/counters.h"
#include "tavd/ctrl/ctrl.h"
#include "tavd/log/log.h"

namespace {

std::unordered_map<const cmd_trkng_blk*, std::vector<send_msg_blk*>> g_by_ctb;
std::size_t g_alive = 0;

void unlink(send_msg_blk* b) {
  if (!b->ctb) return;
  auto it = g_by_ctb.find(b->ctb);
  if (it != g_by_ctb.end()) {
    auto& v = it->second;
    v.erase(std::remove(v.begin(), v.end(), b), v.end());
    if (v.empty()) g_by_ctb.erase(it);
  }
  b->ctb = nullptr;
}

void release(send_msg_blk* b) {
  remove_ptr_for_index(&idxctrl_send_msg_blk, b->index);
  b->eye = 0;
  --g_alive;
  count(CNT_SMB_FREED);
  delete b;
}

}  // namespace

send_msg_blk* alloc_smb(cmd_trkng_blk* ctb, int domain, std::uint16_t node, std::uint8_t kind, std::uint16_t flags) {
  auto* b = new send_msg_blk{};
  b->eye = kEyeSmb;
  b->index = save_ptr_get_index(&idxctrl_send_msg_blk, b);
  b->seq = next_unique_seq();
  b->ctb = ctb;
  b->flags = flags;
  b->node = node;
  b->domain = domain;
  b->kind = kind;
  b->sent = true;
  if (ctb) g_by_ctb[ctb].push_back(b);
  ++g_alive;
  count(CNT_SMB_CREATED);
  return b;
}

void free_smb(send_msg_blk* b) {
  TAVD_ASSERT(b && b->eye == kEyeSmb, 0, 0, "free_smb: not a send block");
  unlink(b);
  // The orphan keeps its index, so smb_lookup still finds it, now with no command.
  if (b->at_library) {
    // Freed when its last fragment settles.
    b->orphan = true;
    return;
  }
  release(b);
}

// Asking for the list of a command without blocks creates an empty one, which is why ctb_has_smbs
// also tests for emptiness.
std::vector<send_msg_blk*>& ctb_smbs(cmd_trkng_blk* ctb) { return g_by_ctb[ctb]; }

bool ctb_has_smbs(const cmd_trkng_blk* ctb) {
  auto it = g_by_ctb.find(ctb);
  return it != g_by_ctb.end() && !it->second.empty();
}

void free_smbs(cmd_trkng_blk* ctb) {
  auto it = g_by_ctb.find(ctb);
  if (it == g_by_ctb.end()) return;
  // The list is taken out first and each block's command cleared, so that unlink in free_smb does
  // nothing and cannot change the list being walked.
  std::vector<send_msg_blk*> v = std::move(it->second);
  g_by_ctb.erase(it);
  for (send_msg_blk* b : v) {
    b->ctb = nullptr;
    free_smb(b);
  }
}

void detach_smbs(cmd_trkng_blk* ctb) { free_smbs(ctb); }

send_msg_blk* smb_lookup(std::uint32_t index, std::uint32_t seq) {
  if (index > 0xFFFF) return nullptr;
  auto* b = static_cast<send_msg_blk*>(get_ptr_for_index(idxctrl_send_msg_blk, static_cast<std::uint16_t>(index)));
  // The sequence number tells this block from another that has the same index later.
  if (!b || b->eye != kEyeSmb || b->seq != seq) return nullptr;
  return b;
}

tpeer::SendIds smb_ids(const send_msg_blk* b) { return tpeer::SendIds{b->seq, daemon_incarnation, b->index}; }

std::size_t smb_count() { return g_alive; }

void smb_fragment_settled(send_msg_blk* b) {
  if (b->at_library) --b->at_library;
  if (b->orphan && b->at_library == 0) release(b);
}
