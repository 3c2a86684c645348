#include "pulsard/connectivity/group_connections_codec.h"

#include <cstring>

#include "hb_common/types/id_codec.h"

namespace {

int nonzero_bytes(const group_nodes& g) {
  int n = 0;
  for (std::uint8_t b : g.nodes) n += b != 0;
  return n;
}

}  // namespace

bool group_nodes_packable(const group_nodes& g) {
  const int e = nonzero_bytes(g);
  return e >= 1 && e <= MAX_GCM_NODE_ENTRIES_PACKED && g.nodes[kNodeBitmapBytes - 1] == 0;
}

std::size_t group_nodes_packed_size(int entries) {
  return (kGroupNodesHeaderSize + 2 * static_cast<std::size_t>(entries) + 3) / 4 * 4;
}

std::vector<std::uint8_t> encode_group_connections(const group_connections_header& h,
                                                   const std::vector<group_nodes>& records, bool pack,
                                                   std::size_t max_bytes) {
  std::size_t total = kGroupConnectionsHeaderSize;
  for (const group_nodes& g : records)
    total += pack && group_nodes_packable(g) ? group_nodes_packed_size(nonzero_bytes(g)) : kGroupNodesUnpackedSize;
  if (total > max_bytes || records.size() > static_cast<std::size_t>(MAX_GROUPS_ACCESSIBLE)) return {};
  std::vector<std::uint8_t> out(total, 0);
  ByteWriter w(out.data(), out.size(), kHostOrder);
  w.u32(h.serial_number);
  w.i32(static_cast<std::int32_t>(total));
  w.i32(static_cast<std::int32_t>(records.size()));
  encode_gsid(w, h.group_leader);
  encode_gsid(w, h.group_id);
  for (const group_nodes& g : records) {
    const int entries = nonzero_bytes(g);
    encode_gsid(w, g.group_id);
    w.u8(g.adapter_index);
    if (pack && group_nodes_packable(g)) {
      const std::size_t size = group_nodes_packed_size(entries);
      w.u8(static_cast<std::uint8_t>(size));
      w.u8(1);
      w.u8(static_cast<std::uint8_t>(entries));
      std::uint8_t index[kNodeBitmapBytes];
      int j = 0;
      for (int b = 0; b < kNodeBitmapBytes; ++b) {
        if (g.nodes[b] == 0) continue;
        w.u8(g.nodes[b]);
        index[j++] = static_cast<std::uint8_t>(b);
      }
      w.bytes(index, static_cast<std::size_t>(j));
      w.zeros(size - kGroupNodesHeaderSize - 2 * static_cast<std::size_t>(j));
    } else {
      w.u8(16);
      w.u8(0);
      w.u8(static_cast<std::uint8_t>(entries > 255 ? 255 : entries));
      w.bytes(g.nodes, kNodeBitmapBytes);
      w.zeros(3);
    }
  }
  if (!w.ok()) return {};
  return out;
}

const char* group_connections_error_text(GroupConnectionsError e) {
  switch (e) {
    case GroupConnectionsError::kNone: return "";
    case GroupConnectionsError::kBadMessageLength: return "Bad message length.";
    case GroupConnectionsError::kBadGroupCount: return "Bad group count.";
    case GroupConnectionsError::kBadPacked: return "Bad packed value.";
    case GroupConnectionsError::kBadGroupLength: return "Bad group length.";
    case GroupConnectionsError::kRecordTooFar: return "nxtgrp pointer too large.";
    case GroupConnectionsError::kEntriesTooLarge: return "Value of entries too large (2).";
  }
  return "";
}

GroupConnectionsReader::GroupConnectionsReader(const std::uint8_t* data, std::size_t len, ByteOrder order)
    : data_(data), len_(len), order_(order) {}

GroupConnectionsError GroupConnectionsReader::header(group_connections_header& h) {
  ByteReader r(data_, len_, order_);
  if (!r.u32(h.serial_number) || !r.i32(h.msg_len) || !r.i32(h.group_count) || !decode_gsid(r, h.group_leader) ||
      !decode_gsid(r, h.group_id))
    return error_ = GroupConnectionsError::kBadMessageLength;
  if (h.msg_len < 0 || static_cast<std::size_t>(h.msg_len) > len_ ||
      static_cast<std::size_t>(h.msg_len) < kGroupConnectionsHeaderSize)
    return error_ = GroupConnectionsError::kBadMessageLength;
  if (h.group_count < 0 || h.group_count > MAX_GROUPS_ACCESSIBLE) return error_ = GroupConnectionsError::kBadGroupCount;
  h_ = h;
  header_ok_ = true;
  return error_ = GroupConnectionsError::kNone;
}

