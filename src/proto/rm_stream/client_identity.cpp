/*
 * Writes and reads the identity record that a command group points to. The writer refuses text the
 * reader would reject, and the reader checks offset, version, lengths and terminator in turn
 * before it touches the output.
 */
#include "proto/rm_stream/client_identity.h"

#include <cstring>

#include "proto/rm_stream/command_group.h"

namespace rmp {

Bytes make_client_identity(const ClientIdentity& id, ByteOrder order) {
  const std::string& t = id.network;
  if (t.empty() || t.size() + 1 > kMaxIdentityText || t.find('\0') != std::string::npos) return {};
  std::size_t n = t.size() + 1;
  // Rounds up to a multiple of 8: "user@host" has n = 10, so 20 + 10 becomes 32. The longest text,
  // n = 256, gives 280, exactly kMaxIdentityRecord.
  Writer w((kIdentityFixed + n + 7) / 8 * 8, order);
  w.put_u16(4, kIdentityVersion);
  w.put_u16(6, id.flags);
  w.put_u32(8, id.uid);
  w.put_u32(12, id.gid);
  w.put_u16(16, static_cast<std::uint16_t>(n));
  // The copy leaves out the NUL, so the terminator relies on the buffer starting zeroed.
  std::memcpy(w.at(kIdentityFixed), t.data(), t.size());
  w.put_u32(0, static_cast<std::uint32_t>(w.size()));
  return std::move(w.bytes());
}

IdentityRead read_client_identity(const View& msg, ClientIdentity* out) {
  std::uint32_t off = msg.u32(kGhIdentityOff);
  if (!msg.ok()) return IdentityRead::kMalformed;
  if (off == kNone) return IdentityRead::kNone;
  // The record lies after the fixed header, inside the message.
  if (off < kGroupHeaderSize || !msg.has(off, kIdentityFixed)) return IdentityRead::kMalformed;
  View r = msg.sub(off, msg.size() - off);
  std::uint32_t len = r.u32(0);
  std::uint16_t version = r.u16(4), flags = r.u16(6), n = r.u16(16);
  if (!r.ok() || version != kIdentityVersion) return IdentityRead::kMalformed;
  if (len < kIdentityFixed + 2 || len > kMaxIdentityRecord || len % 8 || !r.has(0, len)) return IdentityRead::kMalformed;
  if (n < 2 || n > kMaxIdentityText || kIdentityFixed + n > len) return IdentityRead::kMalformed;
  const char* text = reinterpret_cast<const char*>(r.data() + kIdentityFixed);
  const void* nul = std::memchr(text, 0, n);
  // The first NUL must be the last counted byte, which rejects both a missing terminator and an
  // embedded one.
  if (nul != text + n - 1) return IdentityRead::kMalformed;
  out->flags = flags;
  out->uid = r.u32(8);
  out->gid = r.u32(12);
  out->network.assign(text, n - 1);
  return IdentityRead::kOk;
}

}  // namespace rmp
