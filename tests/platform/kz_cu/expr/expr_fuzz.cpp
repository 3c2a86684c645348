// Fuzz target: any bytes as an expression text go through compile, evaluation,
// probing and printing again; nothing may crash, hang or leak.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/platform/kz_cu/expr/expr_test_names.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static kz::test::World* world = new kz::test::World();
  world->seen.clear();
  std::string text(reinterpret_cast<const char*>(data), size);
  int rc = 0;
  cu_expr_handle_t e = world->compile(text.c_str(), &rc);
  if (!e) return 0;
  int result = 0;
  cu_exec_expr_1(e, 0, kz::test::World::values, world, &result);
  for (const char* name : {"NodeIDs", "NodeList", "Names", "Count"}) {
    cu_expr_probe_t* p = nullptr;
    if (cu_probe_expr_1(e, 8, world->ids[name], &p) == 0) cu_free_probe_1(p);
  }
  char* again = nullptr;
  if (cu_expand_expr_1(e, nullptr, nullptr, nullptr, nullptr, &again) == 0) {
    cu_expr_handle_t b = world->compile(again, &rc);
    if (b) cu_free_expr_1(b, 0);
    cu_free_expanded_1(again);
  }
  cu_free_expr_1(e, 0);
  return 0;
}
