/*
 * Lays out and parses notification messages as records with fixed byte offsets: a 20-byte header,
 * fields at known positions, then tables and variable-length data behind them. Message builders
 * start from notify_writer, fill fields by offset and close with finish_message. Readers take a
 * bounded View, check a count against it before looping, and report failure through the return
 * value. IP and node status are bare payloads whose offsets start at 0, with no notification
 * header. No state is shared, but a builder and its reader must agree on each offset.
 */
#include "proto/rm_stream/notifications.h"

#include <cstring>

namespace rmp {

// Makes no size check of its own: stream_message already refuses a notification under 20 bytes,
// and the target ends at byte 19. A class id takes two bytes at 12, where other kinds are read as
// 64 bits.
NotifyHeader read_notify_header(const View& m) {
  NotifyHeader h;
  h.code = m.u16(4);
  h.target_kind = m.u16(8);
  h.target = h.target_kind == kTargetClass ? m.u16(12) : m.u64(12);
  return h;
}

// fixed is the size of the part addressed by offset, raised to 20 if smaller so that the header
// fields have room. For a kind other than class or resource the target argument is not written.
Writer notify_writer(std::uint16_t code, std::uint16_t target_kind, std::uint64_t target, std::size_t fixed,
                     ByteOrder order) {
  Writer w(fixed < kNotifyHeaderSize ? kNotifyHeaderSize : fixed, order);
  w.put_u16(4, code);
  w.put_u16(8, target_kind);
  if (target_kind == kTargetClass) w.put_u16(12, static_cast<std::uint16_t>(target));
  else if (target_kind == kTargetResource) w.put_u64(12, target);
  return w;
}

Bytes make_client_id(ByteOrder o) {
  Writer w = notify_writer(kNotClientId, kTargetNone, 0, 24, o);
  w.put_u16(20, 1);
  return w.finish_message(kNotification, false);
}

Bytes make_shmseg_id(std::uint32_t id, ByteOrder o) {
  Writer w = notify_writer(kNotShmSegId, kTargetNone, 0, 24, o);
  w.put_u32(20, id);
  return w.finish_message(kNotification, false);
}

// The area at 32 follows the layout that read_error_area parses: code at +0, text offsets at +4,
// +8 and +20, argument count at +24. Word 24 holds the area's own offset, which
// read_error_notification follows to the code.
Bytes make_error(std::uint32_t kind, std::uint32_t code, ByteOrder o) {
  Writer w = notify_writer(kNotError, kTargetManager, 0, 76, o);
  w.put_u32(20, kind);
  w.put_u32(24, 32);
  w.put_u32(32, code);
  // Covers words 36 and 40, the text offsets at +4 and +8 of the area. All-ones bytes read the
  // same in either byte order.
  std::memset(w.at(36), 0xFF, 8);
  w.put_u32(52, kNone);
  return w.finish_message(kNotification, false);
}

Bytes make_recovery_complete(std::uint16_t class_id, ByteOrder o) {
  Writer w = notify_writer(kNotRecoveryComplete, kTargetClass, class_id, 20, o);
  return w.finish_message(kNotification, false);
}

Bytes make_tav_message(std::uint16_t code, std::uint32_t type, std::uint32_t word, const Bytes& data, ByteOrder o) {
  Writer w = notify_writer(code, kTargetManager, 0, 32, o);
  w.put_u32(20, type);
  w.put_u32(24, word);
  w.put_u32(28, static_cast<std::uint32_t>(data.size()));
  w.append(data.data(), data.size());
  // The flag is false towards a manager, as in the other daemon-side builders, and true for the
  // opposite direction.
  return w.finish_message(kNotification, code != kNotMessageToRm);
}

// Accepts two forms. From 24 to 31 bytes the message is a type alone, with word 0 and empty data;
// from 32 bytes the word, length and data must be there. The data is a view on the message's
// bytes, so those must outlive it.
bool read_tav_message(const View& m, TavMessage* out) {
  if (!m.has(20, 4)) return false;
  out->type = m.u32(20);
  out->word = 0;
  out->data = View(nullptr, 0, m.order());
  if (m.size() < 32) return true;  // a type alone
  out->word = m.u32(24);
  std::uint32_t n = m.u32(28);
  // In a 40-byte message a length of 8 fits, while 9 is refused.
  if (!m.has(32, n)) return false;
  out->data = m.sub(32, n);
  return true;
}

// Both outputs are assigned before ok() is consulted, so they mean something only when the result
// is true.
bool read_error_notification(const View& m, std::uint32_t* kind, std::uint32_t* code) {
  *kind = m.u32(20);
  std::uint32_t at = m.u32(24);
  *code = m.u32(at);
  return m.ok();
}

// Entries of 8 bytes start at 16: a reachable word and the offset of the address text. With two
// addresses the table ends at 32 and the texts follow it.
Bytes make_ip_status(std::uint64_t node_id, const std::vector<IpAddressStatus>& addresses, ByteOrder o) {
  Writer w(16 + 8 * addresses.size(), o);
  w.put_u64(0, node_id);
  w.put_u32(8, static_cast<std::uint32_t>(addresses.size()));
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    w.put_u32(16 + 8 * i, addresses[i].reachable ? 1 : 0);
    // Appending may move the buffer, so the entry is addressed by offset and filled once the
    // text's position is known.
    std::size_t at = w.append_text(addresses[i].address.substr(0, 31));
    w.put_u32(20 + 8 * i, static_cast<std::uint32_t>(at));
  }
  return std::move(w.bytes());
}

