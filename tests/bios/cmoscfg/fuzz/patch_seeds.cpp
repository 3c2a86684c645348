// Seeds of cmoscfg_patch_fuzz: a small "program" with two patches of the
// sample definition (for XX levels 0-99 and 10-20) and its footer.
#include <sstream>

#include "bios/cmoscfg/map/cmos_map.h"
#include "bios/cmoscfg/patch/patch_format.h"
#include "tests/bios/cmoscfg/fuzz/sample_defs.h"
#include "tests/support/fuzz_seed_writer.h"

int main(int argc, char** argv) {
  using namespace cmoscfg;
  std::string dir = fuzzseed::seed_dir(argc, argv);
  std::vector<std::uint8_t> exe{0x7F, 'E', 'L', 'F', 2, 1, 1, 0};
  exe.resize(64, 0);
  std::uint32_t program = static_cast<std::uint32_t>(exe.size());
  for (int levels : {0, 1}) {
    std::istringstream in(cmoscfgfuzz::kSampleDef);
    CMOSMap map(nullptr);
    map.textReadChecked(in);
    if (levels) map.startlev = 10, map.endlev = 20, map.mapid = "second";
    std::vector<std::uint8_t> payload(map.binSize());
    map.binBuffer(payload.data(), static_cast<long>(payload.size()));
    PatchHeader h = patch_header(static_cast<std::uint32_t>(payload.size()));
    exe.insert(exe.end(), h.begin(), h.end());
    exe.insert(exe.end(), payload.begin(), payload.end());
  }
  PatchFooter f = patch_footer(program);
  std::vector<std::uint8_t> seed = exe;
  seed.insert(seed.end(), f.begin(), f.end());
  seed[0] = 15;  // the machine's level
  fuzzseed::write_seed(dir, "two-patches", seed);
  std::vector<std::uint8_t> none(exe.begin(), exe.begin() + program);
  none.insert(none.end(), f.begin(), f.end());
  fuzzseed::write_seed(dir, "footer-only", none);
  return 0;
}
