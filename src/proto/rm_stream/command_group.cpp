/*
 * Lays out command groups as flat byte messages and parses them back with their offsets and counts
 * checked. A command starts in command_writer, gets its fields at fixed offsets and is closed by
 * finish_command; the group builders place finished commands behind the header and fill the header
 * last, when the total length is known. Reading goes the other way: read_command_group splits a
 * message into views, command_code tells what a view holds, and the reader for that code decodes
 * it. Commands that carry values gather their variable data in a separate area, appended after the
 * fixed part.
 */
#include "proto/rm_stream/command_group.h"

#include <algorithm>

#include "proto/rm_stream/frame.h"

namespace rmp {

// Every target is 16 bytes, the width of the bind group's command element,
// rather than 12 for the targets of client commands: a manager reads each
// target list at one width.
void put_target(std::uint8_t* p, const Target& t, ByteOrder o) {
  store_u16(p, t.kind, o);
  store_u16(p + 2, t.slot, o);
  // The zero word fills the gap before the 64-bit value at offset 8; read_target skips it.
  store_u32(p + 4, 0, o);
  store_u64(p + 8, t.value, o);
}

Target read_target(const View& v, std::uint64_t at) {
  Target t;
  t.kind = v.u16(at);
  t.slot = v.u16(at + 2);
  t.value = v.u64(at + 8);
  return t;
}

// h must have room for 56 + 8 * n bytes, n being the number of offsets. With 2 commands the table
// ends at 72, and that is also the shared offset written here, so the caller must put the shared
// data directly behind the table.
void fill_group_header(std::uint8_t* h, std::uint32_t total, std::uint32_t index, std::uint32_t seq,
                       std::uint32_t shared_len, std::uint32_t target_count, std::uint32_t targets_off,
                       const std::vector<std::uint32_t>& offs, ByteOrder o, std::uint32_t identity_off) {
  std::uint32_t n = static_cast<std::uint32_t>(offs.size());
  store_u32(h, message_word(kCommandGroup, total), o);
  store_u32(h + kGhBlockIndex, index, o);
  store_u32(h + kGhBlockSeq, seq, o);
  store_u32(h + 12, 0, o);
  store_u32(h + kGhTargetCount, target_count, o);
  store_u32(h + kGhCommandCount, n, o);
  store_u32(h + 24, 0, o);
  store_u32(h + kGhSharedLen, shared_len, o);
  store_u32(h + kGhIdentityOff, identity_off, o);
  store_u32(h + 36, 0, o);
  store_u32(h + kGhSharedOff, static_cast<std::uint32_t>(kGroupHeaderSize + kGroupCommandEntry * n), o);
  store_u32(h + 44, 0, o);
  store_u32(h + kGhTargetsOff, targets_off, o);
  store_u32(h + 52, 0, o);
  for (std::uint32_t i = 0; i < n; ++i) {
    store_u32(h + kGhCommands + kGroupCommandEntry * i, offs[i], o);
    store_u32(h + kGhCommands + kGroupCommandEntry * i + 4, 0, o);
  }
}

// Each part starts where the message ends at that moment, and that size becomes its offset. With 2
// commands and 10 shared bytes the head is 72, the shared data ends at 82, and the next part
// starts at 88.
Bytes make_command_group(std::uint32_t index, std::uint32_t seq, const Bytes& shared, const std::vector<Target>& targets,
                         const std::vector<Bytes>& commands, ByteOrder o, const Bytes& identity) {
  std::size_t head = kGroupHeaderSize + kGroupCommandEntry * commands.size();
  Bytes m(head, 0);
  m.insert(m.end(), shared.begin(), shared.end());
  while (m.size() % 8) m.push_back(0);
  std::uint32_t identity_off = kNone;
  if (!identity.empty()) {
    identity_off = static_cast<std::uint32_t>(m.size());
    m.insert(m.end(), identity.begin(), identity.end());
    while (m.size() % 8) m.push_back(0);
  }
  std::vector<std::uint32_t> offs;
  // Commands are joined without padding, so they stay on multiples of 8 only because
  // finish_command rounded each one up.
  for (const Bytes& c : commands) {
    offs.push_back(static_cast<std::uint32_t>(m.size()));
    m.insert(m.end(), c.begin(), c.end());
  }
  std::uint32_t targets_off = static_cast<std::uint32_t>(m.size());
  for (const Target& t : targets) {
    std::size_t at = m.size();
    m.resize(at + kTargetSize, 0);
    put_target(m.data() + at, t, o);
  }
  // Comes last because appending may move the buffer and the total is known only now. The shared
  // length is the unpadded one, so a reader does not see the fill bytes as data.
  fill_group_header(m.data(), static_cast<std::uint32_t>(m.size()), index, seq, static_cast<std::uint32_t>(shared.size()),
                    static_cast<std::uint32_t>(targets.size()), targets_off, offs, o, identity_off);
  return m;
}

// Returns false at the first part that does not fit, and out may then be partly filled, so a
// caller must not use it after a failure. The offsets of the shared data and of the target list
// are ignored when their length or count is 0.
bool read_command_group(const View& msg, CommandGroup* out) {
  std::uint32_t n = msg.u32(kGhCommandCount), t = msg.u32(kGhTargetCount);
  // The count comes from the message, so the table must fit before the loop below trusts it.
  if (!msg.ok() || !msg.array_fits(kGhCommands, n, kGroupCommandEntry)) return false;
  out->block_index = msg.u32(kGhBlockIndex);
  out->block_seq = msg.u32(kGhBlockSeq);
  std::uint32_t shared_len = msg.u32(kGhSharedLen), shared_off = msg.u32(kGhSharedOff);
  out->shared = shared_len ? msg.sub(shared_off, shared_len) : View(nullptr, 0, msg.order());
  if (shared_len && !msg.has(shared_off, shared_len)) return false;
  std::uint32_t targets_off = msg.u32(kGhTargetsOff);
  if (t && !msg.array_fits(targets_off, t, kTargetSize)) return false;
  out->targets.clear();
  for (std::uint32_t i = 0; i < t; ++i) out->targets.push_back(read_target(msg, targets_off + kTargetSize * i));
  out->commands.clear();
  for (std::uint32_t i = 0; i < n; ++i) {
    std::uint32_t off = msg.u32(kGhCommands + kGroupCommandEntry * i);
    std::uint32_t len = msg.u32(off);
    // The minimum of 8 bytes guarantees that each command view holds its length word and its code.
    // The view ends at the command's own length, so its reader cannot run into the next command.
    if (len < kCommandHeaderSize || !msg.has(off, len)) return false;
    out->commands.push_back(msg.sub(off, len));
  }
  return msg.ok();
}

// Sets the code but not the length at offset 0, which finish_command writes. A fixed part below 8
// is raised to the header size.
Writer command_writer(std::uint16_t code, std::size_t fixed, ByteOrder o) {
  Writer w(fixed < kCommandHeaderSize ? kCommandHeaderSize : fixed, o);
  w.put_u16(4, code);
  return w;
}

Bytes finish_command(Writer& w) {
  // Padding comes before the length is stored, so the length word counts the fill bytes: a 14-byte
  // command is recorded as 16.
  w.pad(8);
  w.put_u32(0, static_cast<std::uint32_t>(w.size()));
  // The bytes are moved out, so the writer must not be used for this command afterwards.
  return std::move(w.bytes());
}

// The offsets are computed up front because nothing is padded: a 20-byte locale record behind the
// 64-byte head puts the target at 84 and the command at 100. The group names no identity.
Bytes make_single_command_group(std::uint32_t index, std::uint32_t seq, const Bytes& locale, const Target& target,
                                const Bytes& command, ByteOrder o) {
  const std::size_t head = kGroupHeaderSize + kGroupCommandEntry;
  const std::uint32_t targets_off = static_cast<std::uint32_t>(head + locale.size());
  const std::uint32_t command_off = static_cast<std::uint32_t>(targets_off + kTargetSize);
  Bytes m(command_off, 0);
  std::copy(locale.begin(), locale.end(), m.begin() + static_cast<std::ptrdiff_t>(head));
  put_target(m.data() + targets_off, target, o);
  m.insert(m.end(), command.begin(), command.end());
  fill_group_header(m.data(), static_cast<std::uint32_t>(m.size()), index, seq, static_cast<std::uint32_t>(locale.size()),
                    1, targets_off, {command_off}, o, kNone);
  return m;
}

Bytes make_bind_rccp_group(const Bytes& locale, const std::vector<std::uint16_t>& classes, ByteOrder o) {
  return make_single_command_group(0, 0, locale, Target{kTargetManager, 0, 0}, make_bind_rccp(classes, o), o);
}

// Class ids start at 14, right after the count at 8 and a reserved 16-bit field. Three classes
// need 14 + 6 = 20 bytes, which finish_command rounds to 24.
Bytes make_bind_rccp(const std::vector<std::uint16_t>& classes, ByteOrder o) {
  Writer w = command_writer(kCmdBindRccp, 14 + 2 * classes.size(), o);
  w.put_u32(8, static_cast<std::uint32_t>(classes.size()));
  for (std::size_t i = 0; i < classes.size(); ++i) w.put_u16(14 + 2 * i, classes[i]);
  return finish_command(w);
}

bool read_bind_rccp(const View& c, std::vector<std::uint16_t>* classes) {
  std::uint32_t n = c.u32(8);
  // The same pattern guards the other list readers: the count is checked against the command's
  // size before anything is cleared or appended, so a list that does not fit leaves the caller's
  // vector as it was.
  if (!c.ok() || !c.array_fits(14, n, 2)) return false;
  classes->clear();
  for (std::uint32_t i = 0; i < n; ++i) classes->push_back(c.u16(14 + 2ull * i));
  return c.ok();
}

Bytes make_bind_rcp(const std::vector<BindRcpEntry>& e, ByteOrder o) {
  // Entries run from 12 to 12 + 24 * n; the fixed part is 4 bytes larger, which makes it a
  // multiple of 8 already. One entry fills 12 to 35 in a 40-byte command.
  Writer w = command_writer(kCmdBindRcp, 16 + 24 * e.size(), o);
  w.put_u32(8, static_cast<std::uint32_t>(e.size()));
  for (std::size_t i = 0; i < e.size(); ++i) {
    w.put_handle(12 + 24 * i, e[i].handle);
    // The reference follows the 20-byte handle, so entry i has it at 12 + 20 + 24 * i.
    w.put_u32(32 + 24 * i, e[i].ref);
  }
  return finish_command(w);
}

bool read_bind_rcp(const View& c, std::vector<BindRcpEntry>* e) {
  std::uint32_t n = c.u32(8);
  if (!c.ok() || !c.array_fits(12, n, 24)) return false;
  e->clear();
  for (std::uint32_t i = 0; i < n; ++i) e->push_back({c.handle(12 + 24ull * i), c.u32(32 + 24ull * i)});
  return c.ok();
}

Bytes make_unbind_rcp(const std::vector<std::uint32_t>& idx, ByteOrder o) {
  Writer w = command_writer(kCmdUnbindRcp, 12 + 4 * idx.size(), o);
  w.put_u32(8, static_cast<std::uint32_t>(idx.size()));
  // Keeps only the low 24 bits, so a full tag may be passed: 0x05000012 is sent as 0x12. The
  // reader returns the word as it stands.
  for (std::size_t i = 0; i < idx.size(); ++i) w.put_u32(12 + 4 * i, idx[i] & 0xFFFFFF);
  return finish_command(w);
}

bool read_unbind_rcp(const View& c, std::vector<std::uint32_t>* idx) {
  std::uint32_t n = c.u32(8);
  if (!c.ok() || !c.array_fits(12, n, 4)) return false;
  idx->clear();
  for (std::uint32_t i = 0; i < n; ++i) idx->push_back(c.u32(12 + 4ull * i));
  return c.ok();
}

// A null or empty select string chooses the plain enumerate command, so the selecting form is sent
// only with a real string.
Bytes make_enumerate(const char* select, ByteOrder o) {
  if (!select || !*select) {
    Writer w = command_writer(kCmdEnumRsrc, 8, o);
    return finish_command(w);
  }
  Writer w = command_writer(kCmdEnumSelectRsrc, 8, o);
  w.append_text(select);
  return finish_command(w);
}

// Any code other than plain enumerate is read as the selecting form, so the caller must have
// dispatched on the code first.
bool read_enumerate(const View& c, std::string* select) {
  select->clear();
  if (command_code(c) == kCmdEnumRsrc) return c.ok();
  const char* t = c.text(8);
  if (!t) return false;
  *select = t;
  return true;
}

// Handles are 20 bytes with no gap between them: the second starts at 32.
Bytes make_validate_handles(const std::vector<kz_resource_handle_t>& h, ByteOrder o) {
  Writer w = command_writer(kCmdValidateHandles, 12 + 20 * h.size(), o);
  w.put_u32(8, static_cast<std::uint32_t>(h.size()));
  for (std::size_t i = 0; i < h.size(); ++i) w.put_handle(12 + 20 * i, h[i]);
  return finish_command(w);
}

bool read_validate_handles(const View& c, std::vector<kz_resource_handle_t>* h) {
  std::uint32_t n = c.u32(8);
  if (!c.ok() || !c.array_fits(12, n, 20)) return false;
  h->clear();
  for (std::uint32_t i = 0; i < n; ++i) h->push_back(c.handle(12 + 20ull * i));
  return c.ok();
}

bool command_data_area(const View& c, View* area) {
  std::uint32_t off = c.u32(8), len = c.u32(12);
  if (!c.ok()) return false;
  // An offset of kNone means no area, and the length beside it is then ignored. This is the form
  // put_area writes for empty data.
  if (off == kNone) {
    *area = View(nullptr, 0, c.order());
    return true;
  }
  // The offset counts from the start of the command, not of the group.
  if (!c.has(off, len)) return false;
  *area = c.sub(off, len);
  return true;
}

// The count and the entries sit at different places in define (32 and 40) and set (16 and 24), so
// the caller gives both offsets. Entry i spans 16 bytes: id at 0, type at 4, slot at 8.
bool read_value_entries(const View& c, std::size_t count_off, std::size_t entries_off, std::vector<ValueEntry>* out) {
  std::uint32_t n = c.u32(count_off);
  if (!c.ok() || !c.array_fits(entries_off, n, 16)) return false;
  out->clear();
  for (std::uint32_t i = 0; i < n; ++i) {
    std::size_t e = entries_off + 16ull * i;
    ValueEntry v;
    v.id = static_cast<std::int32_t>(c.u32(e));
    v.type = c.u32(e + 4);
    // The type must be read first, since it decides how the slot is decoded.
    v.slot = read_slot(c, e + 8, v.type);
    out->push_back(v);
  }
  return c.ok();
}

namespace {

// Type and slot offsets are separate arguments because commands place the pair differently, and 4
// bytes lie between the type and its slot.
ArgValue read_arg(const View& c, std::size_t type_off, std::size_t slot_off) {
  ArgValue a;
  a.type = c.u32(type_off);
  a.slot = read_slot(c, slot_off, a.type);
  return a;
}

// Value entries {id, type, slot} at `entries_off` (the data area goes last).
void put_entries(Writer& w, std::size_t entries_off, const std::vector<ValueOut>& values, Bytes* area) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    Slot s;
    // A value that cannot be encoded still gets its entry, with a default slot, so the count
    // already written stays true.
    if (!put_value(values[i].type, values[i].value, area, &s, w.order())) s = Slot{};
    std::size_t e = entries_off + 16 * i;
    w.put_u32(e, static_cast<std::uint32_t>(values[i].id));
    w.put_u32(e + 4, values[i].type);
    write_slot(w.at(e + 8), values[i].type, s, w.order());
  }
}

