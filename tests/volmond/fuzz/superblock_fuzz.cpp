// Fuzz target: bytes read from a device as the manager probes it, through
// the file probe itself (an image in a private file): the ext2 super block at
// 1024, the reiserfs one at 65536.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/support/fuzz_private_dir.h"
#include "volmond/fsinfo/superblock.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  volmon::decode_ext2(data, size);
  volmon::decode_reiserfs(data, size);
  static const std::string dir = fuzzin::private_dir("volmon_sb");
  std::string path = dir + "/image";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  // The input is the image from byte 1024 on (the first kilobyte holds nothing read).
  static const std::uint8_t zeros[1024] = {0};
  std::fwrite(zeros, 1, sizeof zeros, f);
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  volmon::ProbeResult r = volmon::probe_device(path, false);
  if (r.code == volmon::kProbeOk && r.facts.type == volmon::FsType::kNone) __builtin_trap();
  return 0;
}
