/*
 * Packs one typed key into a flat byte form and reads it back. Encoding trusts its caller for the
 * length and buffer size; decoding checks everything about the layout before it fills the result,
 * so on failure out is untouched and only why is set. Whether the type is known or the value suits
 * it is not examined here.
 */
#include "platform/kz_mss/key_marshal_codec.h"

#include <cstring>

#include "platform/kz_mss/be_bytes.h"
#include "platform/kz_mss/key_marshal_format.h"

namespace mss {

void encode_marshalled_key(std::uint32_t type, std::int32_t version, const void *value, std::size_t length,
                           unsigned char *out) {
  put_be16(out + kMarshalOffMagic, kMarshalMagic);
  put_be16(out + kMarshalOffFormat, kMarshalFormat);
  put_be32(out + kMarshalOffType, type);
  put_be32(out + kMarshalOffVersion, static_cast<std::uint32_t>(version));
  put_be32(out + kMarshalOffLength, static_cast<std::uint32_t>(length));
  std::memcpy(out + kMarshalOffValue, value, length);
}

bool decode_marshalled_key(const unsigned char *bytes, std::size_t size, MarshalledKey *out, const char **why) {
  if (size < kMarshalHeaderSize) {
    *why = "it is shorter than its header";
    return false;
  }
  if (get_be16(bytes + kMarshalOffMagic) != kMarshalMagic) {
    *why = "it does not begin like a marshalled key";
    return false;
  }
  if (get_be16(bytes + kMarshalOffFormat) != kMarshalFormat) {
    *why = "its format number is not known";
    return false;
  }
  std::uint32_t length = get_be32(bytes + kMarshalOffLength);
  // Bounding the length first keeps the sum below small. The size must then match exactly: a
  // 32-byte key needs 48 bytes, and 47 or 49 are refused.
  if (length == 0 || length > static_cast<std::uint32_t>(kMaxKeyLength)) {
    *why = "its key length is outside 1 to 1024";
    return false;
  }
  if (size != kMarshalHeaderSize + length) {
    *why = "its size does not match its key length";
    return false;
  }
  out->type = get_be32(bytes + kMarshalOffType);
  // The cast restores the sign, so a version of -1, stored as FFFFFFFF, comes back as -1.
  out->version = static_cast<std::int32_t>(get_be32(bytes + kMarshalOffVersion));
  // Nothing is copied, so the input bytes must outlive the result's use.
  out->value = bytes + kMarshalOffValue;
  out->length = length;
  return true;
}

}  // namespace mss
