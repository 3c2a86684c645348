#include "dvx_common/sd_signing.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/kz_sec/kz_sec.h"

namespace DVX_COMMON {

namespace {

// The part of one element: into `to` when given; its size either way.
std::size_t part(const kz_sd_element_t& e, char* to) {
  char num[50];
  const void* src = nullptr;
  std::size_t n = 0;
  switch (e.type) {
    case KZ_INT32:
      n = static_cast<std::size_t>(std::snprintf(num, sizeof num, "%i", e.value.val_int32));
      src = num;
      break;
    case KZ_UINT32:
      n = static_cast<std::size_t>(std::snprintf(num, sizeof num, "%u", e.value.val_uint32));
      src = num;
      break;
    case KZ_INT64:
      n = static_cast<std::size_t>(std::snprintf(num, sizeof num, "%lli", static_cast<long long>(e.value.val_int64)));
      src = num;
      break;
    case KZ_UINT64:
      n = static_cast<std::size_t>(
          std::snprintf(num, sizeof num, "%llu", static_cast<unsigned long long>(e.value.val_uint64)));
      src = num;
      break;
    case KZ_CHAR_PTR:
      if (e.value.ptr_char) {
        n = std::strlen(e.value.ptr_char);
        src = e.value.ptr_char;
      }
      break;
    case KZ_BINARY_PTR:
      if (e.value.ptr_binary) {
        n = e.value.ptr_binary->length;
        src = e.value.ptr_binary->data;
      }
      break;
    default:
      break;
  }
  if (to && n) std::memcpy(to, src, n);
  return n;
}

int hex(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

int marshalSD(const kz_sd_element_t* elements, int count, sec_buffer_s& out) {
  out.length = 0;
  out.value = nullptr;
  if (!elements || count < 1) return kMarshalNoElements;
  std::size_t total = 0;
  for (int i = 0; i < count; ++i) total += part(elements[i], nullptr);
  if (total < 1) return kMarshalEmpty;
  if (total > 0x7fffffff) return kMarshalNoMemory;
  auto* block = static_cast<char*>(std::calloc(total, 1));
  if (!block) return kMarshalNoMemory;
  std::size_t at = 0;
  for (int i = 0; i < count; ++i) at += part(elements[i], block + at);
  out.value = block;
  out.length = static_cast<int>(total);
  return kMarshalOk;
}

int signSD(const kz_sd_element_t* elements, int count, const sec_buffer_s* key, sec_buffer_s* signature) {
  sec_buffer_s data{};
  if (int rc = marshalSD(elements, count, data)) return -rc;
  int rc = sec_prepare_message(key, SEC_MSG_SHARED_KEY, &data, signature);
  std::free(data.value);
  return rc;
}

int verifySD(const kz_sd_element_t* elements, int count, const sec_buffer_s* key, const sec_buffer_s* signature) {
  sec_buffer_s data{};
  if (int rc = marshalSD(elements, count, data)) return rc;
  int rc = sec_process_message(key, SEC_MSG_SHARED_KEY, &data, signature);
  std::free(data.value);
  return rc == 0 ? 0 : kSignatureMismatch;
}

int sec2binary(const sec_buffer_s* in, kz_binary_t*& out) {
  std::size_t n = in && in->length > 0 ? static_cast<std::size_t>(in->length) : 0;
  out = static_cast<kz_binary_t*>(std::malloc(KZ_BINARY_SIZE(n)));
  if (!out) return 1;
  out->length = static_cast<std::uint32_t>(n);
  if (n) std::memcpy(out->data, in->value, n);
  return 0;
}

void binary2sec(kz_binary_t* in, sec_buffer_s* out) {
  out->length = in ? static_cast<int>(in->length) : 0;
  out->value = in ? in->data : nullptr;
}

char* SecBufferConvert::convertKeyToASCII(const void* key, int length) {
  if (length < 1 || !key) return nullptr;
  auto* text = new char[2 * static_cast<std::size_t>(length) + 1];
  const auto* b = static_cast<const unsigned char*>(key);
  for (int i = 0; i < length; ++i) std::snprintf(text + 2 * i, 3, "%02x", b[i]);
  text[2 * length] = '\0';
  return text;
}

unsigned char* SecBufferConvert::convertASCIIToKey(const char* text) {
  std::size_t n = text ? std::strlen(text) : 0;
  auto* out = new unsigned char[(n + 1) / 2 + 1]();
  for (std::size_t i = 0, k = 0; i < n; i += 2, ++k) {
    int hi = hex(static_cast<unsigned char>(text[i]));
    if (hi < 0) break;
    if (i + 1 >= n) {
      out[k] = static_cast<unsigned char>(hi);
      break;
    }
    int lo = hex(static_cast<unsigned char>(text[i + 1]));
    if (lo < 0) {
      out[k] = static_cast<unsigned char>(hi);
      break;
    }
    out[k] = static_cast<unsigned char>(hi * 16 + lo);
  }
  return out;
}

}  // namespace DVX_COMMON
