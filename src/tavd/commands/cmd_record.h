// A command record as validation and formatting read it: already in the daemon's
// byte order, every read bounded by the record's length. A text is usable only when
// its offset lies in the record and its NUL does too; an offset that does not lead
// to one counts as an absent text. Main thread.
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/kz_cu/kz_types.h"
#include "proto/tav_client/command_records.h"

struct cmd_view {
  const std::uint8_t* p;
  std::uint32_t len;

  bool has(std::uint64_t off, std::uint64_t n) const { return off <= len && n <= len - off; }
  std::uint32_t u32(std::uint64_t off) const {
    if (!has(off, 4)) return 0;
    std::uint32_t v;
    std::memcpy(&v, p + off, 4);
    return v;
  }
  std::uint16_t u16(std::uint64_t off) const {
    if (!has(off, 2)) return 0;
    std::uint16_t v;
    std::memcpy(&v, p + off, 2);
    return v;
  }
  std::uint32_t code_word() const { return u32(tavp::kOffCmdCode); }
  std::uint32_t code() const { return code_word() & tavp::kCodeMask; }
  std::uint32_t id() const { return u32(tavp::kOffCmdId); }
  // The text at record offset `off`, or null.
  const char* text_at(std::uint32_t off) const {
    if (off == tavp::kAbsent || off >= len) return nullptr;
    const void* nul = std::memchr(p + off, 0, len - off);
    return nul ? reinterpret_cast<const char*>(p + off) : nullptr;
  }
  // The text whose offset is the word at `field`, or null.
  const char* text(std::uint64_t field) const { return has(field, 4) ? text_at(u32(field)) : nullptr; }
  kz_resource_handle_t handle(std::uint64_t off) const {
    kz_resource_handle_t h{};
    if (!has(off, 20)) return h;
    h.header = u16(off);
    h.location = u16(off + 2);
    h.id1 = u32(off + 4);
    h.id2 = u32(off + 8);
    h.id3 = u32(off + 12);
    h.id4 = u32(off + 16);
    return h;
  }
  // The command's data area (offset and length from the header), or none.
  bool data_area(std::uint32_t* off, std::uint32_t* size) const {
    std::uint32_t o = u32(tavp::kOffCmdDataOff), n = u32(tavp::kOffCmdDataLen);
    if (o == tavp::kAbsent) return false;
    if (!has(o, n)) return false;
    *off = o;
    *size = n;
    return true;
  }
};
