// Fuzz target of the configuration reader: the bytes as the file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/kz_cas/cas_config.h"
#include "tests/platform/kz_cas/program_settings.h"


namespace {
// Set once at start and rewritten for each input; being global, the exit handler can reach it
// without a capture.
std::string g_file;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // A writable array, since mkstemp puts the chosen name over the X's.
  char name[] = "/tmp/cas_config_fuzz.XXXXXX";
  int fd = mkstemp(name);
  if (fd >= 0) close(fd);
  g_file = name;
  std::atexit([] { unlink(g_file.c_str()); });
  setenv("KZ_CAS_CONFIG", g_file.c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Opening with "wb" drops the previous input's bytes.
  FILE *f = std::fopen(g_file.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  casd__read_cfg();
  return 0;
}
