// Writes the seeds of kz_mal_buffers_fuzz: one buffer of each type, as the
// wrappers make them.
#include <string>
#include <vector>

#include "fuzz_seed_writer.h"
#include "platform/kz_mal/mal_buffers.h"

namespace {

// The bytes are copied before the release, because the release frees what b.value points to. The
// release also resets b, so main can pass the same out to the next wrapper.
std::vector<std::uint8_t> take(sec_buffer_s& b) {
  const auto* p = static_cast<const std::uint8_t*>(b.value);
  std::vector<std::uint8_t> out(p, p + b.length);
  sec_release_buffer(&b);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = fuzzseed::seed_dir(argc, argv);
  std::uint8_t payload[] = {1, 2, 3, 4};
  sec_buffer_s data{4, payload}, out{};
  sec__wrap_mech_ccdb(&data, 1, 1, 0, 0, &out);
  fuzzseed::write_seed(dir, "ccdb-v1", take(out));
  // Version 2 has the two extra bytes in its head, so 7 and 9 show up in this seed and not in the
  // version 1 seed.
  sec__wrap_mech_ccdb(&data, 2, 2, 7, 9, &out);
  fuzzseed::write_seed(dir, "ccdb-v2", take(out));
  sec__wrap_seal_buff(&data, 1, 5, &out);
  fuzzseed::write_seed(dir, "seal", take(out));
  sec__wrap_cid_buff(0, 1, 0, nullptr, &out);
  fuzzseed::write_seed(dir, "cid-unauth", take(out));
  // The lengths count the terminating NUL: "staff" is 6 and "ops" is 4.
  sec_buffer_s groups[2] = {{6, const_cast<char*>("staff")}, {4, const_cast<char*>("ops")}};
  sec_privset_info_s ps{const_cast<char*>("alice@hosta"), const_cast<char*>("alice"), 2, groups};
  sec__wrap_cid_buff(1, 1, 0x400000, &ps, &out);
  fuzzseed::write_seed(dir, "cid-groups", take(out));
  sec_privset_info_s plain{const_cast<char*>("bob@hostb"), nullptr, 0, nullptr};
  sec__wrap_cid_buff(2, 1, 0, &plain, &out);
  fuzzseed::write_seed(dir, "cid-plain", take(out));
  return 0;
}
