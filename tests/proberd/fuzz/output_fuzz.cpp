// Fuzz target: a sensor command's standard output, read into values; a text
// out of the format must be refused as a whole and nothing else may happen.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "proberd/output/sensor_output.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  prober::SensorOutput out;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  prober::OutputFault f = prober::parse_sensor_output(text, &out);
  if (f == prober::OutputFault::kOk && out.string && out.string->size() > size) __builtin_trap();
  return 0;
}
