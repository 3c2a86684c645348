/*
 * Moves length-prefixed messages over non-blocking stream sockets and sets up listening Unix
 * sockets. On input, read_stream_soc gathers bytes in a stream_in until check_held finds a whole
 * message; the caller detaches it with stream_take and asks next_stream_message for more that
 * arrived with it. On output, write_stream_soc gathers the queued transmit blocks into writev
 * calls and records in each block how much went out, so a later call resumes there.
 */
#include "tavd/alloc/stream_io.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "proto/tav_client/pmsg_header.h"
#include "tavd/alloc/memory.h"
#include "tavd/base/tavd_exit.h"
#include "tavd/core/counters.h"
#include "tavd/log/log.h"

void (*msgtrace_read_hook)(const std::uint8_t*, std::size_t, int, std::uint32_t) = nullptr;
void (*msgtrace_write_hook)(xmit_cb*, std::uint32_t) = nullptr;

namespace {

constexpr std::uint32_t kFirstBuffer = 512;
// Linux refuses a writev of more than 1024 pieces.
constexpr int kMaxIov = 1024;

// Separates the loss of one connection, which write_stream_soc reports as -1, from errors that end
// the daemon.
bool peer_went_away(int e) {
  switch (e) {
    case EPIPE: case ENETDOWN: case ENETUNREACH: case ENETRESET: case ECONNRESET: case ENOBUFS:
    case ETIMEDOUT: case EHOSTDOWN: case EHOSTUNREACH:
    // Also what a vanished or refused TCP peer can make a write return.
    case ENOTCONN: case ECONNABORTED: case ECONNREFUSED:
      return true;
    default:
      return false;
  }
}

}  // namespace

void free_stream_in(stream_in* in) {
  tavd_free(in->buf);
  *in = stream_in{};
}

namespace {

// The checks of what is in already: the first part once, then the message
// complete at its length word. 1 complete, 0 not yet, -1 refused.
int check_held(stream_in* in, std::uint32_t first_length, std::uint32_t max_length, void* session,
               const stream_session_ops* ops, int trace_kind, std::uint32_t trace_tag) {
  // A length of 0 means the length word has not been accepted yet, so this part runs once per
  // message. With first_length 32 and max_length 1000, announced lengths of 20 and 1001 are both
  // refused.
  if (in->length == 0 && in->count >= first_length) {
    if (session && ops && ops->first && ops->first(session, in->buf, first_length) != 0) return -1;
    std::uint32_t length = load_u32(in->buf, tavp::group_order(in->buf));
    if (length < first_length || length > max_length) return -1;
    in->length = length;
  }
  if (in->length == 0 || in->count < in->length) return 0;
  // The length stays set after a 1, so another call before stream_take would run this hook and the
  // trace again for the same message.
  if (session && ops && ops->complete && ops->complete(session, in->buf, in->length) != 0) return -1;
  if (msgtrace_read_hook) msgtrace_read_hook(in->buf, in->length, trace_kind, trace_tag);
  return 1;
}

}  // namespace

