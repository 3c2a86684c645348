// The pieces the request calls are built from: a command record under
// construction (fixed fields, texts and offset arrays placed behind them), a
// bounded reader of one response record, and the single allocation a "bp" call
// hands out (its records, texts and values, freed as one by mc_free_response).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/kz_cu/kz_types.h"
#include "platform/kz_mc/mc_rsp.h"

namespace kzmc {

using Bytes = std::vector<std::uint8_t>;

// A command record: its fixed part (grown as fields are set) and the texts
// behind it. Offsets of texts are filled in when the record is finished.
class CmdRecord {
 public:
  CmdRecord(std::uint32_t code_word, std::uint32_t id, std::size_t fixed);
  void u32(std::size_t off, std::uint32_t v);
  // The text's offset into the word at `field`; a null text is absent.
  void text(std::size_t field, const char* s);
  // `count` at count_field, then an array of text offsets at array_field.
  void texts(std::size_t count_field, std::size_t array_field, const char* const* names, std::uint32_t count);
  // The command's data area (values of pointer types), placed last at a multiple
  // of 8 and named by cmd_data_off and cmd_data_len.
  void data(const Bytes& area) { data_ = area; }
  // Length word set, padded to a multiple of 8.
  Bytes finish() const;

 private:
  Bytes fixed_;
  Bytes tail_;
  Bytes data_;
  std::vector<std::pair<std::size_t, std::size_t>> fixups_;  // field, offset in the tail
};

// One response record in host order; every read bounded by its length.
struct RspView {
  const std::uint8_t* p = nullptr;
  std::size_t len = 0;
  bool ok = true;  // false once a read went outside the record

  std::uint32_t u32(std::size_t off);
  std::uint16_t u16(std::size_t off);
  std::uint64_t u64(std::size_t off);
  // The NUL-terminated text at an offset word's value; null when absent; a text
  // outside the record clears ok.
  const char* text_at(std::uint32_t off);
  const char* text(std::size_t field) { return text_at(u32(field)); }
  bool has(std::size_t off, std::size_t n) const { return off <= len && n <= len - off; }
};

// Records, texts and values in one growing buffer, pointers kept as offsets
// until release() makes the one allocation and sets them.
class Blob {
 public:
  // n zeroed bytes aligned to 8; their position.
  std::size_t alloc(std::size_t n);
  template <typename T>
  T* at(std::size_t pos) {  // valid until the next alloc
    return reinterpret_cast<T*>(buf_.data() + pos);
  }
  // The pointer field at `field` will point at position `target`.
  void point(std::size_t field, std::size_t target);
  // A copy of the text (none for null); the pointer field at `field` points at it.
  void text(std::size_t field, const char* s);
  void* release();

 private:
  std::vector<std::uint8_t> buf_;
  std::vector<std::pair<std::size_t, std::size_t>> fixups_;
};

// The error part of a response into the mc_errnum_t at `pos` of the blob.
bool read_error(RspView& r, Blob& b, std::size_t pos);

// A value of `type` from its 8-byte slot at `slot` of the record, pointer types
// through the record's value area (rsp_rmdata_off/len), into the kz_value_t at
// `pos`. False when an anchor, count or type does not fit.
bool read_value(RspView& r, std::size_t slot, std::uint32_t type, Blob& b, std::size_t pos);

// Variety entries {low, high} at an offset word and count word into an
// mc_variety_t array whose pointer field is at `field`.
bool read_varieties(RspView& r, std::size_t off_field, std::uint32_t count, Blob& b, std::size_t field);

}  // namespace kzmc
