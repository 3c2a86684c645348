// Fuzz target: a quorum group state value as the group daemon hands it over;
// a value found valid converts and reads a known state.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/kz_quorum/kz_quorum.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!KZQM_valid_group_state_value(data, static_cast<unsigned>(size))) return 0;
  kz_quorum_group_state_value copy;
  std::memcpy(&copy, data, sizeof copy);
  KZQM_convert_to_readable_group_state(&copy);
  if (copy.quorumstate > KZQM_NO_QUORUM || copy.ownernode < -1) std::abort();
  return 0;
}
