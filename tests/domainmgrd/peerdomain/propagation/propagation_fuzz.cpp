// Feeds the configuration propagation what another node's domain manager
// could send: the input is cut into structured values (each element a type
// byte and its value), read as PropagateConfig requests and as answer
// elements, and the answer merged into a propagation table of this node.
// A merged table never holds more rows than its bound, nor a row with more
// addresses than an answer may carry or an address of 46 characters or more.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "domainmgrd/peerdomain/propagation/propagation.h"
#include "domainmgrd/records/value_block.h"
#include "platform/kz_cu/kz_types.h"
#include "tests/domainmgrd/support/fuzz_sd.h"
#include "tests/support/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzin::Input in(data, size);
  dmg::Propagation table(nullptr, 0x1111);
  std::vector<dmg::PropagAnswer> answer;
  while (!in.empty()) {
    dmg::ValueBlock b;
    kz_structured_data_t* v = dmgfuzz::read_sd(in, &b);
    dmg::PropagRequest q = dmg::decodePropagRequest(v);
    if (q.valid && v->count < 8) __builtin_trap();
    dmg::PropagAnswer a = dmg::decodePropagAnswer(v);
    if (a.kind == dmg::PropagAnswer::kRow && a.addrs.size() > dmg::kMaxAnswerAddresses) __builtin_trap();
    answer.push_back(std::move(a));
  }
  // The values are one node's answer, merged as the per-node exchange does.
  table.mergeAnswer(0x2222, "10.0.0.2", answer);
  if (table.table().size() > 4096) __builtin_trap();
  for (const auto& r : table.table()) {
    if (r->addrs.size() > dmg::kMaxAnswerAddresses) __builtin_trap();
    for (const std::string& s : r->addrs)
      if (s.empty() || s.size() >= 46) __builtin_trap();
  }
  return 0;
}
