// Frames on a connected stream socket and the envelope inside them (layout
// in envelope_format.h), for the daemon and its clients alike. Every call
// works on its caller's socket and buffers only; any thread.
//
// Results: 0, or a code with the calling thread's error object set:
// 4 bad argument, 6 memory, 7 a body that is no envelope, 10 the socket
// failed or the peer closed (2649-006, 2649-010) or announced a frame above
// kMaxFrameBody, 102 the time-out passed (2649-008).
#pragma once

#include "hostauth/common/sec_buffer.h"
#include "proto/cas/envelope_format.h"

// Sends one frame with `buffer` as its body; the whole frame must be handed
// to the kernel within timeout_ms (waits in poll; never blocks longer). The
// socket may be blocking or not; SIGPIPE is never raised.
int cas__send_data(int sock, const sec_buffer_desc *buffer, int timeout_ms);

// Receives one frame; the whole frame must arrive within timeout_ms, however
// slowly the peer sends. On success buffer holds a new copy of the body
// (length 0 and no value for an empty body); on failure it is empty.
int cas__receive_data(int sock, sec_buffer_desc *buffer, int timeout_ms);

// Receives the one frame a connection carries after the request its caller
// has just sent (the daemon's answer), with the same bounds and results as
// cas__receive_data, but in fewer calls: it waits in poll before it reads
// (the answer cannot be there yet), and it takes the length and a body of
// up to 4 KiB in one read. Bytes beyond the frame are no part of it: they are
// dropped, so it is for a connection with nothing after its one frame.
int cas__receive_reply(int sock, sec_buffer_desc *buffer, int timeout_ms);

// Encodes an envelope into a new buffer of 36 + P bytes (freed with
// cas__release_buffer). A null envelope does nothing.
int cas__marshal_xdata(const cas_xdata *xdata, sec_buffer_desc *buffer);

// Decodes a received body; the payload is copied (none when P is 0). A body
// under 36 bytes, or one whose payload length exceeds what follows, gives 7.
// The envelope is cleared first.
int cas__unmarshal_xdata(const sec_buffer_desc *buffer, cas_xdata *xdata);

// Zeroes and frees the payload and clears the envelope; null ignored.
void cas__release_xdata(cas_xdata *xdata);

// Zeroes and frees a buffer's bytes and clears it (the pair itself stays).
void cas__release_buffer(sec_buffer_desc *buffer);
// The same for a pair that is itself on the heap (malloc): the pair is freed
// too. Null is ignored.
void cas__release_sec_buffer(sec_buffer_desc *buffer);
