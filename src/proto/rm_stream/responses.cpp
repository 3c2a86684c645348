/*
 * Parses and builds response messages: a 40-byte header, fixed fields, a table of entries, then
 * error areas and value data appended behind. Offsets to appended data count from the start of the
 * message, with kNone for absent; slot offsets inside a value area count from that area. The
 * readers hand back error offsets unresolved, for read_error_code or read_error_area to follow on
 * the same view. The builders create a ResponseWriter sized for header and table, fill entries by
 * offset, append error areas as they go and call finish last.
 */
#include "proto/rm_stream/responses.h"

namespace rmp {

// Covers bytes 4 to 39 without a size check of its own: stream_message refuses a response under 40
// bytes. As in notifications, a class target is 16 bits wide and another kind 64.
ResponseHeader read_response_header(const View& r) {
  ResponseHeader h;
  h.code = r.u16(4);
  h.flags = r.u16(6);
  h.block_index = r.u32(8);
  h.block_seq = r.u32(12);
  h.command_index = r.u32(16);
  h.target_kind = r.u32(20);
  h.target = h.target_kind == kTargetClass ? r.u16(24) : r.u64(24);
  h.node_id = r.u64(32);
  return h;
}

// True with code 0 means that no error was attached; false means the offset points outside the
// message. Four bytes suffice here, so the area's texts and arguments are not checked.
bool read_error_code(const View& r, std::uint32_t off, std::uint32_t* code) {
  *code = 0;
  if (off == kNone) return true;
  if (!r.has(off, 4)) return false;
  *code = r.u32(off);
  return true;
}

// Reads a 32-byte fixed part, then 12 bytes per argument. An absent area returns true with present
// false. On a false result out may be partly filled, since present is set only after the last
// argument.
bool read_error_area(const View& r, std::uint32_t off, ErrorArea* out, bool* present) {
  *out = ErrorArea{};
  *present = false;
  if (off == kNone) return true;
  if (!r.has(off, 32)) return false;
  out->code = r.u32(off);
  out->set = r.u32(off + 12);
  out->number = r.u32(off + 16);
  std::uint32_t n = r.u32(off + 24);
  // An offset of kNone leaves the string empty and counts as success. Text offsets are relative to
  // the message, not to the area.
  auto text = [&](std::uint32_t field, std::string* s) {
    std::uint32_t at = r.u32(field);
    if (at == kNone) return true;
    const char* t = r.text(at);
    if (!t) return false;
    *s = t;
    return true;
  };
  if (!text(off + 4, &out->ffdc_id) || !text(off + 8, &out->catalog) || !text(off + 20, &out->dflt)) return false;
  // The count comes from the message, so it is bounded by kMaxErrorArgs and by the bytes left
  // before the loop trusts it.
  if (n > kMaxErrorArgs || !r.array_fits(off + 32, n, 12)) return false;
  for (std::uint32_t i = 0; i < n; ++i) {
    std::size_t a = off + 32 + 12ull * i;
    ErrorArgOut x;
    x.kind = r.u32(a);
    std::uint32_t v = r.u32(a + 4), v2 = r.u32(a + 8);
    // Kind 5 holds a text offset in its first word, kind 0 uses that word alone as the value, and
    // other kinds join both words, low half first: v = 1 and v2 = 2 give 0x200000001.
    if (x.kind == 5) {
      const char* t = r.text(v);
      if (!t) return false;
      x.text = t;
    } else if (x.kind == 0) {
      x.value = v;
    } else {
      x.value = static_cast<std::uint64_t>(v2) << 32 | v;
    }
    out->args.push_back(std::move(x));
  }
  *present = true;
  return r.ok();
}

// Writes the header at the offsets read_response_header uses. fixed must cover the whole entry
// table, since the builders fill it by offset while error areas are appended behind it.
ResponseWriter::ResponseWriter(const ResponseHeader& h, std::size_t fixed, ByteOrder o)
    : w_(fixed < kResponseHeaderSize ? kResponseHeaderSize : fixed, o) {
  w_.put_u16(4, h.code);
  w_.put_u16(6, h.flags);
  w_.put_u32(8, h.block_index);
  w_.put_u32(12, h.block_seq);
  w_.put_u32(16, h.command_index);
  w_.put_u32(20, h.target_kind);
  if (h.target_kind == kTargetClass) w_.put_u16(24, static_cast<std::uint16_t>(h.target));
  else w_.put_u64(24, h.target);
  w_.put_u64(32, h.node_id);
}

// Reserves the fixed part and argument table first, 56 bytes for two arguments, so that the texts
// land behind them. Returns the area's offset in the message, which the caller must store in the
// matching entry.
std::uint32_t ResponseWriter::add_error(const ErrorArea& e) {
  std::size_t at = w_.append_zero(32 + 12 * e.args.size(), 8);
  w_.put_u32(at, e.code);
  // An empty text becomes kNone unless always is set. The default text sets it, so its offset
  // points to real, possibly empty, text.
  auto text = [&](std::size_t field, const std::string& s, bool always) {
    if (s.empty() && !always) {
      w_.put_u32(field, kNone);
      return;
    }
    std::size_t t = w_.append_text(s);
    w_.put_u32(field, static_cast<std::uint32_t>(t));
  };
  text(at + 4, e.ffdc_id, false);
  text(at + 8, e.catalog, false);
  w_.put_u32(at + 12, e.set);
  w_.put_u32(at + 16, e.number);
  text(at + 20, e.dflt, true);
  w_.put_u32(at + 24, static_cast<std::uint32_t>(e.args.size()));
  for (std::size_t i = 0; i < e.args.size(); ++i) {
    // Positions are kept as offsets because append_text may move the buffer while the table is
    // being filled.
    std::size_t a = at + 32 + 12 * i;
    w_.put_u32(a, e.args[i].kind);
    if (e.args[i].kind == 5) {
      std::size_t t = w_.append_text(e.args[i].text);
      w_.put_u32(a + 4, static_cast<std::uint32_t>(t));
    } else {
      w_.put_u32(a + 4, static_cast<std::uint32_t>(e.args[i].value));
      w_.put_u32(a + 8, static_cast<std::uint32_t>(e.args[i].value >> 32));
    }
  }
  return static_cast<std::uint32_t>(at);
}

std::uint32_t ResponseWriter::add_bytes(const Bytes& b) {
  return static_cast<std::uint32_t>(w_.append(b.data(), b.size(), 8));
}

namespace {

// A null pointer or a code of 0 means no error: nothing is appended and the entry gets kNone.
std::uint32_t error_of(ResponseWriter& rw, const ErrorArea* e) { return e && e->code ? rw.add_error(*e) : kNone; }

}  // namespace

// Entries are 16 bytes from 48, with the class in the low 16 bits of the first word and the error
// offset at +8. If the count does not fit, the output list is left as it was.
bool read_bind_rccp_rsp(const View& r, std::vector<ClassEntry>* out) {
  std::uint32_t n = r.u32(40);
  if (!r.ok() || !r.array_fits(48, n, 16)) return false;
  out->clear();
  for (std::uint32_t i = 0; i < n; ++i)
    out->push_back({static_cast<std::uint16_t>(r.u32(48 + 16ull * i)), r.u32(56 + 16ull * i)});
  return r.ok();
}

// An entry takes 40 bytes: handle at +0, tag at +20, ref at +28 and error offset at +32.
bool read_bind_rcp_rsp(const View& r, std::vector<BindRcpRspEntry>* out) {
  std::uint32_t n = r.u32(40);
  if (!r.ok() || !r.array_fits(48, n, 40)) return false;
  out->clear();
  for (std::uint32_t i = 0; i < n; ++i) {
    std::size_t e = 48 + 40ull * i;
    out->push_back({r.handle(e), r.u64(e + 20), r.u32(e + 28), r.u32(e + 32)});
  }
  return r.ok();
}

bool read_index_entries(const View& r, std::vector<IndexEntry>* out) {
  std::uint32_t n = r.u32(40);
  if (!r.ok() || !r.array_fits(48, n, 16)) return false;
  out->clear();
  for (std::uint32_t i = 0; i < n; ++i) out->push_back({r.u32(48 + 16ull * i), r.u32(56 + 16ull * i)});
  return r.ok();
}

// The table starts at 52, right after the count at 48, unlike the other tables here. Word 40 is
// one error offset for the whole response.
bool read_handles_rsp(const View& r, std::uint32_t* err, std::vector<kz_resource_handle_t>* handles) {
  *err = r.u32(40);
  std::uint32_t n = r.u32(48);
  if (!r.ok() || !r.array_fits(52, n, 20)) return false;
  handles->clear();
  for (std::uint32_t i = 0; i < n; ++i) handles->push_back(r.handle(52 + 20ull * i));
  return r.ok();
}

namespace {

// For kNone the length is ignored and the view is empty, which matches the builders: they leave
// the length word unwritten when there is no area.
bool area_of(const View& r, std::uint32_t off, std::uint32_t len, View* area) {
  if (off == kNone) {
    *area = View(nullptr, 0, r.order());
    return true;
  }
  if (!r.has(off, len)) return false;
  *area = r.sub(off, len);
  return true;
}

}  // namespace

// Word 40 and word 44 locate the area shared by the entries' slots. It is resolved before the
// loop, so a bad area fails the response with the list untouched.
bool read_value_rsp(const View& r, std::vector<ValueRspEntry>* out, View* area) {
  std::uint32_t n = r.u32(48);
  if (!r.ok() || !r.array_fits(56, n, 24) || !area_of(r, r.u32(40), r.u32(44), area)) return false;
  out->clear();
  for (std::uint32_t i = 0; i < n; ++i) {
    std::size_t e = 56 + 24ull * i;
    out->push_back({static_cast<std::int32_t>(r.u32(e)), r.u32(e + 4), r.u32(e + 8), r.u32(e + 12), r.u32(e + 16)});
  }
  return r.ok();
}

// Same frame as read_value_rsp, with 32-byte entries that add the shared-memory offset and flags
// in front; entry 1 starts at 88.
bool read_start_monitor_rsp(const View& r, std::vector<MonitorRspEntry>* out, View* area) {
  std::uint32_t n = r.u32(48);
  if (!r.ok() || !r.array_fits(56, n, 32) || !area_of(r, r.u32(40), r.u32(44), area)) return false;
  out->clear();
  for (std::uint32_t i = 0; i < n; ++i) {
    std::size_t e = 56 + 32ull * i;
    MonitorRspEntry m;
    m.shm_offset = r.u32(e);
    m.flags = r.u16(e + 4);
    m.id = static_cast<std::int32_t>(r.u32(e + 8));
    m.type = r.u32(e + 12);
    m.w1 = r.u32(e + 16);
    m.w2 = r.u32(e + 20);
    m.err = r.u32(e + 24);
    out->push_back(m);
  }
  return r.ok();
}

bool read_validate_rsp(const View& r, std::vector<ValidateRspEntry>* out) {
  std::uint32_t n = r.u32(40);
  if (!r.ok() || !r.array_fits(48, n, 32)) return false;
  out->clear();
  for (std::uint32_t i = 0; i < n; ++i) out->push_back({r.handle(48 + 32ull * i), r.u32(72 + 32ull * i)});
  return r.ok();
}

// The layout is that of a validate response with a single entry, hence the demand for a count of
// 1. The outputs are assigned before that check.
bool read_define_rsp(const View& r, kz_resource_handle_t* handle, std::uint32_t* err) {
  std::uint32_t n = r.u32(40);
  *handle = r.handle(48);
  *err = r.u32(72);
  return r.ok() && n == 1;
}

// Word 40 is the error of the response as a whole, while entries carry their own at +16. Entries
// start at 72.
bool read_action_rsp(const View& r, std::uint32_t* err, std::vector<ActionRspEntry>* out) {
  *err = r.u32(40);
  std::uint32_t n = r.u32(48);
  if (!r.ok() || !r.array_fits(72, n, 32)) return false;
  out->clear();
  for (std::uint32_t i = 0; i < n; ++i) {
    std::size_t e = 72 + 32ull * i;
    ActionRspEntry a;
    a.w0 = r.u32(e);
    a.w1 = r.u32(e + 4);
    std::uint32_t off = r.u32(e + 8), len = r.u32(e + 12);
    a.err = r.u32(e + 16);
    if (off != kNone) {
      // A bad result range ends the parse with the earlier entries already in the list. An
      // accepted result is a view on the response, which must outlive it.
      if (!r.has(off, len)) return false;
      a.has_result = true;
      a.result = r.sub(off, len);
    }
    out->push_back(a);
  }
  return r.ok();
}

// errors runs parallel to classes by index and may be shorter; classes beyond its end get kNone.
Bytes make_bind_rccp_rsp(const ResponseHeader& h, const std::vector<std::uint16_t>& classes,
                         const std::vector<ErrorArea>& errors, ByteOrder o) {
  ResponseWriter rw(h, 48 + 16 * classes.size(), o);
  rw.w().put_u32(40, static_cast<std::uint32_t>(classes.size()));
  for (std::size_t i = 0; i < classes.size(); ++i) {
    rw.w().put_u32(48 + 16 * i, classes[i]);
    rw.w().put_u32(56 + 16 * i, i < errors.size() ? error_of(rw, &errors[i]) : kNone);
  }
  return rw.finish();
}

Bytes make_bind_rcp_rsp(const ResponseHeader& h, const std::vector<BindRcpOut>& e, ByteOrder o) {
  ResponseWriter rw(h, 48 + 40 * e.size(), o);
  rw.w().put_u32(40, static_cast<std::uint32_t>(e.size()));
  for (std::size_t i = 0; i < e.size(); ++i) {
    std::size_t at = 48 + 40 * i;
    rw.w().put_handle(at, e[i].handle);
    rw.w().put_u64(at + 20, e[i].tag);
    rw.w().put_u32(at + 28, e[i].ref);
    rw.w().put_u32(at + 32, error_of(rw, &e[i].error));
  }
  return rw.finish();
}

Bytes make_index_rsp(const ResponseHeader& h, const std::vector<IndexOut>& e, ByteOrder o) {
  ResponseWriter rw(h, 48 + 16 * e.size(), o);
  rw.w().put_u32(40, static_cast<std::uint32_t>(e.size()));
  for (std::size_t i = 0; i < e.size(); ++i) {
    rw.w().put_u32(48 + 16 * i, e[i].id);
    rw.w().put_u32(56 + 16 * i, error_of(rw, &e[i].error));
  }
  return rw.finish();
}

// A null error is allowed and gives kNone. The table is already reserved, so appending the error
// area after it leaves the handle offsets unchanged.
Bytes make_handles_rsp(const ResponseHeader& h, const ErrorArea* error, const std::vector<kz_resource_handle_t>& handles,
                       ByteOrder o) {
  ResponseWriter rw(h, 52 + 20 * handles.size(), o);
  rw.w().put_u32(48, static_cast<std::uint32_t>(handles.size()));
  for (std::size_t i = 0; i < handles.size(); ++i) rw.w().put_handle(52 + 20 * i, handles[i]);
  rw.w().put_u32(40, error_of(rw, error));
  return rw.finish();
}

// Values collect in a buffer of their own because error areas are appended to the message during
// the loop. Appending the buffer afterwards keeps it in one piece, as the slot offsets and the
// single offset and length pair require.
Bytes make_value_rsp(const ResponseHeader& h, const std::vector<ValueRspOut>& e, ByteOrder o) {
  ResponseWriter rw(h, 56 + 24 * e.size(), o);
  Bytes area;
  rw.w().put_u32(48, static_cast<std::uint32_t>(e.size()));
  for (std::size_t i = 0; i < e.size(); ++i) {
    std::size_t at = 56 + 24 * i;
    Slot s;
    // An entry with an error, or without a type, is sent as KZ_NONE with a default slot, and its
    // value is not encoded.
    bool has_value = e[i].error.code == 0 && e[i].type != KZ_NONE;
    if (!has_value || !put_value(e[i].type, e[i].value, &area, &s, o)) s = Slot{};
    rw.w().put_u32(at, static_cast<std::uint32_t>(e[i].id));
    rw.w().put_u32(at + 4, has_value ? e[i].type : static_cast<std::uint32_t>(KZ_NONE));
    rw.w().put_u32(at + 8, static_cast<std::uint32_t>(s.bits));
    rw.w().put_u32(at + 12, static_cast<std::uint32_t>(s.bits >> 32));
    rw.w().put_u32(at + 16, error_of(rw, &e[i].error));
  }
  if (area.empty()) {
    rw.w().put_u32(40, kNone);
  } else {
    std::uint32_t at = rw.add_bytes(area);
    rw.w().put_u32(40, at);
    rw.w().put_u32(44, static_cast<std::uint32_t>(area.size()));
  }
  return rw.finish();
}

// Follows make_value_rsp, with 32-byte entries in which the slot words sit at +16 and +20 and the
// error offset at +24.
Bytes make_start_monitor_rsp(const ResponseHeader& h, const std::vector<MonitorRspOut>& e, ByteOrder o) {
  ResponseWriter rw(h, 56 + 32 * e.size(), o);
  Bytes area;
  rw.w().put_u32(48, static_cast<std::uint32_t>(e.size()));
  for (std::size_t i = 0; i < e.size(); ++i) {
    std::size_t at = 56 + 32 * i;
    Slot s;
    bool has_value = e[i].error.code == 0 && e[i].type != KZ_NONE;
    if (!has_value || !put_value(e[i].type, e[i].value, &area, &s, o)) s = Slot{};
    rw.w().put_u32(at, e[i].shm_offset);
    rw.w().put_u16(at + 4, e[i].flags);
    rw.w().put_u32(at + 8, static_cast<std::uint32_t>(e[i].id));
    rw.w().put_u32(at + 12, has_value ? e[i].type : static_cast<std::uint32_t>(KZ_NONE));
    rw.w().put_u32(at + 16, static_cast<std::uint32_t>(s.bits));
    rw.w().put_u32(at + 20, static_cast<std::uint32_t>(s.bits >> 32));
    rw.w().put_u32(at + 24, error_of(rw, &e[i].error));
  }
  if (area.empty()) {
    rw.w().put_u32(40, kNone);
  } else {
    std::uint32_t at = rw.add_bytes(area);
    rw.w().put_u32(40, at);
    rw.w().put_u32(44, static_cast<std::uint32_t>(area.size()));
  }
  return rw.finish();
}

Bytes make_validate_rsp(const ResponseHeader& h, const std::vector<ValidateOut>& e, ByteOrder o) {
  ResponseWriter rw(h, 48 + 32 * e.size(), o);
  rw.w().put_u32(40, static_cast<std::uint32_t>(e.size()));
  for (std::size_t i = 0; i < e.size(); ++i) {
    rw.w().put_handle(48 + 32 * i, e[i].handle);
    rw.w().put_u32(72 + 32 * i, error_of(rw, &e[i].error));
  }
  return rw.finish();
}

// 80 bytes are the 48 before the table plus one 32-byte entry, so the error offset at 72 is that
// entry's +24.
Bytes make_define_rsp(const ResponseHeader& h, const kz_resource_handle_t& handle, const ErrorArea* error, ByteOrder o) {
  ResponseWriter rw(h, 80, o);
  rw.w().put_u32(40, 1);
  rw.w().put_handle(48, handle);
  rw.w().put_u32(72, error_of(rw, error));
  return rw.finish();
}

Bytes make_simple_rsp(const ResponseHeader& h, const ErrorArea* error, ByteOrder o) {
  ResponseWriter rw(h, 48, o);
  rw.w().put_u32(40, error_of(rw, error));
  return rw.finish();
}

// Unlike the value responses, results do not share an area: one that is sent is appended
// separately, and its entry holds the offset and length.
Bytes make_action_rsp(const ResponseHeader& h, const ErrorArea* error, const std::vector<ActionOut>& e, ByteOrder o) {
  ResponseWriter rw(h, 72 + 32 * e.size(), o);
  rw.w().put_u32(48, static_cast<std::uint32_t>(e.size()));
  for (std::size_t i = 0; i < e.size(); ++i) {
    std::size_t at = 72 + 32 * i;
    rw.w().put_u32(at, e[i].w0);
    rw.w().put_u32(at + 4, e[i].w1);
    std::uint32_t off = kNone, len = 0;
    if (e[i].has_result) {
      Bytes buf;
      Slot s;
      // The entry has no room for a slot, so the receiver must find the structure at the first
      // byte of the result. A result that fails to encode, or starts elsewhere, is sent as absent,
      // with kNone and length 0.
      if (put_value(KZ_SD_PTR, e[i].result, &buf, &s, o) && s.off() == 0) {
        off = rw.add_bytes(buf);
        len = static_cast<std::uint32_t>(buf.size());
      }
    }
    rw.w().put_u32(at + 8, off);
    rw.w().put_u32(at + 12, len);
    rw.w().put_u32(at + 16, error_of(rw, &e[i].error));
  }
  rw.w().put_u32(40, error_of(rw, error));
  return rw.finish();
}

}  // namespace rmp
