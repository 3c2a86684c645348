// Feeds the configuration propagation what another node's domain manager
// could send: the input is cut into structured values (each element a type
// byte and its value), read as PropagateConfig requests and as answer
// elements, and the answers merged into a propagation table of this node.
// A merged table never holds more rows than its bound, nor a row with more
// addresses than an answer may carry or an address of 46 characters or more.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "domainmgrd/life/propagation.h"
#include "domainmgrd/resources/value_block.h"
#include "platform/kz_cu/kz_types.h"
#include "tests/support/fuzz_input.h"

namespace {

// One structured value: a count byte, then per element a type byte and its
// value (numbers in 8 bytes, texts as records).
kz_structured_data_t* read_sd(fuzzin::Input& in, dmg::ValueBlock* b) {
  static const kz_data_type_t kTypes[] = {KZ_UINT32, KZ_UINT64, KZ_CHAR_PTR, KZ_INT32, KZ_INT64, KZ_RSRC_HANDLE_PTR};
  std::vector<kz_sd_element_t> elements;
  unsigned n = in.u8() % 40;
  for (unsigned i = 0; i < n && !in.empty(); ++i) {
    kz_sd_element_t e{};
    e.type = kTypes[in.u8() % 6];
    if (e.type == KZ_CHAR_PTR) {
      auto r = in.record();
      e.value.ptr_char = b->text(std::string(r.begin(), r.end()));
    } else if (e.type == KZ_RSRC_HANDLE_PTR) {
      e.value.ptr_rsrc_handle = nullptr;
    } else {
      std::uint64_t v = 0;
      for (int k = 0; k < 8; ++k) v = v << 8 | in.u8();
      if (e.type == KZ_UINT32) e.value.val_uint32 = static_cast<std::uint32_t>(v);
      else if (e.type == KZ_INT32) e.value.val_int32 = static_cast<std::int32_t>(v);
      else if (e.type == KZ_UINT64) e.value.val_uint64 = v;
      else e.value.val_int64 = static_cast<std::int64_t>(v);
    }
    elements.push_back(e);
  }
  kz_structured_data_t* sd = b->sd(static_cast<unsigned>(elements.size()));
  for (std::size_t i = 0; i < elements.size(); ++i) sd->elements[i] = elements[i];
  return sd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzin::Input in(data, size);
  dmg::Propagation table(nullptr, 0x1111);
  bool newer = false;
  while (!in.empty()) {
    dmg::ValueBlock b;
    kz_structured_data_t* v = read_sd(in, &b);
    dmg::PropagRequest q = dmg::decodePropagRequest(v);
    if (q.valid && v->count < 8) __builtin_trap();
    dmg::PropagAnswer a = dmg::decodePropagAnswer(v);
    if (a.kind == dmg::PropagAnswer::kHeader) {
      newer = a.version > table.getLatestVersion();
      if (newer) table.setLatestVersion(a.version);
    } else if (a.kind == dmg::PropagAnswer::kRow) {
      if (a.addrs.size() > dmg::kMaxAnswerAddresses) __builtin_trap();
      table.lock();
      table.updateNodeConfig(a.node, a.version, a.flags, newer, a.addrs);
      table.unlock();
    }
  }
  if (table.table().size() > 4096) __builtin_trap();
  for (const auto& r : table.table()) {
    if (r->addrs.size() > dmg::kMaxAnswerAddresses) __builtin_trap();
    for (const std::string& s : r->addrs)
      if (s.empty() || s.size() >= 46) __builtin_trap();
  }
  return 0;
}
