// Seeds of cmoscfg_binary_map_fuzz: the sample definition's payload with a
// setup menu tree that defines its name setting.
#include <sstream>

#include "bios/cmoscfg/map/cmos_map.h"
#include "bios/cmoscfg/map/setup_menu.h"
#include "tests/bios/cmoscfg/fuzz/sample_defs.h"
#include "tests/bios/support/setup_packer.h"
#include "tests/support/fuzz_seed_writer.h"

int main(int argc, char** argv) {
  std::string dir = fuzzseed::seed_dir(argc, argv);
  biostest::SetupTree t;
  std::uint16_t help = t.help("Numlock", {"At boot"});
  std::uint16_t field = t.choice_field(cmoscfg::cmosKey(0x20, 1, 1), {t.choice("Off", 0), t.choice("On", 1)});
  std::uint16_t root = t.menu({t.submenu(t.menu({t.two_part("Boot numlock", help, t.bracket(field))}))});
  std::istringstream in(std::string(cmoscfgfuzz::kSampleDef) + "\nMainMenu " + std::to_string(root));
  cmoscfg::CMOSMap map(nullptr);
  map.textReadChecked(in);
  std::vector<std::uint8_t> payload(map.binSize());
  map.binBuffer(payload.data(), static_cast<long>(payload.size()));
  for (std::uint8_t flags : {0, 1, 3}) {
    std::vector<std::uint8_t> seed{flags};
    fuzzseed::put_record(seed, t.S);
    fuzzseed::put_record(seed, t.T);
    fuzzseed::put_u16(seed, 0x2010);
    seed.insert(seed.end(), payload.begin(), payload.end());
    fuzzseed::write_seed(dir, "sample-" + std::to_string(flags), seed);
  }
  return 0;
}
