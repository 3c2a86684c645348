/*
 * Builds a fixed set of typed values and serves them to the expression compiler and evaluator
 * through two static callbacks. The constructor registers each value under an id that is its table
 * index plus 100; names() turns a name into that id while compiling, and values() turns the id
 * back into an index while evaluating. compile() passes the World itself as callback data, and
 * eval() runs a text from compiling to freeing. Arrays and structured data are heap blocks that
 * the World owns until it is destroyed, so values read from it must not be used after that.
 */
#include "tests/platform/kz_cu/expr/expr_test_names.h"

#include <cstdlib>

namespace kz::test {

// The id is taken before the push, so the first name gets 100 and the second 101. Callers fill in
// the new entry through table.back() straight afterwards.
int World::add(const std::string& name, kz_data_type_t type) {
  int id = static_cast<int>(table.size()) + 100;
  ids[name] = id;
  NamedValue v;
  std::memset(&v.now, 0, sizeof v.now);  // "{}" would clear the first member only
  std::memset(&v.before, 0, sizeof v.before);
  v.type = type;
  table.push_back(v);
  return id;
}

World::World() {
  // Blocks come from calloc because the destructor gives them to std::free. An empty list still
  // gets a block with count 0, so NoNodes is an array without elements and not a null pointer.
  auto arr = [this](std::initializer_list<kz_value_t> xs) {
    auto* a = static_cast<kz_array_t*>(std::calloc(1, KZ_ARRAY_SIZE(xs.size())));
    a->count = static_cast<std::uint32_t>(xs.size());
    std::size_t i = 0;
    for (const kz_value_t& x : xs) a->elements[i++] = x;
    blocks_.push_back(a);
    return a;
  };
  // An int32 fills only part of the union, so the rest is cleared first.
  auto i32 = [](std::int32_t x) { kz_value_t v; std::memset(&v, 0, sizeof v); v.val_int32 = x; return v; };
  auto u64 = [](std::uint64_t x) { kz_value_t v; v.val_uint64 = x; return v; };
  auto txt = [](const char* s) { kz_value_t v; v.ptr_char = const_cast<char*>(s); return v; };

  table.reserve(32);
  add("Count", KZ_INT32);
  table.back().now.val_int32 = 7;
  // Count is the one name given a previous value, so Count != Count@P compares 7 with 5. For the
  // others "@P" reads zero bytes.
  table.back().before.val_int32 = 5;
  add("Big", KZ_UINT64);
  table.back().now.val_uint64 = 0xFFFFFFFFFFFFFFF0ull;
  add("Neg", KZ_INT64);
  table.back().now.val_int64 = -42;
  add("Ratio", KZ_FLOAT64);
  table.back().now.val_float64 = 0.75;
  add("Name", KZ_CHAR_PTR);
  table.back().now.ptr_char = const_cast<char*>("node1.example");
  add("Empty", KZ_CHAR_PTR);
  table.back().now.ptr_char = const_cast<char*>("");
  add("NodeIDs", KZ_UINT64_ARRAY);
  table.back().now.ptr_array = arr({u64(0x1111), u64(0x2222)});
  add("NodeList", KZ_INT32_ARRAY);
  table.back().now.ptr_array = arr({i32(3), i32(7)});
  add("NoNodes", KZ_INT32_ARRAY);
  table.back().now.ptr_array = arr({});
  add("Names", KZ_CHAR_PTR_ARRAY);
  table.back().now.ptr_array = arr({txt("alpha"), txt("beta")});
  add("Handle", KZ_RSRC_HANDLE_PTR);
  // The handle is static and shared by all Worlds, so it is not added to blocks_.
  static kz_resource_handle_t h{0x4005, 0, 1, 2, 3, 4};
  table.back().now.ptr_rsrc_handle = &h;
  add("Flags", KZ_UINT32);
  table.back().now.val_uint32 = 0x5;
  add("Quiet", KZ_INT32);  // 0
  add("Missing", KZ_INT32);  // the value callback gives none

  // Structured data: {Port int32, Host text}; and an array of two of them.
  auto sd = [this](std::int32_t port, const char* host) {
    auto* s = static_cast<kz_structured_data_t*>(std::calloc(1, KZ_SD_SIZE(2)));
    s->count = 2;
    s->elements[0].type = KZ_INT32;
    s->elements[0].value.val_int32 = port;
    s->elements[1].type = KZ_CHAR_PTR;
    s->elements[1].value.ptr_char = const_cast<char*>(host);
    blocks_.push_back(s);
    return s;
  };
  add("Endpoint", KZ_SD_PTR);
  table.back().now.ptr_sd = sd(80, "web");
  // The order must match the elements sd() fills in, since names() reports a field by its position
  // in this list.
  table.back().fields = {"Port", "Host"};
  table.back().field_types = {KZ_INT32, KZ_CHAR_PTR};
  add("Endpoints", KZ_SD_PTR_ARRAY);
  {
    kz_value_t a{}, b{};
    a.ptr_sd = sd(22, "ssh");
    b.ptr_sd = sd(443, "tls");
    table.back().now.ptr_array = arr({a, b});
  }
  table.back().fields = {"Port", "Host"};
  table.back().field_types = {KZ_INT32, KZ_CHAR_PTR};
}

World::~World() {
  for (void* b : blocks_) std::free(b);
}

int World::names(void* data, cu_expr_name_info_t* info) {
  auto* w = static_cast<World*>(data);
  // Recorded before any check, so refused names are listed too.
  w->seen.push_back(info->name);
  // A variable is looked up without its "$" and handed over as a constant, so its value is fixed
  // at compile time.
  if (info->name[0] == '$') {
    auto t = w->var_types.find(info->name + 1);
    if (t == w->var_types.end()) return 9;
    info->is_constant = 1;
    info->type = t->second;
    info->value = w->var_values[info->name + 1];
    return 0;
  }
  auto it = w->ids.find(info->name);
  if (it == w->ids.end()) {
    info->why = "no such attribute";
    return 9;
  }
  const NamedValue& v = w->table[static_cast<std::size_t>(it->second - 100)];
  if (info->suffix) {
    if (std::strcmp(info->suffix, "P") != 0) return 7;
    info->suffix_bits = 1;
  }
  info->id = it->second;
  info->type = v.type;
  if (info->field) {
    for (std::size_t f = 0; f < v.fields.size(); ++f) {
      if (v.fields[f] == info->field) {
        info->field_index = static_cast<std::uint32_t>(f);
        info->field_type = v.field_types[f];
        return 0;
      }
    }
    return 8;
  }
  return 0;
}

int World::values(void* data, const cu_expr_ref_t* ref, kz_value_t* value) {
  auto* w = static_cast<World*>(data);
  // An id below 100 wraps to a huge index, for example 99 to the largest size_t, so the one
  // comparison below rejects ids off either end.
  std::size_t i = static_cast<std::size_t>(ref->id - 100);
  if (i >= w->table.size() || ref->id == w->ids["Missing"]) return 1;
  *value = ref->suffix_bits & 1 ? w->table[i].before : w->table[i].now;
  return 0;
}

cu_expr_handle_t World::compile(const char* text, int* rc) {
  cu_expr_handle_t e = 0;
  *rc = cu_comp_expr_1(text, 0, names, this, &e);
  return *rc ? 0 : e;
}

int World::eval(const char* text, int* rc) {
  int code = 0;
  cu_expr_handle_t e = compile(text, &code);
  if (rc) *rc = code;
  if (!e) return -1;
  int result = -1;
  code = cu_exec_expr_1(e, 0, values, this, &result);
  cu_free_expr_1(e, 0);
  // Reached only after a successful compile, this replaces the compile code with the evaluation
  // code; a failed compile has already returned -1 with its own code.
  if (rc) *rc = code;
  return code ? -2 : result;
}

std::string error_text() {
  cu_error_t* e = nullptr;
  char* text = nullptr;
  std::string s;
  if (cu_get_error_1(&e) == 0 && cu_get_errmsg_1(e, &text) == 0 && text) s = text;
  cu_rel_errmsg_1(text);
  cu_rel_error_1(e);
  return s;
}

}  // namespace kz::test