// Must run after the values and the argument are encoded, because they add to the area and its
// offset and length are fixed here.
void put_area(Writer& w, const Bytes& area) {
  if (area.empty()) {
    w.put_u32(8, kNone);
    w.put_u32(12, 0);
    return;
  }
  std::size_t at = w.append(area.data(), area.size(), 8);
  w.put_u32(8, static_cast<std::uint32_t>(at));
  w.put_u32(12, static_cast<std::uint32_t>(area.size()));
}

// A null argument writes only the type KZ_NONE. An argument that cannot be encoded keeps the
// structured data type but gets kNone in its slot.
void put_arg(Writer& w, std::size_t type_off, std::size_t slot_off, const kz_value_t* arg, Bytes* area) {
  if (!arg) {
    w.put_u32(type_off, KZ_NONE);
    return;
  }
  Slot s;
  if (!put_value(KZ_SD_PTR, *arg, area, &s, w.order())) s = Slot{static_cast<std::uint64_t>(kNone)};
  w.put_u32(type_off, KZ_SD_PTR);
  write_slot(w.at(slot_off), KZ_SD_PTR, s, w.order());
}

}  // namespace

// The argument and entries are decoded into slots only; the area is returned beside them for the
// caller to resolve what a slot refers to.
bool read_define(const View& c, DefineCmd* out) {
  out->arg = read_arg(c, 16, 24);
  return command_data_area(c, &out->area) && read_value_entries(c, 32, 40, &out->values);
}

