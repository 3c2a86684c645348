// Fuzz target of the texts clients hand the program class: match-set
// selections (through the monitoring daemon) analysed for a single program
// name, and program filters compiled and evaluated against a process.
// Input: one byte (even: a selection, odd: a filter), then the text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/norq_base/c_exception.h"
#include "sysgauged/program/match_patterns.h"
#include "sysgauged/program/program_filter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static sysgauge::program::MatchPatterns patterns;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  if ((data[0] & 1) == 0) {
    std::string name, filter, failed;
    patterns.analyse(text.c_str(), &name, &filter, &failed);
    return 0;
  }
  try {
    sysgauge::program::ProgramFilter f(text);
    std::vector<std::string> args = {"sleep", "-d", "30"};
    sysgauge::program::FilterValues v;
    v.ruser = "alice";
    v.user = "root";
    v.args = (data[0] & 2) ? &args : nullptr;
    v.exec = (data[0] >> 2) & 1;
    f.matches(v);
  } catch (const norq_base::CErrorException&) {
  }
  return 0;
}
