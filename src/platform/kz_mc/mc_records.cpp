#include "platform/kz_mc/mc_records.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "proto/tav_client/command_records.h"
#include "proto/tav_client/error_detail.h"
#include "proto/tav_client/response_records.h"
#include "proto/tav_client/value_format.h"
#include "proto/wire/byte_order.h"

namespace kzmc {

// ---- command records

CmdRecord::CmdRecord(std::uint32_t code_word, std::uint32_t id, std::size_t fixed) : fixed_(fixed, 0) {
  u32(tavp::kOffCmdCode, code_word);
  u32(tavp::kOffCmdId, id);
  if (fixed >= tavp::kCmdHeaderSize) {
    u32(tavp::kOffCmdDataOff, tavp::kAbsent);
    u32(tavp::kOffCmdPdListOff, tavp::kAbsent);
  }
}

void CmdRecord::u32(std::size_t off, std::uint32_t v) {
  if (fixed_.size() < off + 4) fixed_.resize(off + 4, 0);
  std::memcpy(fixed_.data() + off, &v, 4);
}

void CmdRecord::text(std::size_t field, const char* s) {
  u32(field, tavp::kAbsent);
  if (!s) return;
  fixups_.emplace_back(field, tail_.size());
  tail_.insert(tail_.end(), s, s + std::strlen(s) + 1);
}

void CmdRecord::texts(std::size_t count_field, std::size_t array_field, const char* const* names, std::uint32_t count) {
  u32(count_field, count);
  for (std::uint32_t i = 0; i < count; ++i) text(array_field + 4 * i, names ? names[i] : nullptr);
}

Bytes CmdRecord::finish() const {
  Bytes r = fixed_;
  std::size_t base = r.size();
  r.insert(r.end(), tail_.begin(), tail_.end());
  r.resize(tavp::round8(r.size()), 0);
  for (const auto& [field, at] : fixups_) {
    std::uint32_t v = static_cast<std::uint32_t>(base + at);
    std::memcpy(r.data() + field, &v, 4);
  }
  if (!data_.empty()) {
    std::uint32_t off = static_cast<std::uint32_t>(r.size()), len = static_cast<std::uint32_t>(data_.size());
    std::memcpy(r.data() + tavp::kOffCmdDataOff, &off, 4);
    std::memcpy(r.data() + tavp::kOffCmdDataLen, &len, 4);
    r.insert(r.end(), data_.begin(), data_.end());
    r.resize(tavp::round8(r.size()), 0);
  }
  std::uint32_t len = static_cast<std::uint32_t>(r.size());
  std::memcpy(r.data() + tavp::kOffCmdLength, &len, 4);
  return r;
}

// ---- response records

std::uint32_t RspView::u32(std::size_t off) {
  if (!has(off, 4)) {
    ok = false;
    return 0;
  }
  std::uint32_t v;
  std::memcpy(&v, p + off, 4);
  return v;
}

std::uint16_t RspView::u16(std::size_t off) {
  if (!has(off, 2)) {
    ok = false;
    return 0;
  }
  std::uint16_t v;
  std::memcpy(&v, p + off, 2);
  return v;
}

std::uint64_t RspView::u64(std::size_t off) {
  if (!has(off, 8)) {
    ok = false;
    return 0;
  }
  std::uint64_t v;
  std::memcpy(&v, p + off, 8);
  return v;
}

const char* RspView::text_at(std::uint32_t off) {
  if (off == tavp::kAbsent) return nullptr;
  if (off >= len || !std::memchr(p + off, 0, len - off)) {
    ok = false;
    return nullptr;
  }
  return reinterpret_cast<const char*>(p + off);
}

// ---- one allocation

std::size_t Blob::alloc(std::size_t n) {
  std::size_t at = (buf_.size() + 7) & ~std::size_t{7};
  buf_.resize(at + n, 0);
  return at;
}

void Blob::point(std::size_t field, std::size_t target) { fixups_.emplace_back(field, target); }

void Blob::text(std::size_t field, const char* s) {
  if (!s) return;
  std::size_t n = std::strlen(s) + 1;
  std::size_t at = alloc(n);
  std::memcpy(buf_.data() + at, s, n);
  point(field, at);
}

void* Blob::release() {
  std::uint8_t* m = static_cast<std::uint8_t*>(std::malloc(buf_.empty() ? 1 : buf_.size()));
  if (!m) return nullptr;
  if (!buf_.empty()) std::memcpy(m, buf_.data(), buf_.size());
  for (const auto& [field, target] : fixups_) {
    void* p = m + target;
    std::memcpy(m + field, &p, sizeof p);
  }
  return m;
}

// ---- common parts

bool read_error(RspView& r, Blob& b, std::size_t pos) {
  std::uint32_t error = r.u32(tavp::kOffRspError);
  b.at<mc_errnum_t>(pos)->mc_errnum = error;
  if (!r.ok) return false;
  const char* ffdc = r.text(tavp::kOffRspFfdcOff);
  if (!r.ok) return false;
  b.text(pos + offsetof(mc_errnum_t, mc_ffdc_id), ffdc);
  if (r.u32(tavp::kOffRspMsgOff) == tavp::kAbsent) return r.ok;
  tavp::ErrorDetail d;
  if (!tavp::decode_response_detail(r.p, r.len, kHostOrder, d)) return false;
  b.text(pos + offsetof(mc_errnum_t, mc_error_msg), d.message.c_str());
  if (d.args.empty()) return true;
  std::size_t args = b.alloc(d.args.size() * sizeof(mc_error_arg_t));
  b.at<mc_errnum_t>(pos)->mc_arg_count = static_cast<std::uint32_t>(d.args.size());
  b.point(pos + offsetof(mc_errnum_t, mc_error_args), args);
  for (std::size_t i = 0; i < d.args.size(); ++i) {
    std::size_t a = args + i * sizeof(mc_error_arg_t);
    b.at<mc_error_arg_t>(a)->mc_arg_kind = d.args[i].kind;
    b.at<mc_error_arg_t>(a)->mc_arg_value = d.args[i].value;
    if (d.args[i].kind == tavp::kArgString) b.text(a + offsetof(mc_error_arg_t, mc_arg_text), d.args[i].text.c_str());
  }
  return true;
}

namespace {

struct Area {
  const std::uint8_t* p = nullptr;
  std::size_t len = 0;
  std::uint32_t word(std::size_t off) const {
    std::uint32_t v;
    std::memcpy(&v, p + off, 4);
    return v;
  }
};

// The value in the 8 bytes at `slot` (inside the record or the area) into pos.
bool value_from(const Area& a, const std::uint8_t* slot, std::uint32_t type, Blob& b, std::size_t pos, int depth) {
  if (depth > tavp::kMaxValueDepth || !cu_is_value_type_1(static_cast<int>(type))) return false;
  if (tavp::type_is_32bit(type)) {
    std::memcpy(b.at<std::uint8_t>(pos), slot, 4);
    return true;
  }
  if (tavp::type_is_64bit(type)) {
    std::memcpy(b.at<std::uint8_t>(pos), slot, 8);
    return true;
  }
  std::uint32_t off, len;
  std::memcpy(&off, slot, 4);
  std::memcpy(&len, slot + 4, 4);
  // A value the definition gives as none, or an empty one: no value.
  if (off == tavp::kAbsent || len == 0) return true;
  if (off > a.len || len > a.len - off) return false;
  const std::uint8_t* t = a.p + off;
  switch (type) {
    case tavp::kTypeString: {
      if (len == 0 || t[len - 1] != 0) return false;
      std::size_t at = b.alloc(len);
      std::memcpy(b.at<std::uint8_t>(at), t, len);
      b.point(pos, at);
      return true;
    }
    case tavp::kTypeBinary:
    case tavp::kTypeSbs: {
      if (len < 4) return false;
      std::uint32_t n;
      std::memcpy(&n, t, 4);
      if (n > len - 4) return false;
      std::size_t at = b.alloc(KZ_BINARY_SIZE(n));
      b.at<kz_binary_t>(at)->length = n;
      std::memcpy(b.at<std::uint8_t>(at) + offsetof(kz_binary_t, data), t + 4, n);
      b.point(pos, at);
      return true;
    }
    case tavp::kTypeHandle: {
      if (len < tavp::kRsrcHandleSize) return false;
      std::size_t at = b.alloc(sizeof(kz_resource_handle_t));
      std::memcpy(b.at<std::uint8_t>(at), t, tavp::kRsrcHandleSize);
      b.point(pos, at);
      return true;
    }
    case tavp::kTypeSd: {
      if (len < tavp::kSdHeadSize) return false;
      std::uint32_t n;
      std::memcpy(&n, t, 4);
      if (n > (len - tavp::kSdHeadSize) / tavp::kSdElemSize) return false;
      std::size_t at = b.alloc(KZ_SD_SIZE(n));
      b.at<kz_structured_data_t>(at)->count = n;
      b.point(pos, at);
      for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint8_t* e = t + tavp::kSdHeadSize + i * tavp::kSdElemSize;
        std::uint32_t et;
        std::memcpy(&et, e, 4);
        std::size_t ep = at + offsetof(kz_structured_data_t, elements) + i * sizeof(kz_sd_element_t);
        b.at<kz_sd_element_t>(ep)->type = et;
        if (!value_from(a, e + 8, et, b, ep + offsetof(kz_sd_element_t, value), depth + 1)) return false;
      }
      return true;
    }
    default: {
      if (!tavp::type_is_array(type) || len < tavp::kArrayHeadSize) return false;
      std::uint32_t n;
      std::memcpy(&n, t, 4);
      if (n > (len - tavp::kArrayHeadSize) / tavp::kValueSize) return false;
      std::size_t at = b.alloc(KZ_ARRAY_SIZE(n));
      b.at<kz_array_t>(at)->count = n;
      b.point(pos, at);
      std::uint32_t base = tavp::array_base_type(type);
      for (std::uint32_t i = 0; i < n; ++i) {
        std::size_t ep = at + offsetof(kz_array_t, elements) + i * sizeof(kz_value_t);
        if (!value_from(a, t + tavp::kArrayHeadSize + i * tavp::kValueSize, base, b, ep, depth + 1)) return false;
      }
      return true;
    }
  }
}

}  // namespace