// The argument is encoded before the values, so its data comes first in the shared area. With two
// values the fixed part is 40 + 32 = 72 bytes, and the area follows it.
Bytes make_define(const std::vector<ValueOut>& values, const kz_value_t* arg, ByteOrder o) {
  Writer w = command_writer(kCmdDefineRsrc, 40 + 16 * values.size(), o);
  Bytes area;
  put_arg(w, 16, 24, arg, &area);
  w.put_u32(32, static_cast<std::uint32_t>(values.size()));
  put_entries(w, 40, values, &area);
  put_area(w, area);
  return finish_command(w);
}

bool read_undefine(const View& c, UndefineCmd* out) {
  out->arg = read_arg(c, 16, 24);
  out->handle = c.handle(36);
  // Exactly one handle is accepted; any other count makes the read fail.
  return command_data_area(c, &out->area) && c.u32(32) == 1 && c.ok();
}

Bytes make_undefine(const kz_resource_handle_t& h, ByteOrder o) {
  // The handle occupies 36 to 55, so 56 covers the whole fixed part and is already a multiple of
  // 8. There is no argument and no data.
  Writer w = command_writer(kCmdUndefineRsrc, 56, o);
  w.put_u32(16, KZ_NONE);
  w.put_u32(32, 1);
  w.put_handle(36, h);
  put_area(w, {});
  return finish_command(w);
}

