// The resource-manager protocol as the daemon writes and reads it: the stream
// header of what is queued for a manager, and the splitting and dispatching of
// the streams a manager sends.
#include <cstdio>
#include <cstring>

#include "proto/rm_stream/frame.h"
#include "proto/rm_stream/notifications.h"
#include "tavd/alloc/xmit.h"
#include "tavd/base/paths.h"
#include "tavd/cdef/cdb.h"
#include "tavd/core/counters.h"
#include "tavd/core/trace_points.h"
#include "tavd/log/log.h"
#include "tavd/response/response.h"
#include "tavd/rmconn/rm_conn.h"
#include "tavd/rmconn/rm_dump.h"

namespace {

constexpr int kMsgBadStream = 47;  // 2610-214
// A code's low 12 bits pick its row, so the highest valid indexes are 11 for notifications and 36
// for responses.
constexpr std::size_t kNotRows = 12, kRspRows = 37;

// A row keeps the complete code beside its handler because the index drops the upper four bits;
// the lookup compares the code again. A row never registered has a null handler and is refused.
struct row {
  std::uint16_t code = 0xFFFF;
  rm_msg_handler handler = nullptr;
};
row g_not[kNotRows], g_rsp[kRspRows];

std::uint32_t message_length(const xmit_cb* x, std::uint32_t slot) { return x->slots[slot].length; }

}  // namespace

void rm_set_notification_handler(std::uint16_t code, rm_msg_handler h) {
  std::size_t i = code & 0xFFF;
  TAVD_ASSERT((code & rmp::kFromManagerBit) && i < kNotRows, code, 0, "notification row");
  g_not[i] = {code, h};
}

void rm_set_response_handler(std::uint16_t code, rm_msg_handler h) {
  std::size_t i = code & 0xFFF;
  TAVD_ASSERT((code & rmp::kCommandBit) && i < kRspRows, code, 0, "response row");
  g_rsp[i] = {code, h};
}

// Puts one header in front of all blocks that are queued but not yet in flight. The block in
// flight is left out of the lengths and stays ahead of the header, since the header must not land
// inside it. With nothing waiting, no header is made.
void make_msg_stream_hdr(rsrc_mgr_ctrl* rm) {
  rm_conn* c = rm_state(rm);
  xmit_cb* first = c->in_flight ? c->in_flight->next : c->xmit.head;
  if (!first) return;
  std::vector<std::uint32_t> lengths;
  for (xmit_cb* x = first; x; x = x->next) {
    if (x->kind == XCB_MULTI_COMMAND) {
      // One such block carries several messages, one to a slot, so each gets its own length; empty
      // slots are skipped and add no entry.
      for (std::uint32_t s = x->first; s < x->used; ++s)
        if (message_length(x, s)) lengths.push_back(message_length(x, s));
    } else {
      // Any other block counts as one message of the bytes still to go: a total of 100 with 40
      // sent gives 60.
      lengths.push_back(x->total - x->sent);
    }
  }
  rmp::Bytes h = rmp::build_stream_header(lengths);
  xmit_cb* hx = alloc_xcb(nullptr, 1, {static_cast<std::uint32_t>(h.size())});
  hx->kind = XCB_RM_MESSAGE;
  hx->owner = rm;
  std::memcpy(hx->slots[0].addr, h.data(), h.size());
  hx->slots[0].length = static_cast<std::uint32_t>(h.size());
  hx->used = 1;
  hx->total = static_cast<std::uint32_t>(h.size());
  if (c->in_flight) {
    hx->next = c->in_flight->next;
    c->in_flight->next = hx;
  } else {
    hx->next = c->xmit.head;
    c->xmit.head = hx;
  }
  if (!hx->next) c->xmit.tail = hx;
}

// Returns the handler's result, or a reject code when no row holds exactly this code. The bound on
// the index is tested before the table is read, as the code comes from the manager.
int tav_process_notify(rsrc_mgr_ctrl* rm, const rmp::View& m) {
  std::uint16_t code = m.u16(4);
  std::size_t i = code & 0xFFF;
  if (!(code & rmp::kFromManagerBit) || i >= kNotRows || g_not[i].code != code || !g_not[i].handler)
    return rmp::kRejNotNotification;
  tavd_trace(TRC_RMCTRL, 1, 20, "rmctrl: %s notification 0x%04x\n", rm->rm_name.c_str(), code);
  return g_not[i].handler(rm, m);
}

int tav_process_response(rsrc_mgr_ctrl* rm, const rmp::View& m) {
  std::uint16_t code = m.u16(4);
  std::size_t i = code & 0xFFF;
  if (!(code & rmp::kCommandBit) || i >= kRspRows || g_rsp[i].code != code || !g_rsp[i].handler)
    return rmp::kRejNotResponse;
  tavd_trace(TRC_RMCTRL, 1, 21, "rmctrl: %s response 0x%04x block %u\n", rm->rm_name.c_str(), code, m.u32(8));
  return g_rsp[i].handler(rm, m);
}

// Dispatches the messages in stream order and stops at the first nonzero result, which it returns.
// Messages handled before that keep their effect.
int parse_rsp_msg(rsrc_mgr_ctrl* rm, const std::uint8_t* p, std::size_t n) {
  rmp::StreamInfo info;
  int rc = 0;
  std::uint32_t index = 0;
  int h = rmp::read_stream_header(p, n, &info);
  // A length or a count that does not fit puts the messages' offsets outside
  // the stream (code 1); the manager's length word must not size the reading.
  if (h) rc = rmp::kRejOffsetOutside;
  for (; !rc && index < info.count; ++index) {
    rmp::View m;
    std::uint8_t kind = 0;
    rc = rmp::stream_message(p, info, index, &m, &kind);
    if (rc) break;
    if (kind == rmp::kNotification) rc = tav_process_notify(rm, m);
    else if (kind == rmp::kResponse) rc = tav_process_response(rm, m);
    else rc = rmp::kRejUnknownKind;
    // Leaving before the increment keeps the index on the refused message: a failure in the third
    // one is logged as 2. A bad header is logged as 0.
    if (rc) break;
  }
  // Only positive codes count as rejects and cause a dump; a negative result goes to the caller
  // without either.
  if (rc > 0) {
    count(CNT_TAV_REJECTS);
    ++rm_state(rm)->rejects;
    std::string path = rm_dump_stream(rm, p, n);
    log_err(LOG_DEST_STDERR, TAVD_HERE, kMsgBadStream, rm->rm_name.c_str(), static_cast<int>(index), rc, path.c_str());
  }
  // Reached after a rejection too, because earlier messages of the same stream may already have
  // been answered.
  mcp_complete_response_queue();
  return rc;
}
