/*
 * Collects the responses of a session into one group and hands the finished group to the send
 * list. mcp_get_next_rsp_buf opens a group on demand and gives out one zeroed buffer per record;
 * mcp_complete_response later builds the header in front of them. The session's flags decide
 * whether it is queued already and whether its group is sent or thrown away. The remaining
 * functions build the error detail and the common part of a record, where the size computed first
 * must match what is filled in afterwards.
 */
#include "tavd/response/response.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <string>

#include "platform/kz_pmsg/kz_pmsg.h"
#include "proto/tav_client/command_records.h"
#include "proto/tav_client/error_detail.h"
#include "proto/tav_client/group_header.h"
#include "proto/tav_client/response_records.h"
#include "tavd/catalog/cat.h"
#include "tavd/catalog/message_texts.h"
#include "tavd/conn/log_conn_cb.h"
#include "tavd/core/trace_points.h"
#include "tavd/core/work_queues.h"
#include "tavd/limits/client_limits.h"
#include "tavd/log/log.h"
#include "tavd/sec/sec_thread.h"

namespace {

constexpr std::uint32_t kGrowSlots = 5;

std::uint8_t host_arch() { return tavp::arch_of_order(kHostOrder); }

}  // namespace

std::uint8_t* mcp_get_next_rsp_buf(log_conn_cb* s, std::uint32_t size, std::uint32_t slot_count, std::uint8_t arch) {
  // A client group has one byte order, so a record for another one closes the open group and
  // starts the next. Sessions without a descriptor keep their group open.
  if (s->lccb_open_rsp && s->lccb_rsp_arch != arch && s->lccb_fd >= 0) mcp_complete_response(s);
  xmit_cb* x = s->lccb_open_rsp;
  if (!x) {
    x = alloc_xcb(nullptr, static_cast<int>(slot_count + 2), {});
    x->kind = s->lccb_fd >= 0 ? XCB_CLIENT_RSP : XCB_PEER_RSP;
    x->owner = s;
    // Records start at slot 2. Slot 1 is kept for the header, whose size is not known until the
    // number of records is.
    x->used = 2;
    s->lccb_open_rsp = x;
    s->lccb_rsp_arch = arch;
    // The flags record queue membership, so a session is not pushed twice.
    if (!(s->lccb_flags & (LCCB_ON_RSP_QUEUE | LCCB_ON_DELAYED_Q))) {
      response_queue.push_back(s);
      s->lccb_flags |= LCCB_ON_RSP_QUEUE;
    }
  }
  if (!client_output_fits(s->lccb_usage, size)) {
    // Past its share: nothing more is kept for the connection, which the send
    // step drops (the group stays open, empty of these, and is discarded).
    s->lccb_flags |= LCCB_CLOSE_AFTER_RSP;
    if (!(s->lccb_flags & LCCB_ON_RSP_QUEUE)) {
      response_queue.push_back(s);
      s->lccb_flags |= LCCB_ON_RSP_QUEUE;
    }
    // The caller still gets a buffer to write its record to, but the group neither lists nor
    // counts it.
    return client_scratch(s->lccb_usage, size);
  }
  if (x->used == x->capacity) realloc_xcb(x, kGrowSlots - 4);
  xcb_slot& slot = x->slots[x->used++];
  slot.size = size;
  slot.addr = static_cast<std::uint8_t*>(std::calloc(1, size ? size : 1));
  TAVD_ASSERT(slot.addr, static_cast<long>(size), 0, "response buffer");
  slot.length = size;
  x->total += size;
  return slot.addr;
}