bool read_set(const View& c, SetCmd* out) {
  return command_data_area(c, &out->area) && read_value_entries(c, 16, 24, &out->values);
}

Bytes make_set(const std::vector<ValueOut>& values, ByteOrder o) {
  Writer w = command_writer(kCmdSetAttrValue, 24 + 16 * values.size(), o);
  Bytes area;
  w.put_u32(16, static_cast<std::uint32_t>(values.size()));
  put_entries(w, 24, values, &area);
  put_area(w, area);
  return finish_command(w);
}

Bytes make_get_attrs(const std::vector<std::int32_t>& ids, ByteOrder o) {
  Writer w = command_writer(kCmdGetAttrValue, 12 + 4 * ids.size(), o);
  w.put_u32(8, static_cast<std::uint32_t>(ids.size()));
  for (std::size_t i = 0; i < ids.size(); ++i) w.put_u32(12 + 4 * i, static_cast<std::uint32_t>(ids[i]));
  return finish_command(w);
}

// Serves the get command and both notification commands, since all three put the count at 8 and
// the ids from 12.
bool read_id_list(const View& c, std::vector<std::int32_t>* ids) {
  std::uint32_t n = c.u32(8);
  if (!c.ok() || !c.array_fits(12, n, 4)) return false;
  ids->clear();
  for (std::uint32_t i = 0; i < n; ++i) ids->push_back(static_cast<std::int32_t>(c.u32(12 + 4ull * i)));
  return c.ok();
}

