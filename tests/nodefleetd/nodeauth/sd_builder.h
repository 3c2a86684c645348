// Requests as a node builds them: structured data whose texts, binaries and
// text arrays live as long as the builder, and the signatures a frame's key
// makes over them in either form.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dvx_common/sd_signing.h"
#include "platform/kz_cu/kz_types.h"
#include "platform/kz_sec/kz_sec.h"

namespace nodeauthtest {

using Bytes = std::vector<unsigned char>;

// Elements hold raw pointers into texts_ and blocks_, so a request is usable only while its
// builder lives. Calls append in order and chain, and get() then lays the elements out as one
// structured data block, while the sign functions below read elements() directly.
class Req {
 public:
  Req& u32(std::uint32_t v) { return num(KZ_UINT32, v); }
  Req& i32(std::int32_t v) { return num(KZ_INT32, static_cast<std::uint32_t>(v)); }
  Req& u64(std::uint64_t v) {
    kz_sd_element_t e{};
    e.type = KZ_UINT64;
    e.value.val_uint64 = v;
    el_.push_back(e);
    return *this;
  }
  Req& str(const std::string& s) {
    texts_.push_back(std::make_unique<std::string>(s));
    kz_sd_element_t e{};
    e.type = KZ_CHAR_PTR;
    e.value.ptr_char = texts_.back()->data();
    el_.push_back(e);
    return *this;
  }
  Req& bin(const Bytes& b) {
    blocks_.push_back(std::vector<unsigned char>(KZ_BINARY_SIZE(b.size())));
    auto* x = reinterpret_cast<kz_binary_t*>(blocks_.back().data());
    x->length = static_cast<std::uint32_t>(b.size());
    // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
    if (!b.empty()) std::memcpy(x->data, b.data(), b.size());
    kz_sd_element_t e{};
    e.type = KZ_BINARY_PTR;
    e.value.ptr_binary = x;
    el_.push_back(e);
    return *this;
  }
  Req& names(const std::vector<std::string>& list) {
    blocks_.push_back(std::vector<unsigned char>(KZ_ARRAY_SIZE(list.size())));
    // An empty list still yields a non-null array with count 0, which is not the same request as
    // one with no list element.
    auto* a = reinterpret_cast<kz_array_t*>(blocks_.back().data());
    a->count = static_cast<std::uint32_t>(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
      texts_.push_back(std::make_unique<std::string>(list[i]));
      a->elements[i].ptr_char = texts_.back()->data();
    }
    kz_sd_element_t e{};
    e.type = KZ_CHAR_PTR_ARRAY;
    e.value.ptr_array = a;
    el_.push_back(e);
    return *this;
  }
  // Element i replaced by the binary b (for the signature slot).
  Req& set_bin(std::size_t i, const Bytes& b) {
    // Appends the binary, copies its element over slot i and drops the appended one, so the count
    // is unchanged. The index is not checked and must name an existing element.
    bin(b);
    el_[i] = el_.back();
    el_.pop_back();
    return *this;
  }
  std::vector<kz_sd_element_t>& elements() { return el_; }
  kz_structured_data_t* get() {
    // Rebuilt from el_ on each call: a pointer from an earlier get() must not be used afterwards,
    // and elements added later show up only after another get().
    sd_.assign(KZ_SD_SIZE(el_.size()), 0);
    auto* sd = reinterpret_cast<kz_structured_data_t*>(sd_.data());
    sd->count = static_cast<std::uint32_t>(el_.size());
    for (std::size_t i = 0; i < el_.size(); ++i) sd->elements[i] = el_[i];
    return sd;
  }

 private:
  Req& num(kz_data_type_t t, std::uint32_t v) {
    kz_sd_element_t e{};
    e.type = t;
    e.value.val_uint32 = v;
    el_.push_back(e);
    return *this;
  }
  std::vector<kz_sd_element_t> el_;
  // Held through unique_ptr because a short string may keep its characters inside the object,
  // which would move when the vector grows.
  std::vector<std::unique_ptr<std::string>> texts_;
  std::vector<std::vector<unsigned char>> blocks_;
  std::vector<unsigned char> sd_;
};

inline Bytes sig_bytes(sec_buffer_s& s) {
  // The copy has to come first, since the release gives up the memory s points to.
  Bytes b(static_cast<unsigned char*>(s.value), static_cast<unsigned char*>(s.value) + s.length);
  sec_release_buffer(&s);
  return b;
}

// The old form: elements [from, to) concatenated.
inline Bytes sign_old(const Bytes& key, const std::vector<kz_sd_element_t>& el, std::size_t from, std::size_t to) {
  sec_buffer_s k{static_cast<int>(key.size()), const_cast<unsigned char*>(key.data())};
  sec_buffer_s s{0, nullptr};
  // With from 1 and to 3, elements 1 and 2 are signed. A failure comes back as an empty vector, so
  // callers must check for that.
  if (DVX_COMMON::signSD(el.data() + from, static_cast<int>(to - from), &k, &s) != 0) return {};
  return sig_bytes(s);
}

// The framed form over the given elements.
inline Bytes sign_framed(const Bytes& key, const char* label, const std::vector<kz_sd_element_t>& run) {
  sec_buffer_s k{static_cast<int>(key.size()), const_cast<unsigned char*>(key.data())};
  sec_buffer_s s{0, nullptr};
  if (DVX_COMMON::signFramedSD(label, run.data(), static_cast<int>(run.size()), &k, &s) != 0) return {};
  return sig_bytes(s);
}

}  // namespace nodeauthtest
