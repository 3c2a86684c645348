// Feeds the peer-domain class's define request what a client could send:
// attribute values (ids, types, texts and numbers as they come) and the
// options (node names, node numbers, the go-on flag, the quorum group). An
// accepted request names its domain and nodes only with names that are safe
// file names (no '/', no control character or blank, not "." or "..", not
// too long), node numbers are distinct and in range, and the names are used
// as text (the messages of a refusal never read them as a format).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "domainmgrd/base/names.h"
#include "domainmgrd/peerdomain/create/domain_define_request.h"
#include "domainmgrd/records/value_block.h"
#include "platform/kz_cu/cu_error.h"
#include "tests/support/fuzz_input.h"

namespace {

constexpr kz_data_type_t kTypes[] = {KZ_UINT32, KZ_CHAR_PTR, KZ_INT32, KZ_UINT64, KZ_CHAR_PTR_ARRAY, KZ_UINT32_ARRAY};

std::string text(fuzzin::Input& in) {
  auto r = in.record();
  return std::string(r.begin(), r.end());
}

void set_value(fuzzin::Input& in, dmg::ValueBlock* b, kz_data_type_t type, kz_value_t* v) {
  switch (type) {
    case KZ_CHAR_PTR:
      v->ptr_char = in.u8() == 0xff ? nullptr : b->text(text(in));
      break;
    case KZ_CHAR_PTR_ARRAY: {
      std::vector<std::string> names(in.u8() % 8);
      for (auto& n : names) n = text(in);
      v->ptr_array = b->textArray(names);
      break;
    }
    case KZ_UINT32_ARRAY: {
      std::vector<std::uint32_t> numbers(in.u8() % 8);
      for (auto& n : numbers) n = in.u16();
      v->ptr_array = b->u32Array(numbers);
      break;
    }
    default: {
      std::uint64_t x = 0;
      for (int k = 0; k < 4; ++k) x = x << 8 | in.u8();
      v->val_uint64 = x;
    }
  }
}

bool safe(const std::string& s, std::size_t max) {
  if (s.empty() || s.size() > max || s == "." || s == "..") return false;
  for (unsigned char c : s)
    if (c == '/' || c <= ' ' || c == 0x7f) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzin::Input in(data, size);
  dmg::ValueBlock b;
  std::vector<rm_attribute_value> attrs(in.u8() % 12);
  for (auto& a : attrs) {
    a.rm_attribute_id = static_cast<int>(in.u8() % 12) - 1;
    a.rm_data_type = kTypes[in.u8() % 6];
    set_value(in, &b, a.rm_data_type, &a.rm_value);
  }
  kz_structured_data_t* options = nullptr;
  if (in.u8() != 0xff) {
    options = b.sd(in.u8() % 6);
    for (std::uint32_t i = 0; i < options->count; ++i) {
      options->elements[i].type = kTypes[in.u8() % 6];
      set_value(in, &b, static_cast<kz_data_type_t>(options->elements[i].type), &options->elements[i].value);
    }
  }
  std::string taken = text(in);
  dmg::DomainDefineRequest req;
  cu_error_t* e = dmg::readDomainDefineRequest(attrs.data(), static_cast<unsigned>(attrs.size()), options,
                                               [&](const std::string& n) { return n == taken; }, &req);
  if (e) {
    cu_rel_error_1(e);
    return 0;
  }
  if (!safe(req.name, dmg::kMaxDomainNameLength) || req.name == "IW" || req.name == taken) __builtin_trap();
  if (req.nodeNames.empty() || req.nodeNames.size() > dmg::kMaxDefineNodes) __builtin_trap();
  for (const std::string& n : req.nodeNames)
    if (!safe(n, 255)) __builtin_trap();
  if (!req.nodeNumbers.empty()) {
    if (req.nodeNumbers.size() != req.nodeNames.size()) __builtin_trap();
    std::set<std::uint32_t> distinct(req.nodeNumbers.begin(), req.nodeNumbers.end());
    if (distinct.size() != req.nodeNumbers.size() || *distinct.begin() == 0 || *distinct.rbegin() > dmg::kMaxDefineNodeNumber)
      __builtin_trap();
  }
  for (unsigned p : {req.tsPort, req.gsPort, req.tavPort})
    if ((p < 1024 || p > 65000) && p != 657) __builtin_trap();
  if (req.continueWithout > 1) __builtin_trap();
  return 0;
}
