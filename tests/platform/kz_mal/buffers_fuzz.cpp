// Fuzz target of the readers of typed buffers from other processes and
// modules: the bytes are unwrapped as a ccdb, a sealed-data and a client
// identity buffer; what unwraps is wrapped again and must read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/kz_mal/mal_buffers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> bytes(data, data + size);
  sec_buffer_s in{static_cast<std::int32_t>(bytes.size()), bytes.empty() ? nullptr : bytes.data()};

  int code = 0, version = 0, value = 0, flags = 0;
  char x1 = 0, x2 = 0;
  sec_buffer_s out{};
  if (sec__unwrap_mech_ccdb(&in, &code, &version, &x1, &x2, &out) == 0) {
    sec_buffer_s again{};
    if (sec__wrap_mech_ccdb(&out, code, version, x1, x2, &again) != 0) std::abort();
    if (again.length != in.length || std::memcmp(again.value, in.value, static_cast<std::size_t>(in.length)) != 0)
      std::abort();
    sec_release_buffer(&again);
  }
  sec_release_buffer(&out);
  if (sec__unwrap_seal_buff(&in, &code, &value, &out) == 0 &&
      out.length != (in.length > 6 ? in.length - 6 : 0))
    std::abort();
  sec_release_buffer(&out);

  std::uint64_t node = 0;
  sec_privset_info_s ps{};
  if (sec__unwrap_cid_buff(&in, &code, &version, &node, &flags, &ps) == 0 && code != 0) {
    if (!ps.name) std::abort();
    sec_buffer_s again{};
    if (sec__wrap_cid_buff(code, version, flags, &ps, &again) == 0) {
      sec_privset_info_s back{};
      if (sec__unwrap_cid_buff(&again, &code, &version, &node, &flags, &back) != 0) std::abort();
      if (std::strcmp(back.name, ps.name) != 0 || back.group_count != ps.group_count) std::abort();
      sec__free_privset_info(&back);
      sec_release_buffer(&again);
    }
  }
  sec__free_privset_info(&ps);
  return 0;
}