bool read_action(const View& c, ActionCmd* out) {
  out->action_id = static_cast<std::int32_t>(c.u32(16));
  out->input = read_arg(c, 24, 32);
  return command_data_area(c, &out->area) && c.ok();
}

Bytes make_action(std::int32_t action_id, const kz_value_t* input, ByteOrder o) {
  // The input slot at 32 is 8 bytes wide, so the fixed part ends at 40 and the data area goes
  // behind it.
  Writer w = command_writer(kCmdInvokeAction, 40, o);
  Bytes area;
  w.put_u32(16, static_cast<std::uint32_t>(action_id));
  put_arg(w, 24, 32, input, &area);
  put_area(w, area);
  return finish_command(w);
}

// Decodes three commands into one struct. Node ids and options are reset first, so a reused struct
// does not keep values from an earlier command of another kind.
bool read_state_command(const View& c, StateCmd* out) {
  std::uint16_t code = command_code(c);
  out->node_ids.clear();
  out->options = 0;
  if (code == kCmdOnline) {
    out->arg = read_arg(c, 16, 24);
    std::uint32_t n = c.u32(32);
    if (!c.ok() || !c.array_fits(40, n, 8)) return false;
    // The 64-bit factor computes the offset in 64 bits; ids start at 40, so the second is at 48.
    for (std::uint32_t i = 0; i < n; ++i) out->node_ids.push_back(c.u64(40 + 8ull * i));
  } else if (code == kCmdOffline) {
    out->options = c.u32(16);
    // The options word at 16 pushes the argument 8 bytes further than in the other two commands.
    out->arg = read_arg(c, 24, 32);
  } else if (code == kCmdReset) {
    out->arg = read_arg(c, 16, 24);
  } else {
    return false;
  }
  return command_data_area(c, &out->area) && c.ok();
}

