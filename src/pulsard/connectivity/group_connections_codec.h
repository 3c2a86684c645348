// Encoding and decoding of GROUP_CONNECTIVITY bodies (layout in
// group_connections_wire.h).
//
// The decoder walks the records by their sizes and stops at the first malformed one,
// telling why, so that a handler can keep what it applied before it. Lengths and
// counts come from the wire and are all checked against the bytes that arrived.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pulsard/connectivity/group_connections_wire.h"
#include "hb_common/util/byte_cursor.h"

// Whether a record goes packed: 1..118 non-zero bitmap bytes and byte 256 clear.
bool group_nodes_packable(const group_nodes& g);
// The record's size on the wire in its packed form (12 + 2 x entries, rounded up to
// a multiple of 4).
std::size_t group_nodes_packed_size(int entries);

// Writes the header (msg_len and group_count from the records) and the records,
// each packed when pack is set and it is packable. Returns the body bytes (empty when
// it does not fit max_bytes).
std::vector<std::uint8_t> encode_group_connections(const group_connections_header& h,
                                                   const std::vector<group_nodes>& records, bool pack,
                                                   std::size_t max_bytes = kGroupConnectionsMaxSize);

enum class GroupConnectionsError {
  kNone,
  kBadMessageLength,  // "Bad message length."
  kBadGroupCount,     // "Bad group count."
  kBadPacked,         // "Bad packed value."
  kBadGroupLength,    // "Bad group length."
  kRecordTooFar,      // "nxtgrp pointer too large."
  kEntriesTooLarge,   // "Value of entries too large (2)."
};
const char* group_connections_error_text(GroupConnectionsError e);

// Walks a received body of len bytes written in order.
class GroupConnectionsReader {
 public:
  GroupConnectionsReader(const std::uint8_t* data, std::size_t len, ByteOrder order);
  // The header; kNone when msg_len and group_count are usable.
  GroupConnectionsError header(group_connections_header& h);
  // The next record: true and out filled (bitmap unpacked); false at the end of the
  // records or at a malformed one (error() tells which).
  bool next(group_nodes& out);
  GroupConnectionsError error() const { return error_; }
  // Offset of the record last returned, from the start of the body.
  std::size_t record_offset() const { return record_offset_; }

 private:
  const std::uint8_t* data_;
  std::size_t len_;
  ByteOrder order_;
  group_connections_header h_{};
  bool header_ok_ = false;
  int index_ = 0;
  std::size_t pos_ = kGroupConnectionsHeaderSize;
  std::size_t record_offset_ = 0;
  GroupConnectionsError error_ = GroupConnectionsError::kNone;
};

// The body converted to this host's byte order (the form a mayor relays), keeping
// every record's form; false when the body is malformed.
bool group_connections_to_host_order(const std::uint8_t* data, std::size_t len, ByteOrder order,
                                     std::vector<std::uint8_t>& out);

// Drops the records of offsets at or above num_offsets, in place (a body in host
// order); the header's count and length follow.
void group_connectivity_trim_offsets(std::vector<std::uint8_t>& body, int num_offsets);