bool read_value(RspView& r, std::size_t slot, std::uint32_t type, Blob& b, std::size_t pos) {
  if (!r.has(slot, 8)) return false;
  Area a;
  std::uint32_t off = r.u32(tavp::kOffRspRmdataOff), len = r.u32(tavp::kOffRspRmdataLen);
  if (off != tavp::kAbsent && r.has(off, len)) {
    a.p = r.p + off;
    a.len = len;
  }
  return value_from(a, r.p + slot, type, b, pos, 0);
}

bool read_varieties(RspView& r, std::size_t off_field, std::uint32_t count, Blob& b, std::size_t field) {
  std::uint32_t off = r.u32(off_field);
  if (count == 0) return r.ok;
  if (off == tavp::kAbsent || count > r.len / 8 || !r.has(off, 8ull * count)) return false;
  std::size_t at = b.alloc(count * sizeof(mc_variety_t));
  for (std::uint32_t i = 0; i < count; ++i) {
    b.at<mc_variety_t>(at + i * sizeof(mc_variety_t))->mc_low = r.u32(off + 8 * i);
    b.at<mc_variety_t>(at + i * sizeof(mc_variety_t))->mc_high = r.u32(off + 8 * i + 4);
  }
  b.point(field, at);
  return r.ok;
}

}  // namespace kzmc