// Enable and disable differ only in the code.
Bytes make_pattr_notify(bool enable, const std::vector<std::int32_t>& ids, ByteOrder o) {
  Writer w = command_writer(enable ? kCmdEnablePattrNot : kCmdDisablePattrNot, 12 + 4 * ids.size(), o);
  w.put_u32(8, static_cast<std::uint32_t>(ids.size()));
  for (std::size_t i = 0; i < ids.size(); ++i) w.put_u32(12 + 4 * i, static_cast<std::uint32_t>(ids[i]));
  return finish_command(w);
}

Bytes make_start_monitor(const std::vector<MonitorItem>& items, ByteOrder o) {
  Writer w = command_writer(kCmdStartMonitor, 16 + 8 * items.size(), o);
  // This 16-bit field is always 1 here, and the readers do not check it. The count follows at 12,
  // not at 8 as in the other list commands.
  w.put_u16(8, 1);
  w.put_u32(12, static_cast<std::uint32_t>(items.size()));
  for (std::size_t i = 0; i < items.size(); ++i) {
    w.put_u32(16 + 8 * i, static_cast<std::uint32_t>(items[i].id));
    w.put_u32(20 + 8 * i, items[i].interval);
  }
  return finish_command(w);
}

Bytes make_stop_monitor(const std::vector<std::int32_t>& ids, ByteOrder o) {
  Writer w = command_writer(kCmdStopMonitor, 16 + 4 * ids.size(), o);
  w.put_u16(8, 1);
  w.put_u32(12, static_cast<std::uint32_t>(ids.size()));
  for (std::size_t i = 0; i < ids.size(); ++i) w.put_u32(16 + 4 * i, static_cast<std::uint32_t>(ids[i]));
  return finish_command(w);
}

bool read_start_monitor(const View& c, std::vector<MonitorItem>* items) {
  std::uint32_t n = c.u32(12);
  if (!c.ok() || !c.array_fits(16, n, 8)) return false;
  items->clear();
  for (std::uint32_t i = 0; i < n; ++i)
    items->push_back({static_cast<std::int32_t>(c.u32(16 + 8ull * i)), c.u32(20 + 8ull * i)});
  return c.ok();
}

bool read_stop_monitor(const View& c, std::vector<std::int32_t>* ids) {
  std::uint32_t n = c.u32(12);
  if (!c.ok() || !c.array_fits(16, n, 4)) return false;
  ids->clear();
  for (std::uint32_t i = 0; i < n; ++i) ids->push_back(static_cast<std::int32_t>(c.u32(16 + 4ull * i)));
  return c.ok();
}

Bytes make_start_monitor_match(const MatchCmd& m, ByteOrder o) {
  Writer w = command_writer(kCmdStartMonitorMatch, 20, o);
  // The sequence goes in the high half: seq 2 and id 5 give 0x0000000200000005. The cast to 64
  // bits must come before the shift, or the sequence would be lost.
  w.put_u64(8, std::uint64_t{m.seq} << 32 | m.id);
  w.put_u32(16, m.mode);
  w.append_text(m.select);
  // Length: (24 + the select string's length) rounded up to 8, the layout
  // managers read. The reader below takes the string up to its terminator
  // within the record, so the shorter records of earlier senders still read.
  w.reserve_to(24 + m.select.size());
  return finish_command(w);
}

Bytes make_stop_monitor_match(std::uint32_t id, std::uint32_t seq, ByteOrder o) {
  Writer w = command_writer(kCmdStopMonitorMatch, 16, o);
  w.put_u64(8, std::uint64_t{seq} << 32 | id);
  return finish_command(w);
}

// Handles both start and stop. For stop only the id and sequence are read, the select string is
// cleared, and mode keeps whatever it held before.
bool read_monitor_match(const View& c, MatchCmd* out) {
  std::uint64_t id = c.u64(8);
  out->id = static_cast<std::uint32_t>(id);
  out->seq = static_cast<std::uint32_t>(id >> 32);
  out->select.clear();
  if (command_code(c) == kCmdStartMonitorMatch) {
    out->mode = c.u32(16);
    const char* t = c.text(20);
    if (!t) return false;
    out->select = t;
  }
  return c.ok();
}

}  // namespace rmp
