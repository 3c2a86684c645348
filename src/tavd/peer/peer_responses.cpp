/*
 * Turns the answers gathered in a peer session's send list into one response message for the
 * asking node. The origin of a command is kept by tracking block; peer_note_record copies it into
 * a route filed under the session and the record's address, and the redirect and node-id calls
 * amend that route. pci_packet_rsp uses up the routes as it walks the list. The origin must
 * therefore be set before a record is noted, and the record noted before it is amended or packed.
 */
#include "tavd/peer/peer_responses.h"

#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

#include "proto/tav_client/response_records.h"
#include "proto/tav_peer/peer_records.h"
#include "tavd/alloc/ctb.h"
#include "tavd/alloc/xmit.h"
#include "tavd/conn/log_conn_cb.h"
#include "tavd/core/trace_points.h"
#include "tavd/log/log.h"
#include "tavd/peer/peer_channel.h"
#include "tavd/peer/send_block.h"

namespace {

struct route {
  std::uint32_t id1, id2, node_word;
  bool redirected = false;
  std::uint64_t node_id = 0;
};
struct session_node {
  int domain;
  std::uint16_t node;
};

std::unordered_map<const cmd_trkng_blk*, peer_origin> g_origins;
// Routes are found by the address of the record alone, so a record must stay where it is from the
// time it is noted until it is packed.
std::unordered_map<const log_conn_cb*, std::unordered_map<const std::uint8_t*, route>> g_routes;
std::unordered_map<const log_conn_cb*, session_node> g_sessions;

}  // namespace

void set_peer_origin(cmd_trkng_blk* ctb, const peer_origin& o) { g_origins[ctb] = o; }

const peer_origin* get_peer_origin(const cmd_trkng_blk* ctb) {
  auto it = g_origins.find(ctb);
  return it == g_origins.end() ? nullptr : &it->second;
}

void forget_peer_origin(const cmd_trkng_blk* ctb) { g_origins.erase(ctb); }

void peer_note_record(cmd_trkng_blk* ctb, int index, std::uint8_t* record) {
  const peer_origin* o = get_peer_origin(ctb);
  if (!o || !ctb->ctb_session || !record) return;
  (void)index;
  // Assignment replaces whatever route an earlier record at the same address left, including its
  // redirect mark and node id.
  g_routes[ctb->ctb_session][record] = route{o->smb_index, o->smb_seq, 0};
}

void peer_mark_redirected(cmd_trkng_blk* ctb, std::uint8_t* record, std::uint64_t node_id) {
  if (!ctb->ctb_session || !record) return;
  auto s = g_routes.find(ctb->ctb_session);
  if (s == g_routes.end()) return;
  auto it = s->second.find(record);
  if (it == s->second.end()) return;
  it->second.redirected = true;
  it->second.node_id = node_id;
}

void peer_carry_node_id(cmd_trkng_blk* ctb, std::uint8_t* record, std::uint64_t node_id) {
  if (!ctb->ctb_session || !record) return;
  auto s = g_routes.find(ctb->ctb_session);
  if (s == g_routes.end()) return;
  auto it = s->second.find(record);
  if (it != s->second.end()) it->second.node_id = node_id;
}

void note_peer_session(const log_conn_cb* s, int domain, std::uint16_t node) { g_sessions[s] = {domain, node}; }

void forget_peer_session(const log_conn_cb* s) {
  g_sessions.erase(s);
  g_routes.erase(s);
}

bool peer_session_node(const log_conn_cb* s, int* domain, std::uint16_t* node) {
  auto it = g_sessions.find(s);
  if (it == g_sessions.end()) return false;
  *domain = it->second.domain;
  *node = it->second.node;
  return true;
}

void pci_packet_rsp(log_conn_cb* s) {
  int domain;
  std::uint16_t node;
  if (!peer_session_node(s, &domain, &node)) {
    // Without a node there is nobody to address, so the collected answers are freed unsent.
    free_xcb_list(&s->lccb_send_list);
    return;
  }
  auto& routes = g_routes[s];
  std::vector<tpeer::Bytes> framed;
  for (xmit_cb* x = s->lccb_send_list.head; x; x = x->next) {
    for (std::uint32_t i = 2; i < x->used; ++i) {
      const xcb_slot& sl = x->slots[i];
      if (!sl.addr || sl.length < tavp::kRspCommonSize) continue;
      auto it = routes.find(sl.addr);
      if (it == routes.end()) {
        tavd_trace(TRC_PCI, 0, 20, "pci: a record for node %u without a command to route it to, dropped\n", node);
        continue;
      }
      // Copied out before the erase, which ends the iterator. Each route serves one record; a
      // second one at that address needs a new note.
      route r = it->second;
      routes.erase(it);
      tpeer::Bytes rec(sl.addr, sl.addr + sl.length);
      std::uint32_t flags = load_u32(rec.data() + tavp::kOffRspFlags, kHostOrder);
      tpeer::Trailer t;
      t.id1 = r.id1;
      t.id2 = r.id2;
      t.node_word = r.node_word;
      t.flags = static_cast<std::uint16_t>(((flags & tavp::kRspLast) ? tpeer::kTrailerLast : 0) |
                                           (r.redirected ? tpeer::kTrailerRedirected : 0));
      t.node_id = r.node_id;
      std::size_t at = rec.size();
      rec.resize(at + tpeer::kPrtSize);
      tpeer::put_trailer(rec.data() + at, t);
      // The trailer follows the record directly: for a record of 64 bytes the route offset is 64
      // and the length becomes 64 plus kPrtSize. Both fields are written into the copy, after it
      // has grown.
      store_u32(rec.data() + tavp::kOffRspRouteOff, static_cast<std::uint32_t>(at), kHostOrder);
      store_u32(rec.data() + tavp::kOffRspLength, static_cast<std::uint32_t>(rec.size()), kHostOrder);
      framed.push_back(std::move(rec));
    }
  }
  free_xcb_list(&s->lccb_send_list);
  if (framed.empty()) return;
  std::vector<tpeer::Span> spans;
  // The spans point into the framed copies, which must stay unchanged until the message is made.
  // The session's own buffers are already gone here.
  for (const tpeer::Bytes& b : framed) spans.push_back({b.data(), b.size()});
  send_msg_blk* b = alloc_smb(nullptr, domain, node, tpeer::kResponse, SMB_RESPONSE);
  b->frags = tpeer::make_response_message(spans, smb_ids(b));
  tavd_trace(TRC_PCI, 1, 21, "pci: %zu answers to node %u in %zu fragments\n", framed.size(), node, b->frags.size());
  pci_enqueue_smb(b);
}
