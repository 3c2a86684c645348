/*
 * Turns a typed key file image into a sorted list of keys and back, wholly in memory. Decoding
 * settles the format number first, then the header fields, then the digest, and only then walks
 * the records, each step relying on the bounds set by the one before. Encoding sizes the image,
 * fills header and records, and computes the digest last. Both directions share file_digest and
 * the ordering in higher_first, so what one writes the other accepts as long as the format's
 * limits are kept.
 */
#include "platform/kz_mss/key_file_codec.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "crypto/hash/md5.h"
#include "platform/kz_mss/be_bytes.h"
#include "platform/kz_mss/key_file_format.h"

namespace mss {
namespace {

// MD5 of the first 24 header bytes followed by the body; false when memory
// is short.
bool file_digest(const unsigned char *header, const unsigned char *body, std::size_t body_size,
                 unsigned char digest[kKeyFileDigestSize]) {
  // The hash is taken in one call, so the two separate pieces are first copied side by side; the
  // copy contains key bytes and is therefore held in a Secret.
  Secret joined;
  if (!joined.allocate(kKeyFileOffDigest + body_size))
    return false;
  std::memcpy(joined.data(), header, kKeyFileOffDigest);
  if (body_size > 0)
    std::memcpy(joined.data() + kKeyFileOffDigest, body, body_size);
  // A failing hash call also gives false, so callers report it as short memory too.
  return NiBO_md5(nullptr, joined.data(), joined.size(), digest) == 1;
}

// The comparison must stay strict, as std::sort requires; with >= two equal versions would each
// come before the other.
bool higher_first(const KeyFileEntry &a, const KeyFileEntry &b) { return a.version > b.version; }

// Records may already have been decoded when a fault is found, so they are dropped here and no
// caller sees part of a file.
DecodeResult damaged(KeyFileImage *out, const char **why, const char *text) {
  out->keys.clear();
  *why = text;
  return DecodeResult::kDamaged;
}

}  // namespace

DecodeResult decode_key_file(const unsigned char *data, std::size_t length, KeyFileImage *out, const char **why,
                             int *format) {
  static const char *kNone = "";
  *why = kNone;
  *format = 0;
  out->type = 0;
  out->keys.clear();
  if (length == 0)
    return DecodeResult::kOk;
  // Only the 6 bytes of magic and format are required yet, because a later format may have another
  // header. Six bytes with format 2 give kNewer, while with format 1 they fail the full header
  // check below.
  if (length < kKeyFileOffHeaderSize)
    return damaged(out, why, "the file is shorter than its header");
  if (std::memcmp(data + kKeyFileOffMagic, kKeyFileMagic, sizeof(kKeyFileMagic)) != 0)
    return damaged(out, why, "the file does not begin like a typed key file");
  std::uint16_t fmt = get_be16(data + kKeyFileOffFormat);
  *format = fmt;
  if (fmt > kKeyFileFormat)
    return DecodeResult::kNewer;
  if (fmt != kKeyFileFormat)
    return damaged(out, why, "the format number is not valid");
  if (length < kKeyFileHeaderSize)
    return damaged(out, why, "the file is shorter than its header");
  if (get_be16(data + kKeyFileOffHeaderSize) != kKeyFileHeaderSize)
    return damaged(out, why, "the header size is not valid");
  if (get_be32(data + kKeyFileOffReserved) != 0)
    return damaged(out, why, "a reserved header field is not zero");
  std::uint32_t count = get_be32(data + kKeyFileOffCount);
  std::uint32_t body_size = get_be32(data + kKeyFileOffBodySize);
  if (count > kKeyFileMaxKeys)
    return damaged(out, why, "the key count is larger than a typed key file may hold");
  // The length is at least 40 here, so the subtraction cannot wrap. One 8-byte key makes a body of
  // 16 and a file of 56 bytes. From here on body_size is the number of bytes really present.
  if (body_size != length - kKeyFileHeaderSize)
    return damaged(out, why, "the file length does not match its header");
  const unsigned char *body = data + kKeyFileHeaderSize;
  unsigned char digest[kKeyFileDigestSize];
  if (!file_digest(data, body, body_size, digest))
    return DecodeResult::kNoMemory;
  // A matching digest shows that the content is as it was written, not that its records are well
  // formed, so the loop below still checks every bound.
  if (std::memcmp(digest, data + kKeyFileOffDigest, kKeyFileDigestSize) != 0)
    return damaged(out, why, "the check sum does not match the content");

  // The vector reports exhaustion by throwing and Secret by returning false; both end as kNoMemory
  // with no keys left.
  try {
    out->type = get_be32(data + kKeyFileOffType);
    out->keys.reserve(count);
    std::size_t at = 0;
    for (std::uint32_t i = 0; i < count; i++) {
      // at never exceeds body_size, so comparing what remains cannot wrap, whereas adding to at
      // first might.
      if (body_size - at < kKeyRecordHeaderSize)
        return damaged(out, why, "a key record runs past the end of the file");
      std::uint32_t version = get_be32(body + at + kKeyRecordOffVersion);
      std::uint32_t len = get_be32(body + at + kKeyRecordOffLength);
      if (version > 0x7FFFFFFFu)
        return damaged(out, why, "a key record has a negative version");
      if (len == 0 || len > kKeyRecordMaxValue)
        return damaged(out, why, "a key record has a length outside 1 to 1024");
      // The check above guarantees the 8 header bytes. With 20 bytes left, 12 remain for the
      // value, so a length of 16 is refused.
      if (body_size - at - kKeyRecordHeaderSize < len)
        return damaged(out, why, "a key record runs past the end of the file");
      KeyFileEntry e;
      e.version = static_cast<std::int32_t>(version);
      if (!e.value.assign(body + at + kKeyRecordOffValue, len)) {
        out->keys.clear();
        return DecodeResult::kNoMemory;
      }
      out->keys.push_back(std::move(e));
      at += kKeyRecordHeaderSize + len;
    }
    if (at != body_size)
      return damaged(out, why, "bytes follow the last key record");
    // The order in the file is not relied on. Sorting also puts equal versions side by side, so
    // comparing neighbours finds each duplicate: 3, 5, 3 becomes 5, 3, 3.
    std::sort(out->keys.begin(), out->keys.end(), higher_first);
    for (std::size_t i = 1; i < out->keys.size(); i++)
      if (out->keys[i].version == out->keys[i - 1].version)
        return damaged(out, why, "a key version is recorded twice");
  } catch (const std::bad_alloc &) {
    out->keys.clear();
    return DecodeResult::kNoMemory;
  }
  return DecodeResult::kOk;
}

bool encode_key_file(KeyFileImage *image, Secret *out) {
  // This reorders the caller's image itself, so positions or references into keys taken before the
  // call may now mean another key.
  std::sort(image->keys.begin(), image->keys.end(), higher_first);
  // The exact size is needed before anything is written: keys of 8 and 16 bytes give 16 + 24 = 40
  // body bytes, and an image of 80.
  std::size_t body_size = 0;
  for (const KeyFileEntry &e : image->keys)
    body_size += kKeyRecordHeaderSize + e.value.size();
  if (!out->allocate(kKeyFileHeaderSize + body_size))
    return false;
  unsigned char *p = out->data();
  std::memcpy(p + kKeyFileOffMagic, kKeyFileMagic, sizeof(kKeyFileMagic));
  put_be16(p + kKeyFileOffFormat, kKeyFileFormat);
  put_be16(p + kKeyFileOffHeaderSize, static_cast<std::uint16_t>(kKeyFileHeaderSize));
  put_be32(p + kKeyFileOffType, image->type);
  put_be32(p + kKeyFileOffCount, static_cast<std::uint32_t>(image->keys.size()));
  put_be32(p + kKeyFileOffBodySize, static_cast<std::uint32_t>(body_size));
  put_be32(p + kKeyFileOffReserved, 0);
  unsigned char *body = p + kKeyFileHeaderSize;
  std::size_t at = 0;
  for (const KeyFileEntry &e : image->keys) {
    put_be32(body + at + kKeyRecordOffVersion, static_cast<std::uint32_t>(e.version));
    put_be32(body + at + kKeyRecordOffLength, static_cast<std::uint32_t>(e.value.size()));
    std::memcpy(body + at + kKeyRecordOffValue, e.value.data(), e.value.size());
    at += kKeyRecordHeaderSize + e.value.size();
  }
  // This must come last, since the digest covers the header fields and records written above. Its
  // own field lies outside the hashed bytes, so it can be written in place. On failure the image
  // is discarded rather than left without a digest.
  if (!file_digest(p, body, body_size, p + kKeyFileOffDigest)) {
    out->reset();
    return false;
  }
  return true;
}

}  // namespace mss
