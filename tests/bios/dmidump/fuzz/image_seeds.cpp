// Seeds of dmidump_image_fuzz: a plausible machine's table in each of the
// three places the fuzz target puts its bytes.
#include <cstdint>
#include <vector>

#include "tests/bios/support/smbios_image.h"
#include "tests/support/fuzz_seed_writer.h"

int main(int argc, char** argv) {
  std::string dir = fuzzseed::seed_dir(argc, argv);
  std::vector<std::uint8_t> table =
      biostest::sample_machine("Acme BIOS Works", "PB 1.02", "ZEQ Systems", "8676").table();
  std::vector<std::uint8_t> seed{0, 1};
  seed.insert(seed.end(), table.begin(), table.end());
  fuzzseed::write_seed(dir, "table", seed);

  biostest::EntryOptions o;
  o.table_at = 0xF0040;
  std::vector<std::uint8_t> area = biostest::SmbiosImage::entry_point(o, table.size(), 8);
  area.resize(0x40, 0);
  area.insert(area.end(), table.begin(), table.end());
  seed = {1, 0};
  seed.insert(seed.end(), area.begin(), area.end());
  fuzzseed::write_seed(dir, "bios-area", seed);

  std::vector<std::uint8_t> entry = biostest::SmbiosImage::entry_point({}, table.size(), 8);
  entry.push_back(0);  // 32 bytes of entry point file
  seed = {2, 0};
  seed.insert(seed.end(), entry.begin(), entry.end());
  seed.insert(seed.end(), table.begin(), table.end());
  fuzzseed::write_seed(dir, "kernel", seed);
  return 0;
}
