// Cuts the byte stream of one client connection into frames, however the
// stream is split into reads. Owned by one connection; not thread-safe.
//
// Requests (the daemon's side): the first header of a connection is the
// 4-byte form; the first header of type 1 (init) switches the connection to
// 8-byte headers. A header whose type is outside 1..16 is dropped alone and
// the bytes after it are read as a new header.
// Notifications (the library's side): a header of type 100 (the init reply)
// is the 4-byte form, every other one the 8-byte form; the init reply may
// come after a notification sent to every client.
// A header that announces more than the bound breaks the stream: no frame
// is given afterwards, and the connection must end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "proto/peer_grp/frame_header.h"
#include "proto/peer_grp/wire_order.h"

class FrameAssembler {
 public:
  enum class Stream { kRequests, kNotifications };

  struct Frame {
    cohort_msg_hdr hdr;
    bool small_header = false;    // framed with the 4-byte header
    bool dropped_header = false;  // a request header of an invalid type, no body
    std::vector<std::uint8_t> body;
  };

  FrameAssembler(Stream stream, pgwire::Order order, std::uint32_t max_body);

  // Takes n more bytes and appends each frame they complete to out. Returns
  // false when the stream is (or already was) broken.
  bool feed(const std::uint8_t* p, std::size_t n, std::vector<Frame>& out);

  bool broken() const { return broken_; }
  // Why the stream broke, for the trace.
  const std::string& error() const { return error_; }
  // Bytes held of an unfinished frame.
  std::size_t buffered() const { return buf_.size(); }
  // Requests: the init header has been framed and headers are 8 bytes.
  bool init_framed() const { return init_framed_; }

 private:
  Stream stream_;
  pgwire::Order order_;
  std::uint32_t max_body_;
  bool init_framed_ = false;
  bool broken_ = false;
  std::string error_;
  std::vector<std::uint8_t> buf_;
};
