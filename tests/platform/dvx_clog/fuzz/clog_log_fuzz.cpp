// Fuzzes the cluster log's reader: every record it reads from any text writes back to
// a line that reads as the same record.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/dvx_clog/clog_record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto records = kz::clog::decode_log(std::string_view(reinterpret_cast<const char*>(data), size));
  for (const auto& r : records) {
    kz::clog::Record back;
    if (!kz::clog::decode_record(kz::clog::encode_record(r), &back) || back.text != r.text || back.pid != r.pid ||
        back.file != r.file || back.detail_file != r.detail_file)
      std::abort();
  }
  return 0;
}
