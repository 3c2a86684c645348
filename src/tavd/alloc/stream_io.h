// Reading and writing length-prefixed messages on non-blocking stream
// sockets, and making the daemon's Unix-domain listening sockets. Main thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tavd/alloc/xmit.h"
#include "tavd/core/dispatch.h"

// A message being read: the buffer (malloc'ed, owned here until complete),
// its size, the bytes in it and, once its first part passed, its length.
struct stream_in {
  std::uint8_t* buf = nullptr;
  std::uint32_t size = 0;
  std::uint32_t count = 0;
  std::uint32_t length = 0;
};

// What a session adds to reading (client groups): `first` when the first
// bytes are in (signature check, whether the group needs conversion),
// `complete` when the whole message is (header conversion, second signature,
// conversion of the records). Each returns 0, or -1 to close the connection.
struct stream_session_ops {
  int (*first)(void* session, const std::uint8_t* bytes, std::size_t length);
  int (*complete)(void* session, std::uint8_t* bytes, std::size_t length);
};

// Reads what is available: 1 a whole message is in `in` (the caller takes
// in->buf and clears `in`, or takes it with stream_take), 0 wait for more
// input, -1 close the connection (end of file, a read error, a length word
// below first_length or above max_length, or a session check that failed).
// max_length bounds what one sender (a client other than root, a manager)
// can have the daemon buffer for one message.
// The length word is the first word in the byte order the message's sixth
// byte names. With `ahead`, one read takes as much as the buffer holds, so a
// small message comes in one read, not two; what follows the message stays
// in `in` for the next (stream_take), which the caller then takes from
// next_stream_message, for the descriptor's readiness no longer tells of
// those bytes.
int read_stream_soc(int fd, stream_in* in, std::uint32_t first_length, std::uint32_t max_length, void* session,
                    const stream_session_ops* ops, int trace_kind, std::uint32_t trace_tag, bool ahead = false);
// The message read_stream_soc completed (its buffer the caller's to free, its
// length in *length); `in` keeps what was read after it.
std::uint8_t* stream_take(stream_in* in, std::uint32_t* length);
// The next message among the bytes read ahead, without reading: 1 it is
// whole in `in` (checked as read_stream_soc checks it), 0 it is not (the rest
// will make the descriptor readable), -1 refused (close the connection).
int next_stream_message(stream_in* in, std::uint32_t first_length, std::uint32_t max_length, void* session,
                        const stream_session_ops* ops, int trace_kind, std::uint32_t trace_tag);
// Frees what a read left half done.
void free_stream_in(stream_in* in);

// Writes the blocks of `list` in order, as far as the socket takes them: 0 all
// sent (the list is empty), 1 output blocked (resume later, exactly after the
// last byte sent), -1 close the connection (the peer went away). Any other
// write failure is the daemon's own fault and ends it. Sent blocks are freed,
// reusable ones reset and dropped from the list. *written, when given, gets
// the bytes this call wrote.
int write_stream_soc(int fd, xcb_list* list, std::uint32_t trace_tag, std::size_t* written = nullptr);

// Message-trace hooks (set by the tracing layer): a message read, a block
// written. Null while message tracing is not built in.
extern void (*msgtrace_read_hook)(const std::uint8_t* bytes, std::size_t length, int kind, std::uint32_t tag);
extern void (*msgtrace_write_hook)(xmit_cb* xcb, std::uint32_t tag);

// A listening Unix-domain stream socket at path (backlog 128, non-blocking,
// file mode `mode`), served with callback(descriptor). A socket file left in
// the way is replaced; anything else at the path, and every other failure,
// ends the daemon. Returns the descriptor.
int make_Unix_server(const char* path, soc_callback_t callback, unsigned mode);