// A bad count leaves the list untouched, but a bad text offset further on returns false with the
// earlier entries already in it.
bool read_ip_status(const View& d, std::uint64_t* node_id, std::vector<IpAddressStatus>* out) {
  *node_id = d.u64(0);
  std::uint32_t n = d.u32(8);
  if (!d.ok() || !d.array_fits(16, n, 8)) return false;
  out->clear();
  for (std::uint32_t i = 0; i < n; ++i) {
    IpAddressStatus a;
    a.reachable = d.u32(16 + 8 * i) == 1;
    const char* t = d.text(d.u32(20 + 8 * i));
    if (!t) return false;
    a.address = t;
    out->push_back(std::move(a));
  }
  return d.ok();
}

Bytes make_node_status(std::uint64_t node_id, bool up, ByteOrder o) {
  Writer w(16, o);
  w.put_u64(0, node_id);
  w.put_u32(12, up ? 1 : 0);
  return std::move(w.bytes());
}

bool read_node_status(const View& d, std::uint64_t* node_id, bool* up) {
  *node_id = d.u64(0);
  *up = d.u32(12) == 1;
  return d.ok();
}

// The name goes directly behind the 32-byte fixed part with no offset word, because
// read_identification looks for it at 32. Nothing may be appended before it.
Bytes make_identification(const std::string& name, ByteOrder o) {
  Writer w = notify_writer(kNotIdentification, kTargetNone, 0, 32, o);
  w.append_text(name);
  return w.finish_message(kNotification);
}

bool read_identification(const View& m, std::string* name) {
  const char* t = m.text(32);
  if (!t || !m.ok()) return false;
  *name = t;
  return true;
}

Bytes make_shmseg_ready(std::uint32_t id, ByteOrder o) {
  Writer w = notify_writer(kNotShmSegReady, kTargetNone, 0, 24, o);
  w.put_u32(20, id);
  return w.finish_message(kNotification);
}

Bytes make_shmseg_exhausted(ByteOrder o) {
  return notify_writer(kNotShmSegExhausted, kTargetNone, 0, 20, o).finish_message(kNotification);
}

// The count is at 20 and the 20-byte handles start at 24, so three handles make a fixed part of 84
// bytes.
Bytes make_rsrcs_undefined(std::uint16_t class_id, const std::vector<kz_resource_handle_t>& handles, ByteOrder o) {
  Writer w = notify_writer(kNotRsrcsUndefined, kTargetClass, class_id, 24 + 20 * handles.size(), o);
  w.put_u32(20, static_cast<std::uint32_t>(handles.size()));
  for (std::size_t i = 0; i < handles.size(); ++i) w.put_handle(24 + 20 * i, handles[i]);
  return w.finish_message(kNotification);
}

bool read_rsrcs_undefined(const View& m, std::vector<kz_resource_handle_t>* handles) {
  std::uint32_t n = m.u32(20);
  if (!m.ok() || !m.array_fits(24, n, 20)) return false;
  handles->clear();
  for (std::uint32_t i = 0; i < n; ++i) handles->push_back(m.handle(24 + 20ull * i));
  return m.ok();
}