void mcp_complete_response(log_conn_cb* s) {
  xmit_cb* x = s->lccb_open_rsp;
  TAVD_ASSERT(x, s->lccb_index, 0, "mcp_complete_response: no open group");
  // A session that is to be closed has its group freed here: the record bytes are taken off its
  // usage, nothing reaches the send list and no sequence number is spent.
  if (s->lccb_flags & (LCCB_CLOSE_AFTER_RSP | LCCB_CLOSED_ON_RSP_Q)) {
    s->lccb_open_rsp = nullptr;
    client_output_gone(s->lccb_usage, x->total);
    free_xcb(x);
    return;
  }
  std::uint32_t records = x->total;
  std::uint32_t n = x->used - 2;
  std::size_t header = tavp::padded_header_size(n);
  tavp::GroupHeader h;
  h.pmsg.version = static_cast<std::uint8_t>(s->lccb_version ? s->lccb_version : 0x10);
  h.pmsg.arch_props = host_arch();
  h.kind = tavp::kKindResponse;
  h.flags = 0;
  s->lccb_rsp_seq = tavp::next_seq(s->lccb_rsp_seq);
  h.seq = s->lccb_rsp_seq;
  h.first_off = static_cast<std::uint32_t>(header);
  h.count = n;
  std::uint32_t at = static_cast<std::uint32_t>(header);
  // Offsets count from the start of the group. With a header of 40 bytes and records of 120 and
  // 96, they are 40 and 160, and the message length is 256.
  for (std::uint32_t i = 2; i < x->used; ++i) {
    h.offsets.push_back(at);
    at += x->slots[i].length;
  }
  h.pmsg.length = at;
  xcb_slot& hs = x->slots[1];
  hs.size = hs.length = static_cast<std::uint32_t>(header);
  hs.addr = static_cast<std::uint8_t*>(std::calloc(1, header));
  TAVD_ASSERT(hs.addr, static_cast<long>(header), 0, "response header");
  tavp::encode_group_header(h, hs.addr);
  x->total = at;
  // The header is encoded in the host's order and then converted in place if the session uses the
  // other one. This must precede signing, which has to see the bytes as they will be sent.
  if (s->lccb_rsp_arch != host_arch()) {
    int rc = kz_pmsg_conv_rsp_hdr_1(hs.addr, header);
    if (rc != 0) log_assert(TAVD_HERE, rc, 0, "kz_pmsg_conv_rsp_hdr_1");
  }
  x->first = 1;
  // Signing is handed just the session, so the group has to be still its open one at this point.
  if (s->lccb_flags & LCCB_SIGNING) dsec_sign_message(s);
  // Adds what the group has gained beyond its records, whose bytes mcp_complete_response would
  // otherwise count again: 216 bytes of records grown to 256 add 40.
  client_output_add(s->lccb_usage, x->total - records);
  s->lccb_open_rsp = nullptr;
  // From here on the send list holds the group, and the next record of the session opens a new
  // one.
  xcb_list_append(&s->lccb_send_list, x);
}

namespace {

// At level 2: the default level of "mcp" is 1, and a record for every answer
// sent would cost each command a trace write.
void trace_completion(const log_conn_cb* s, const char* queue) {
  tavd_trace(TRC_MCP, 1, 0, "mcp: completing the response group of session %u (%u records, %s queue)\n", s->lccb_index,
             s->lccb_open_rsp->used - 2, queue);
}

}  // namespace

// Sets the flag and makes sure the session is in a queue. A group still open at that time is
// discarded by mcp_complete_response, while groups already on the send list are not touched here.
void mcp_drop_after_rsp(log_conn_cb* s) {
  s->lccb_flags |= LCCB_CLOSE_AFTER_RSP;
  if (!(s->lccb_flags & (LCCB_ON_RSP_QUEUE | LCCB_ON_DELAYED_Q))) {
    response_queue.push_back(s);
    s->lccb_flags |= LCCB_ON_RSP_QUEUE;
  }
}

// Completes the open groups of both queues without emptying the queues. A session found in both is
// handled once, because completing its group clears lccb_open_rsp.
void mcp_complete_response_queue() {
  for (log_conn_cb* s : response_queue)
    if (s->lccb_open_rsp && !(s->lccb_flags & LCCB_CLOSED_ON_RSP_Q)) {
      trace_completion(s, "response");
      mcp_complete_response(s);
    }
  for (log_conn_cb* s = delayed_rsp_head; s; s = s->dq_next)
    if (s->lccb_open_rsp) {
      trace_completion(s, "delayed-response");
      mcp_complete_response(s);
    }
}

