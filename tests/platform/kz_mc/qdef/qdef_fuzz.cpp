// Fuzz target of libkz_mc's readers of definition and enumeration answers: the
// first byte picks the reader, the rest is a run of response records (each
// starting with its length word, as in a response group).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/kz_mc/mc.h"
#include "platform/kz_mc/mc_qdef.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  using Decoder = bool (*)(const std::vector<std::vector<std::uint8_t>>&, void**, std::uint32_t*);
  static const Decoder decoders[] = {kzmc::decode_qdef_class, kzmc::decode_qdef_pattr, kzmc::decode_qdef_dattr,
                                     kzmc::decode_qdef_actions, kzmc::decode_qdef_sd, kzmc::decode_qdef_vv,
                                     kzmc::decode_enumerate};
  Decoder d = decoders[data[0] % (sizeof decoders / sizeof *decoders)];
  std::vector<std::vector<std::uint8_t>> records;
  std::size_t at = 1;
  while (at + 4 <= size && records.size() < 64) {
    std::uint32_t len;
    std::memcpy(&len, data + at, 4);
    if (len < 4 || len > size - at) len = static_cast<std::uint32_t>(size - at);
    records.emplace_back(data + at, data + at + len);
    at += len;
  }
  void* out = nullptr;
  std::uint32_t count = 0;
  if (d(records, &out, &count)) mc_free_response(out);
  return 0;
}
