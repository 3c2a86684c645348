// A bounded walk over the bytes of a received daemon message: every read is
// checked against the message length, and the first one that would reach
// past it marks the cursor failed (later reads give zeros). Handlers read a
// part, then check ok() before acting on it. Positions count from the start
// of the payload, which is 4-byte aligned, so Align4 rounds the position.
#pragma once

#include <cstdint>

#include "peergrpd/messages/host_fields.h"
#include "peergrpd/messages/id_record_codec.h"
#include "peergrpd/messages/protocol_token.h"
#include "peergrpd/messages/provider_id.h"

class MsgCursor {
 public:
  MsgCursor(const std::uint8_t* base, std::uint32_t length, std::uint32_t pos = 0)
      : base_(base), length_(length), pos_(pos), ok_(pos <= length) {}

  bool ok() const { return ok_; }
  std::uint32_t pos() const { return pos_; }
  std::uint32_t remaining() const { return ok_ ? length_ - pos_ : 0; }
  const std::uint8_t* here() const { return base_ + pos_; }

  // Room for n more bytes (fails the cursor when not).
  bool Need(std::uint64_t n) {
    if (!ok_ || n > static_cast<std::uint64_t>(length_ - pos_)) ok_ = false;
    return ok_;
  }
  void Skip(std::uint64_t n) {
    if (Need(n)) pos_ += static_cast<std::uint32_t>(n);
  }
  void SeekTo(std::uint32_t pos) {
    if (pos > length_) ok_ = false;
    if (ok_) pos_ = pos;
  }
  void Align4() {
    std::uint32_t aligned = hf::align4(pos_);
    if (aligned > length_) {
      // Padding at the very end may be cut from the message; nothing follows.
      pos_ = length_;
      return;
    }
    pos_ = aligned;
  }
  std::uint16_t U16() {
    if (!Need(2)) return 0;
    std::uint16_t v = hf::rd16(base_ + pos_);
    pos_ += 2;
    return v;
  }
  std::uint32_t U32() {
    if (!Need(4)) return 0;
    std::uint32_t v = hf::rd32(base_ + pos_);
    pos_ += 4;
    return v;
  }
  std::int32_t I32() { return static_cast<std::int32_t>(U32()); }
  SProviderId Id(int layout) {
    std::size_t n = idwire::ProviderIdSize(layout);
    if (!Need(n)) return SProviderId(0xFFFF, 0xFFFF, 0);
    SProviderId id = idwire::ReadProviderId(base_ + pos_, layout);
    pos_ += static_cast<std::uint32_t>(n);
    return id;
  }
  SProtocolToken Token() {
    if (!Need(idwire::kProtocolTokenSize)) return SProtocolToken();
    SProtocolToken t = idwire::ReadProtocolToken(base_ + pos_);
    pos_ += idwire::kProtocolTokenSize;
    return t;
  }
  // n bytes in place; null (and failed) when they are not all there.
  const std::uint8_t* Bytes(std::uint64_t n) {
    if (!Need(n)) return nullptr;
    const std::uint8_t* p = base_ + pos_;
    pos_ += static_cast<std::uint32_t>(n);
    return p;
  }
  // A 32-bit length and its bytes, the position then aligned; the length is
  // bounded by `limit` (a longer one fails the cursor).
  const std::uint8_t* Counted(std::uint32_t* len, std::uint32_t limit) {
    std::uint32_t n = U32();
    if (!ok_ || n > limit) {
      ok_ = false;
      *len = 0;
      return nullptr;
    }
    const std::uint8_t* p = Bytes(n);
    *len = p ? n : 0;
    Align4();
    return p;
  }
  void Fail() { ok_ = false; }

 private:
  const std::uint8_t* base_;
  std::uint32_t length_;
  std::uint32_t pos_;
  bool ok_;
};