std::vector<std::uint8_t> mcp_make_ced(const char* locale, int number, const char* letters, ...) {
  TAVD_ASSERT(std::strlen(letters) <= tavp::kCedMaxArgs, static_cast<long>(std::strlen(letters)), 8,
              "mcp_make_ced: too many arguments");
  tavp::ErrorDetail d;
  va_list ap, copy;
  va_start(ap, letters);
  // The arguments are read twice, by the message formatter and by the loop below, and a va_list
  // cannot be reused after the first reading.
  va_copy(copy, ap);
  d.message = cat_vformat_in(locale ? locale : "C", number, copy);
  va_end(copy);
  // The letters must match the arguments in number, order and type: 'i' takes an int, 'L' a long
  // long and 's' a text, where null is stored as an empty text.
  for (const char* l = letters; *l; ++l) {
    tavp::ErrorArg a;
    switch (*l) {
      case 'i':
        a.kind = tavp::kArgInt32;
        a.value = static_cast<std::uint32_t>(va_arg(ap, int));
        break;
      case 'L':
        a.kind = tavp::kArgInt64;
        a.value = static_cast<std::uint64_t>(va_arg(ap, long long));
        break;
      case 's': {
        a.kind = tavp::kArgString;
        const char* t = va_arg(ap, const char*);
        a.text = t ? t : "";
        break;
      }
      default:
        log_assert(TAVD_HERE, *l, 0, "mcp_make_ced: argument letter");
    }
    d.args.push_back(std::move(a));
  }
  va_end(ap);
  return tavp::encode_ced(d, kHostOrder);
}

namespace {

std::size_t ffdc_size(const std::string& ffdc) {
  // Cuts the identifier to kMaxFfdcId, adds the terminator and rounds up to 8, so 10 characters
  // take 16 bytes. An empty identifier takes none.
  return ffdc.empty() ? 0 : (std::min(ffdc.size(), kMaxFfdcId) + 1 + 7) & ~std::size_t{7};
}

}  // namespace

std::uint32_t mcp_rsp_common_size(std::uint32_t base_size, const std::vector<std::uint8_t>& ced,
                                  const std::string& ffdc) {
  // The error detail is placed right at the end of the base part, so that end must be a multiple
  // of 8. A base of 120 with no detail and a 10-character identifier gives 136.
  TAVD_ASSERT(base_size % 8 == 0, base_size, 0, "response base size");
  return static_cast<std::uint32_t>(base_size + (ced.empty() ? 0 : tavp::ced_response_size(ced, kHostOrder)) +
                                    ffdc_size(ffdc));
}

// Writes the defaults first, with absent for each optional part, and then adds the parts that
// exist. The buffer must have the length that mcp_rsp_common_size gives for the same base, detail
// and identifier.
void mcp_fill_rsp_common(std::uint8_t* r, std::uint32_t length, std::uint32_t code, std::uint32_t id,
                         unsigned version, std::uint32_t error, std::uint32_t base_size,
                         const std::vector<std::uint8_t>& ced, const std::string& ffdc) {
  auto put = [&](std::size_t off, std::uint32_t v) { store_u32(r + off, v, kHostOrder); };
  put(tavp::kOffRspLength, length);
  put(tavp::kOffRspCode, code);
  put(tavp::kOffRspId, id);
  put(tavp::kOffRspFlags, 0);
  put(tavp::kOffRspReserved, tavp::kAbsent);
  put(tavp::kOffRspRmdataOff, tavp::kAbsent);
  put(tavp::kOffRspRmdataLen, 0);
  // Version 0 counts as 0x10, just as in the group header.
  put(tavp::kOffRspV10Word, version == 0x10 || version == 0 ? 0 : tavp::kAbsent);
  put(tavp::kOffRspError, error);
  put(tavp::kOffRspFfdcOff, tavp::kAbsent);
  put(tavp::kOffRspMsgOff, tavp::kAbsent);
  put(tavp::kOffRspArgsOff, tavp::kAbsent);
  put(tavp::kOffRspNargs, 0);
  put(tavp::kOffRspRouteOff, tavp::kAbsent);
  if (!ced.empty()) tavp::place_ced_in_response(ced, r, base_size, kHostOrder);
  if (!ffdc.empty()) {
    // The identifier follows the error detail, in the order in which mcp_rsp_common_size adds them
    // up.
    std::size_t at = base_size + (ced.empty() ? 0 : tavp::ced_response_size(ced, kHostOrder));
    std::size_t n = std::min(ffdc.size(), kMaxFfdcId);
    std::memcpy(r + at, ffdc.data(), n);
    r[at + n] = 0;
    put(tavp::kOffRspFfdcOff, static_cast<std::uint32_t>(at));
  }
}
