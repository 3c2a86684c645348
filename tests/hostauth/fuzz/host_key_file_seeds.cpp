// Writes the host key file fuzz target's seeds: key pairs the library
// generates for both key types, laid out as its key files (private file as the
// first record, public file after it), and the pair swapped.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz_seed_writer.h"
#include "hostauth/keyfile/host_key_gen.h"
#include "hostauth/keyfile/keyfile_codec.h"
#include "hostauth/keyfile/keyfile_format.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes key_file(std::uint32_t type, const unsigned char* key, int length) {
  Bytes b(hostauth::kKeyfileHeaderSize);
  hostauth::keyfile_encode_header(b.data(), type, static_cast<std::uint32_t>(length));
  b.insert(b.end(), key, key + length);
  return b;
}

Bytes pair_seed(const Bytes& first, const Bytes& second) {
  Bytes seed;
  fuzzseed::put_record(seed, first);
  seed.insert(seed.end(), second.begin(), second.end());
  return seed;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = fuzzseed::seed_dir(argc, argv);
  for (std::uint32_t type : {8193u, 8194u}) {
    unsigned char *pvt = nullptr, *pub = nullptr;
    kz_int32_t pvt_size = 0, pub_size = 0;
    if (sec__create_localhost_hostids(static_cast<kz_int32_t>(type), &pvt, &pvt_size, &pub, &pub_size) != 0)
      return 1;
    Bytes pvt_file = key_file(type, pvt, pvt_size), pub_file = key_file(type, pub, pub_size);
    std::string bits = type == 8193u ? "512" : "1024";
    fuzzseed::write_seed(dir, "pair_rsa" + bits, pair_seed(pvt_file, pub_file));
    fuzzseed::write_seed(dir, "swapped_rsa" + bits, pair_seed(pub_file, pvt_file));
    std::free(pvt);
    std::free(pub);
  }
  return 0;
}