bool GroupConnectionsReader::next(group_nodes& out) {
  if (!header_ok_ || error_ != GroupConnectionsError::kNone || index_ >= h_.group_count) return false;
  const std::size_t end = static_cast<std::size_t>(h_.msg_len);
  if (end - pos_ < kGroupNodesHeaderSize) {
    error_ = GroupConnectionsError::kRecordTooFar;
    return false;
  }
  ByteReader r(data_ + pos_, end - pos_, order_);
  std::memset(&out, 0, sizeof out);
  decode_gsid(r, out.group_id);
  r.u8(out.adapter_index);
  r.u8(out.len);
  r.u8(out.packed);
  r.u8(out.entries);
  if (out.packed > 4) {
    error_ = GroupConnectionsError::kBadPacked;
    return false;
  }
  if (out.packed != 0 && out.len < 16) {
    error_ = GroupConnectionsError::kBadGroupLength;
    return false;
  }
  const std::size_t size = out.packed != 0 ? out.len : kGroupNodesUnpackedSize;
  if (size > end - pos_) {
    error_ = GroupConnectionsError::kRecordTooFar;
    return false;
  }
  const std::uint8_t* nodes = data_ + pos_ + kGroupNodesHeaderSize;
  if (out.packed != 0) {
    if (out.entries > (out.len - kGroupNodesHeaderSize) / 2) {
      error_ = GroupConnectionsError::kEntriesTooLarge;
      return false;
    }
    for (int i = 0; i < out.entries; ++i) out.nodes[nodes[out.entries + i]] |= nodes[i];
  } else {
    std::memcpy(out.nodes, nodes, kNodeBitmapBytes);
  }
  record_offset_ = pos_;
  pos_ += size;
  ++index_;
  return true;
}

bool group_connections_to_host_order(const std::uint8_t* data, std::size_t len, ByteOrder order,
                                     std::vector<std::uint8_t>& out) {
  GroupConnectionsReader reader(data, len, order);
  group_connections_header h;
  if (reader.header(h) != GroupConnectionsError::kNone) return false;
  out.assign(data, data + h.msg_len);
  ByteWriter w(out.data(), kGroupConnectionsHeaderSize, kHostOrder);
  w.u32(h.serial_number);
  w.i32(h.msg_len);
  w.i32(h.group_count);
  encode_gsid(w, h.group_leader);
  encode_gsid(w, h.group_id);
  group_nodes g;
  int n = 0;
  while (reader.next(g)) {
    ByteWriter rw(out.data() + reader.record_offset(), 8, kHostOrder);
    encode_gsid(rw, g.group_id);
    ++n;
  }
  return reader.error() == GroupConnectionsError::kNone && n == h.group_count;
}

void group_connectivity_trim_offsets(std::vector<std::uint8_t>& body, int num_offsets) {
  GroupConnectionsReader reader(body.data(), body.size(), kHostOrder);
  group_connections_header h;
  if (reader.header(h) != GroupConnectionsError::kNone) return;
  std::vector<std::uint8_t> kept(body.begin(), body.begin() + kGroupConnectionsHeaderSize);
  group_nodes g;
  int count = 0;
  bool dropped = false;
  while (reader.next(g)) {
    const std::size_t at = reader.record_offset();
    const std::size_t size = g.packed != 0 ? g.len : kGroupNodesUnpackedSize;
    if (g.adapter_index < num_offsets) {
      kept.insert(kept.end(), body.begin() + static_cast<long>(at), body.begin() + static_cast<long>(at + size));
      ++count;
    } else {
      dropped = true;
    }
  }
  if (!dropped) return;
  ByteWriter w(kept.data() + 4, 8, kHostOrder);
  w.i32(static_cast<std::int32_t>(kept.size()));
  w.i32(count);
  body.swap(kept);
}
