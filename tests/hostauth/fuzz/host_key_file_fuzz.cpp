// Fuzzes the host key files: the input is a private and a public key file
// (two records) that the library reads as the local host's keys, turns into
// typed keys and, when both are sound (and short), signs and checks with. A damaged file
// gives an error, never a crash; printing the public key works whenever the
// public file reads.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "hostauth/keyfile/host_keys.h"
#include "platform/kz_mss/host_keys.h"
#include "platform/kz_mss/mss_key.h"
#include "platform/kz_mss/signature.h"
#include "platform/kz_mss/typed_key.h"
#include "tests/support/fuzz_input.h"
#include "tests/support/fuzz_private_dir.h"

namespace {

std::string g_private, g_public;

void put_file(const std::string& path, std::span<const std::uint8_t> bytes, mode_t mode) {
  ::unlink(path.c_str());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || (!bytes.empty() && ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())))
    std::abort();
  ::close(fd);
  ::chmod(path.c_str(), mode);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string dir = fuzzin::private_dir("hostkey-fuzz");
  g_private = std::string(dir) + "/kz_has.qkf";
  g_public = std::string(dir) + "/kz_has.pkf";
  ::setenv(hostauth::kPrivateKeyEnv, g_private.c_str(), 1);
  ::setenv(hostauth::kPublicKeyEnv, g_public.c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzin::Input in(data, size);
  put_file(g_private, in.record(), 0400);
  put_file(g_public, in.rest(), 0444);

  char* hex = nullptr;
  char* method = nullptr;
  if (sec_print_localhost_token(&hex, &method) == 0 && (hex == nullptr || method == nullptr)) std::abort();
  std::free(hex);
  std::free(method);

  sec_key_s pvt{}, pub{};
  if (sec_read_host_keys(nullptr, &pvt, &pub) != 0) {
    if (pvt.value != nullptr || pub.value != nullptr) std::abort();  // nothing half-filled
    return 0;
  }
  char text[] = "message to sign";
  sec_buffer_desc msg{static_cast<kz_int32_t>(sizeof text - 1), text};
  sec_buffer_desc sig{0, nullptr};
  // 512-bit keys only: the longer ones run the same code, ten times slower.
  if (pvt.type == SEC_C_KEYTYPE_RSA512_SHA && sec_sign_message(&pvt, &msg, &sig) == 0) {
    (void)sec_verify_message(&pub, &msg, &sig);  // the two files need not be one pair
    std::free(sig.value);
  }
  sec_release_typed_key(&pvt);
  sec_release_typed_key(&pub);
  return 0;
}