// Values that need storage are gathered in a separate area, so their slot offsets count from the
// area's start and stay valid wherever it lands in the message.
Bytes make_attrs_modified(std::uint16_t code, std::uint16_t target_kind, std::uint64_t target,
                          const std::vector<AttrValueIn>& values, ByteOrder o) {
  std::size_t fixed = 32 + 16 * values.size();
  Writer w = notify_writer(code, target_kind, target, fixed, o);
  Bytes area;
  w.put_u32(28, static_cast<std::uint32_t>(values.size()));
  for (std::size_t i = 0; i < values.size(); ++i) {
    Slot s;
    // A value that cannot be encoded keeps its entry, id and type with a default slot, so the
    // count still matches the table.
    if (!put_value(values[i].type, values[i].value, &area, &s, o)) s = Slot{};
    std::size_t e = 32 + 16 * i;
    w.put_u32(e, static_cast<std::uint32_t>(values[i].id));
    w.put_u32(e + 4, values[i].type);
    w.put_u32(e + 8, static_cast<std::uint32_t>(s.bits));
    w.put_u32(e + 12, static_cast<std::uint32_t>(s.bits >> 32));
  }
  std::size_t at = area.empty() ? kNone : w.append(area.data(), area.size(), 8);
  w.put_u32(20, static_cast<std::uint32_t>(at));
  w.put_u32(24, static_cast<std::uint32_t>(area.size()));
  return w.finish_message(kNotification);
}

bool read_attrs_modified(const View& m, std::vector<AttrEntry>* entries, View* area) {
  // Word 24 is not read: the value area runs from its offset to the message's
  // end, which bounds every value in it.
  std::uint32_t off = m.u32(20), n = m.u32(28);
  if (!m.ok() || !m.array_fits(32, n, 16)) return false;
  if (off == kNone) {
    *area = View(nullptr, 0, m.order());
  } else {
    // An offset beyond the end is refused first; otherwise the subtraction below would wrap.
    if (!m.has(off, 0)) return false;
    *area = m.sub(off, m.size() - off);
  }
  entries->clear();
  for (std::uint32_t i = 0; i < n; ++i) {
    std::size_t e = 32 + 16ull * i;
    // The slot stays as two words, low half first; AttrEntry::slot() joins them.
    entries->push_back(AttrEntry{static_cast<std::int32_t>(m.u32(e)), m.u32(e + 4), m.u32(e + 8), m.u32(e + 12)});
  }
  return m.ok();
}

// The handle fills 20 to 39, the count is at 40 and the 12-byte entries start at 48. Entry 2 thus
// has its id at 72, seq at 76 and change at 80.
Bytes make_match_set_change(std::uint16_t class_id, const kz_resource_handle_t& handle,
                            const std::vector<MatchSetEntry>& entries, ByteOrder o) {
  Writer w = notify_writer(kNotMatchSetChange, kTargetClass, class_id, 48 + 12 * entries.size(), o);
  w.put_handle(20, handle);
  w.put_u32(40, static_cast<std::uint32_t>(entries.size()));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    w.put_u32(48 + 12 * i, entries[i].id);
    w.put_u32(52 + 12 * i, entries[i].seq);
    w.put_u32(56 + 12 * i, entries[i].change);
  }
  return w.finish_message(kNotification);
}

bool read_match_set_change(const View& m, kz_resource_handle_t* handle, std::vector<MatchSetEntry>* entries) {
  *handle = m.handle(20);
  std::uint32_t n = m.u32(40);
  if (!m.ok() || !m.array_fits(48, n, 12)) return false;
  entries->clear();
  for (std::uint32_t i = 0; i < n; ++i)
    entries->push_back({m.u32(48 + 12ull * i), m.u32(52 + 12ull * i), m.u32(56 + 12ull * i)});
  return m.ok();
}

Bytes make_rsrc_moved(std::uint16_t class_id, const kz_resource_handle_t& handle, std::uint64_t node_id, ByteOrder o) {
  Writer w = notify_writer(kNotRsrcMoved, kTargetClass, class_id, 48, o);
  w.put_handle(20, handle);
  w.put_u64(40, node_id);
  return w.finish_message(kNotification);
}

// With no count to check, the single ok() after both reads covers them; the outputs are valid only
// on true.
bool read_rsrc_moved(const View& m, kz_resource_handle_t* handle, std::uint64_t* node_id) {
  *handle = m.handle(20);
  *node_id = m.u64(40);
  return m.ok();
}

}  // namespace rmp