// Returns 1 with a whole message in the buffer, 0 when the socket has no more for now, and -1 on
// end of stream, error or refusal. After -1 the buffer still belongs to the stream_in until
// free_stream_in.
int read_stream_soc(int fd, stream_in* in, std::uint32_t first_length, std::uint32_t max_length, void* session,
                    const stream_session_ops* ops, int trace_kind, std::uint32_t trace_tag, bool ahead) {
  if (!in->buf) {
    in->size = first_length > kFirstBuffer ? first_length : kFirstBuffer;
    in->buf = static_cast<std::uint8_t*>(tavd_malloc(in->size));
    in->count = 0;
    in->length = 0;
  }
  bool drained = false;
  for (;;) {
    // Checking before reading matters because bytes kept from an earlier call may already complete
    // a message.
    if (int held = check_held(in, first_length, max_length, session, ops, trace_kind, trace_tag); held != 0) return held;
    if (drained) return 0;
    std::uint32_t want;
    if (in->length == 0) {
      want = first_length - in->count;
    } else {
      // The buffer grows with what arrives, not with what the length word
      // promises, so a peer that announces much and sends little holds little.
      if (in->count == in->size) {
        // Doubles until the size passes half the length, then goes straight to it: for a message
        // of 5000 bytes, 512 becomes 1024, 2048, 4096 and then 5000.
        std::uint32_t grown = in->size > in->length / 2 ? in->length : in->size * 2;
        grown = (grown + 3) & ~3u;
        auto* p = static_cast<std::uint8_t*>(tavd_realloc_no_err_chk(in->buf, grown));
        // The unchecked variant is used so that running out of memory here costs this connection,
        // not the daemon.
        if (!p) return -1;
        in->buf = p;
        in->size = grown;
      }
      want = std::min(in->length, in->size) - in->count;
    }
    // Without ahead, a read stops at the end of the message and leaves the next one in the socket;
    // with it, the free part of the buffer is filled, whatever message the bytes belong to.
    const std::uint32_t room = ahead ? in->size - in->count : want;
    ssize_t got = ::read(fd, in->buf + in->count, room);
    // End of stream gives -1 even between two messages.
    if (got == 0) return -1;
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
    in->count += static_cast<std::uint32_t>(got);
    // A short read took all there was: the checks above, then wait.
    drained = static_cast<std::uint32_t>(got) < room;
  }
}

// Reads nothing from the socket: bytes already taken out of it would not make select report it
// readable, so they have to be looked for here after each stream_take.
int next_stream_message(stream_in* in, std::uint32_t first_length, std::uint32_t max_length, void* session,
                        const stream_session_ops* ops, int trace_kind, std::uint32_t trace_tag) {
  if (!in->buf || in->count == 0) return 0;
  return check_held(in, first_length, max_length, session, ops, trace_kind, trace_tag);
}

// Call only after a result of 1. The caller gets the old buffer and must free it; bytes past the
// message move to a new one. With 700 bytes held and a length of 600, the remaining 100 start a
// fresh 512-byte buffer.
std::uint8_t* stream_take(stream_in* in, std::uint32_t* length) {
  std::uint8_t* message = in->buf;
  const std::uint32_t n = in->length;
  const std::uint32_t after = in->count - n;
  *in = stream_in{};
  if (after > 0) {
    in->size = after > kFirstBuffer ? (after + 3) & ~3u : kFirstBuffer;
    in->buf = static_cast<std::uint8_t*>(tavd_malloc(in->size));
    std::memcpy(in->buf, message + n, after);
    in->count = after;
  }
  *length = n;
  return message;
}


namespace {

// The head block is sent: off the list, freed or (reusable) reset.
void drop_sent_head(xcb_list* list) {
  xmit_cb* x = list->head;
  list->head = x->next;
  if (!list->head) list->tail = nullptr;
  if (x->flags & XCB_REUSABLE) {
    // A reusable block is not freed but made ready to be queued, sent and traced from its start
    // again.
    x->sent = 0;
    x->flags &= static_cast<std::uint8_t>(~XCB_TRACED);
    x->next = nullptr;
  } else {
    free_xcb(x);
  }
}

}  // namespace

