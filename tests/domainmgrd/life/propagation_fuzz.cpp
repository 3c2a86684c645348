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
#include "platform/kz_cu/kz_types.h"
#include "tests/support/fuzz_input.h"

namespace {

// One structured value: a count byte, then per element a type byte and its
// value (numbers in 8 bytes, texts and binaries as records).
struct Sd {
  std::vector<kz_sd_element_t> elements;
  std::vector<std::string> texts;
  std::vector<std::vector<std::uint8_t>> blobs;
  std::vector<std::uint8_t> storage;
  kz_structured_data_t* get() {
    storage.assign(KZ_SD_SIZE(elements.size()), 0);
    auto* sd = reinterpret_cast<kz_structured_data_t*>(storage.data());
    sd->count = static_cast<std::uint32_t>(elements.size());
    for (std::size_t i = 0; i < elements.size(); ++i) sd->elements[i] = elements[i];
    return sd;
  }
};

void read_sd(fuzzin::Input& in, Sd* out) {
  unsigned n = in.u8() % 40;
  out->texts.reserve(n);
  for (unsigned i = 0; i < n && !in.empty(); ++i) {
    kz_sd_element_t e{};
    static const kz_data_type_t kTypes[] = {KZ_UINT32, KZ_UINT64, KZ_CHAR_PTR, KZ_INT32, KZ_INT64, KZ_RSRC_HANDLE_PTR};
    e.type = kTypes[in.u8() % 6];
    std::uint64_t v = 0;
    if (e.type == KZ_CHAR_PTR) {
      auto r = in.record();
      out->texts.emplace_back(r.begin(), r.end());
      e.value.ptr_char = nullptr;  // set below, once the texts no longer move
    } else if (e.type == KZ_RSRC_HANDLE_PTR) {
      e.value.ptr_rsrc_handle = nullptr;
    } else {
      for (int b = 0; b < 8; ++b) v = v << 8 | in.u8();
      if (e.type == KZ_UINT32) e.value.val_uint32 = static_cast<std::uint32_t>(v);
      else if (e.type == KZ_INT32) e.value.val_int32 = static_cast<std::int32_t>(v);
      else if (e.type == KZ_UINT64) e.value.val_uint64 = v;
      else e.value.val_int64 = static_cast<std::int64_t>(v);
    }
    out->elements.push_back(e);
  }
  std::size_t t = 0;
  for (kz_sd_element_t& e : out->elements)
    if (e.type == KZ_CHAR_PTR) e.value.ptr_char = out->texts[t++].data();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzin::Input in(data, size);
  dmg::Propagation table(nullptr, 0x1111);
  bool newer = false;
  while (!in.empty()) {
    Sd sd;
    read_sd(in, &sd);
    kz_structured_data_t* v = sd.get();
    dmg::PropagRequest q = dmg::decodePropagRequest(v);
    if (q.valid && sd.elements.size() < 8) __builtin_trap();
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
