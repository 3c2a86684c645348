// Fuzz target of libkz_mc's reader of class action answers (the requests that
// carry node and peer-domain lists): the input is a run of response records,
// each starting with its length word.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/kz_mc/mc.h"
#include "platform/kz_mc/mc_rsrc_calls.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::vector<std::uint8_t>> records;
  std::size_t at = 0;
  while (at + 4 <= size && records.size() < 64) {
    std::uint32_t len;
    std::memcpy(&len, data + at, 4);
    if (len < 4 || len > size - at) len = static_cast<std::uint32_t>(size - at);
    records.emplace_back(data + at, data + at + len);
    at += len;
  }
  void* out = nullptr;
  std::uint32_t count = 0;
  if (kzmc::decode_class_action(records, &out, &count)) mc_free_response(out);
  return 0;
}
