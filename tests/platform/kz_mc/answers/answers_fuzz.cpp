// Fuzz target of libkz_mc's readers of the answers resource managers give through
// the daemon, and of event notifications: the first byte picks the reader, the
// rest is a run of response records (each starting with its length word).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/kz_mc/mc.h"
#include "platform/kz_mc/mc_cmds.h"
#include "platform/kz_mc/mc_events.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  using Decoder = bool (*)(const std::vector<std::vector<std::uint8_t>>&, void**, std::uint32_t*);
  static const Decoder decoders[] = {kzmc::decode_query, kzmc::decode_define, kzmc::decode_set,
                                     kzmc::decode_handle_rsp, kzmc::decode_class_name, kzmc::decode_action,
                                     kzmc::decode_reg, kzmc::decode_query_event, nullptr};
  constexpr std::size_t n = sizeof decoders / sizeof *decoders;
  Decoder d = decoders[data[0] % n];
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
  if (!d) {
    if (!records.empty() && records[0].size() >= 56 && kzmc::decode_event(records[0], &out)) mc_free_response(out);
    return 0;
  }
  if (d(records, &out, &count)) mc_free_response(out);
  return 0;
}
