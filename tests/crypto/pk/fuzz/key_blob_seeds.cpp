// Writes the key-blob fuzz target's seeds: RSA blobs of the three forms the
// library generates, the textbook blobs of the blob tests, and the built-in
// Diffie-Hellman parameters with a key of form '0'. Each starts with the byte
// that picks the reader (0 RSA, 1 Diffie-Hellman).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "crypto/pk/dh.h"
#include "crypto/pk/rsa.h"
#include "fuzz_seed_writer.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A fixed byte sequence, so that the seeds come out the same each time.
int counter_random() {
  static unsigned x = 12345;
  x = x * 1103515245u + 12345u;
  return static_cast<int>(x >> 16) & 0xFF;
}

Bytes with_mode(std::uint8_t mode, const unsigned char* blob, std::size_t size) {
  Bytes b(1 + size);
  b[0] = mode;
  std::memcpy(b.data() + 1, blob, size);
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = fuzzseed::seed_dir(argc, argv);
  for (int form : {NiBO_RSA_FORM_PRIVATE, NiBO_RSA_FORM_FACTORS}) {
    const int bits = 256;
    unsigned char* pvt = NiBO_rsaKeyGen(bits, form, NiBO_RSA_PUB_EXP_3, nullptr, counter_random);
    if (!pvt) return 1;
    const std::size_t size = static_cast<std::size_t>(NiBO_rsaSizeOfPrivateKey(bits, form));
    fuzzseed::write_seed(dir, "rsa_form" + std::to_string(form), with_mode(0, pvt, size));
    if (form == NiBO_RSA_FORM_PRIVATE) {
      unsigned char* pub = NiBO_rsaMakePublicKey(pvt, NiBO_RSA_PUB_EXP_FERMAT4, nullptr);
      if (!pub) return 1;
      fuzzseed::write_seed(dir, "rsa_form18",
                           with_mode(0, pub, static_cast<std::size_t>(NiBO_rsaSizeOfPublicKey(bits, NiBO_RSA_PUB_EXP_FERMAT4))));
      std::free(pub);
    }
    std::free(pvt);
  }
  // The textbook key of the blob tests (N = 3233).
  fuzzseed::write_seed(dir, "rsa_textbook_17", Bytes{0, 0x11, 0x00, 0x0c, 0x0c, 0xa1, 0x0a, 0xc1});
  fuzzseed::write_seed(dir, "rsa_textbook_16", Bytes{0, 0x10, 0x00, 0x0c, 0x3d, 0x35, 0x35, 0x31, 0x26});
  fuzzseed::write_seed(dir, "rsa_textbook_18", Bytes{0, 0x12, 0x00, 0x0c, 0x0c, 0xa1, 0x01, 0x11});

  unsigned char* params = NiBO_dhParams(512, nullptr, nullptr);
  if (!params) return 1;
  fuzzseed::write_seed(dir, "dh_params_512", with_mode(1, params, NiBO_DH_PARAMS_BYTES(512)));
  // Form '0': the same prime and generator followed by a private value.
  Bytes with_x = with_mode(1, params, NiBO_DH_PARAMS_BYTES(512));
  with_x[1] = NiBO_DH_FORM_WITH_PRIVATE;
  for (int i = 0; i < NiBO_DH_PRIME_BYTES(512); ++i) with_x.push_back(static_cast<std::uint8_t>(i == 0 ? 0 : 0x5A));
  fuzzseed::write_seed(dir, "dh_form0_512", with_x);
  std::free(params);
  return 0;
}