// Returns 0 when the list is empty, 1 when the socket takes no more for now and the rest stays
// queued, and -1 when the peer is gone.
int write_stream_soc(int fd, xcb_list* list, std::uint32_t trace_tag, std::size_t* written) {
  if (written) *written = 0;
  // The blocks go out together, as many as one writev takes: a stream header
  // and its messages in one write wake the reader once, not once per block.
  for (;;) {
    while (list->head && list->head->sent >= list->head->total) drop_sent_head(list);
    if (!list->head) return 0;
    iovec iov[kMaxIov];
    int n = 0;
    std::uint32_t asked = 0;
    for (xmit_cb* x = list->head; x && n < kMaxIov; x = x->next) {
      // The flag keeps a block that needs several writes from being traced more than once.
      if (!(x->flags & XCB_TRACED) && msgtrace_write_hook) {
        msgtrace_write_hook(x, trace_tag);
        x->flags |= XCB_TRACED;
      }
      // Skips what earlier calls sent: with slots of 100 and 200 bytes and 150 sent, the first
      // slot is passed over and the second starts at byte 50. Empty slots drop out as well.
      std::uint32_t skip = x->sent;
      for (std::uint32_t i = x->first; i < x->used && n < kMaxIov; ++i) {
        const xcb_slot& s = x->slots[i];
        if (s.length <= skip) {
          skip -= s.length;
          continue;
        }
        iov[n].iov_base = s.addr + skip;
        iov[n].iov_len = s.length - skip;
        asked += s.length - skip;
        skip = 0;
        ++n;
      }
    }
    // Having no pieces for an unfinished block means its total exceeds its slots, and the loop
    // could never finish it.
    TAVD_ASSERT(n > 0, list->head->sent, list->head->total, "transmit block shorter than its total");
    count(CNT_WRITEV);
    ssize_t w = ::writev(fd, iov, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return 1;
      if (peer_went_away(errno)) return -1;
      log_syscall_err(TAVD_HERE, "writev", errno);
      tavd_exit(1);
    }
    if (w == 0) {
      log_syscall_err(TAVD_HERE, "writev", 0);
      tavd_exit(1);
    }
    if (written) *written += static_cast<std::size_t>(w);
    // The bytes written, block by block: whole blocks leave the list.
    std::uint32_t left = static_cast<std::uint32_t>(w);
    while (left > 0) {
      xmit_cb* x = list->head;
      TAVD_ASSERT(x, left, 0, "transmit list overrun");
      // Counted at a block's first byte, so a message sent in parts counts once.
      if (x->sent == 0) {
        count(CNT_MSGS_WRITTEN);
        if (x->used - x->first > static_cast<std::uint32_t>(kMaxIov)) count(CNT_MAX_WRITTEN);
      }
      std::uint32_t part = std::min(left, x->total - x->sent);
      x->sent += part;
      left -= part;
      if (x->sent < x->total) break;
      drop_sent_head(list);
    }
    // A short write means the socket is full, so waiting beats another writev. If everything was
    // taken, the loop goes on with whatever did not fit into one call.
    if (static_cast<std::uint32_t>(w) < asked) return 1;
  }
}

// Returns a listening socket already registered for reading; a failure of socket, bind or listen
// ends the daemon.
int make_Unix_server(const char* path, soc_callback_t callback, unsigned mode) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    log_syscall_err(TAVD_HERE, "socket", errno);
    tavd_exit(1);
  }
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // Equal length is refused too, since the terminating zero needs a byte.
  if (std::strlen(path) >= sizeof a.sun_path) {
    log_syscall_err(TAVD_HERE, "bind", ENAMETOOLONG);
    tavd_exit(1);
  }
  std::strncpy(a.sun_path, path, sizeof a.sun_path - 1);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    // An earlier daemon's socket file is in the way: unlink it and bind once more.
    if (errno != EADDRINUSE || (::unlink(path), ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)) {
      log_syscall_err(TAVD_HERE, "bind", errno);
      tavd_exit(1);
    }
  }
  ::chmod(path, mode);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  // Listening starts only after the file mode and non-blocking flag are set, because clients can
  // connect from here on.
  if (::listen(fd, 128) != 0) {
    log_syscall_err(TAVD_HERE, "listen", errno);
    tavd_exit(1);
  }
  // The callback receives the descriptor as its argument.
  add_read_select(fd, callback, static_cast<std::uintptr_t>(fd));
  return fd;
}
