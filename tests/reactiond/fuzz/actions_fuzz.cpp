// The Actions attribute of an event response as a client sends it: any
// structured data is checked as a define or change checks it, and a value
// that passes is read and matched against events at several local times, as
// the event handler does; its EnvList entries go through the environment rules.
//
// Input per action (u8 count first, at most 4): u8 element count (at most
// 12); per element u8 type (0: the field's own type, else a type code) and
// its value: texts as records, arrays as a u8 count then their elements,
// numbers as four bytes.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "reactiond/core/actions.h"
#include "tests/recordkeeperd/support/values.h"
#include "tests/support/fuzz_input.h"

namespace {

const kz_data_type_t kOwn[reaction::kActionFields] = {
    KZ_CHAR_PTR, KZ_UINT32_ARRAY, KZ_UINT32_ARRAY, KZ_UINT32_ARRAY, KZ_CHAR_PTR, KZ_UINT32,
    KZ_UINT32,   KZ_INT32,        KZ_UINT32,       KZ_CHAR_PTR_ARRAY, KZ_INT32};

std::uint32_t u32(fuzzin::Input& in) {
  std::uint32_t v = in.u16();
  return v << 16 | in.u16();
}

void element(fuzzin::Input& in, rktest::Sd& sd, kz_data_type_t type, std::vector<std::string>& keep) {
  switch (type) {
    case KZ_CHAR_PTR: {
      auto r = in.record();
      keep.emplace_back(r.begin(), r.end());
      sd.text(in.u8() == 0xFF ? nullptr : keep.back().c_str());
      break;
    }
    case KZ_INT32_ARRAY: {
      std::vector<std::int32_t> v(in.u8() % 9);
      for (auto& x : v) x = static_cast<std::int32_t>(u32(in));
      sd.i32s(v);
      break;
    }
    case KZ_CHAR_PTR_ARRAY: {
      std::vector<const char*> v(in.u8() % 9);
      std::size_t first = keep.size();
      for (std::size_t i = 0; i < v.size(); ++i) {
        auto r = in.record();
        keep.emplace_back(r.begin(), r.end());
      }
      for (std::size_t i = 0; i < v.size(); ++i) v[i] = keep[first + i].c_str();
      sd.texts(v);
      break;
    }
    case KZ_INT32: sd.i32(static_cast<std::int32_t>(u32(in))); break;
    case KZ_INT64: sd.i64(static_cast<std::int64_t>(u32(in))); break;
    case KZ_FLOAT64: sd.f64(u32(in)); break;
    default: sd.u32(u32(in)); break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzin::Input in(data, size);
  unsigned count = in.u8() % 5;
  std::vector<std::string> keep;
  keep.reserve(4 * 12 * 9 + 64);  // texts must not move once handed out
  std::vector<rktest::Sd> actions(count);
  for (rktest::Sd& a : actions) {
    unsigned elements = in.u8() % 13;
    for (unsigned f = 0; f < elements; ++f) {
      std::uint8_t t = in.u8();
      kz_data_type_t own = f < reaction::kActionFields ? kOwn[f] : KZ_UINT32;
      kz_data_type_t type = t == 0 ? own : static_cast<kz_data_type_t>(t % 22);
      if (type == KZ_UINT32_ARRAY && t != 0) type = KZ_INT32_ARRAY;
      if (type == KZ_UINT32_ARRAY) {
        std::vector<std::uint32_t> v(in.u8() % 9);
        for (auto& x : v) x = u32(in) % 90000;
        a.u32s(v);
        continue;
      }
      element(in, a, type, keep);
    }
  }
  rktest::Sd holder;
  holder.sds(actions);
  kz_structured_data_t* top = holder.sd();
  const kz_array_t* value = top->elements[0].value.ptr_array;
  reaction::no_actions(value);
  if (cu_error_t* err = reaction::validate_actions(value)) {
    cu_rel_error_1(err);
    return 0;
  }
  std::vector<reaction::Action> read = reaction::read_actions(value);
  const std::time_t times[] = {0, 86399, 1700000000, 1700050000};
  for (const reaction::Action& a : read) {
    for (std::time_t t : times) {
      std::tm local{};
      ::gmtime_r(&t, &local);
      for (std::uint32_t flags : {0u, 1u, 0x40u, 0x41u}) reaction::action_matches(a, flags, local);
    }
  }
  return 0;
}
