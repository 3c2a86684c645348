// Shared by the tests of the three managers (proberd, volmond, partitionopd).
// Response objects that keep what an operation answered, for tests of class
// and resource control points without a monitoring daemon.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/norq_base/c_exception.h"
#include "platform/norq_rmf/rm_values.h"
#include "platform/norq_rmf2v/rm_responses.h"

namespace rmtesting {

// Records what an operation answers through the framework's response callbacks, so that a test can
// read it from plain members afterwards. The response structs copy handles, ids and values as they
// arrive and turn error objects into an Err through err_of. A flag or counter in each shows
// whether the closing callback came. Sd works the other way and builds the structured data passed
// to an action as input.
struct Err {
  int id = 0, msg = 0;
  std::string text;
};

// A null error means success and gives id 0, msg 0 and an empty text, so tests can check err.id ==
// 0. The message is copied into the string before cu_rel_errmsg_1 releases it.
inline Err err_of(const cu_error_t* e) {
  Err r;
  if (!e) return r;
  r.id = e->cu_error_id;
  r.msg = e->cu_msg_num;
  char* t = nullptr;
  if (cu_get_errmsg_1(e, &t) == 0 && t) r.text = t;
  cu_rel_errmsg_1(t);
  return r;
}

inline norq_rmf2v::RMRequestContext ctx() { return norq_rmf2v::RMRequestContext{}; }
// A request of a local client with the uid the kernel gave (0: root).
inline norq_rmf2v::RMRequestContext ctx_of_uid(std::uint32_t uid) {
  norq_rmf2v::RMRequestContext c;
  c.has_identity = true;
  c.identity.flags = rmp::kIdentityKernelCreds;
  c.identity.uid = uid;
  c.identity.gid = uid;
  // The name follows the uid: 1000 gives "uid1000@0x0000000000000001". The gid above is set to the
  // same number.
  c.identity.network = "uid" + std::to_string(uid) + "@0x0000000000000001";
  return c;
}

// Values and errors share one list in order of arrival. An error entry has the type KZ_UNKNOWN,
// which is how find and values tell the two apart.
struct Values : norq_rmf2v::RMAttributeValueResponse {
  Values() : RMAttributeValueResponse(ctx()) {}
  struct Item {
    int id;
    kz_data_type_t type;
    kz_value_t value;  // numbers; texts in `text`
    std::string text;
    Err err;
  };
  std::vector<Item> items;
  bool completed = false;
  void AttributeValueResponse(const rm_attribute_value* v, unsigned n) override {
    for (unsigned i = 0; i < n; ++i) {
      Item it{v[i].rm_attribute_id, v[i].rm_data_type, v[i].rm_value, "", {}};
      if (v[i].rm_data_type == KZ_CHAR_PTR && v[i].rm_value.ptr_char) it.text = v[i].rm_value.ptr_char;
      // Types from KZ_CHAR_PTR upwards have their value cleared, so no pointer into the
      // responder's storage outlives the callback. Only a KZ_CHAR_PTR keeps its content, in text.
      it.value = v[i].rm_data_type >= KZ_CHAR_PTR ? kz_value_t{} : v[i].rm_value;
      items.push_back(it);
    }
  }
  void AttributeValueErrorResponse(rm_attribute_id_t id, const cu_error_t* e) override {
    items.push_back({id, KZ_UNKNOWN, {}, "", err_of(e)});
  }
  void ResponseComplete() override { completed = true; }
  // Gives the first value with this id, or null if there is none or only an error came. The
  // pointer leads into items, so a later answer may invalidate it.
  const Item* find(int id) const {
    for (auto& i : items)
      if (i.id == id && i.type != KZ_UNKNOWN) return &i;
    return nullptr;
  }
  // Errors are left out and repeated ids count each time: two values and one error give 2.
  int values() const {
    int n = 0;
    for (auto& i : items) n += i.type != KZ_UNKNOWN;
    return n;
  }
};

struct Ids : norq_rmf2v::RMAttributeIdResponse {
  explicit Ids(const norq_rmf2v::RMRequestContext& c = ctx()) : RMAttributeIdResponse(c) {}
  std::vector<std::pair<int, Err>> items;
  bool completed = false;
  void AttributeIdResponse(rm_attribute_id_t id, const cu_error_t* e) override { items.push_back({id, err_of(e)}); }
  void ResponseComplete() override { completed = true; }
};

struct Define : norq_rmf2v::RMDefineResourceResponse {
  explicit Define(const norq_rmf2v::RMRequestContext& c = ctx()) : RMDefineResourceResponse(c) {}
  kz_resource_handle_t handle{};
  Err err;
  // Counts the answers, so a test can tell exactly one from none or several. A later answer
  // replaces err, but handle only when it brings one.
  int ends = 0;
  void DefineResourceResponse(const kz_resource_handle_t* h, const cu_error_t* e) override {
    if (h) handle = *h;
    err = err_of(e);
    ++ends;
  }
};

struct Undefine : norq_rmf2v::RMUndefineResourcesResponse {
  explicit Undefine(const norq_rmf2v::RMRequestContext& c = ctx()) : RMUndefineResourcesResponse(c) {}
  std::vector<std::pair<kz_resource_handle_t, Err>> items;
  bool completed = false;
  void UndefineResourcesResponse(const kz_resource_handle_t* h, const cu_error_t* e) override {
    items.push_back({*h, err_of(e)});
  }
  void ResponseComplete() override { completed = true; }
};

struct Enum : norq_rmf2v::RMEnumResourcesResponse {
  Enum() : RMEnumResourcesResponse(ctx()) {}
  std::vector<kz_resource_handle_t> handles;
  Err err;
  bool completed = false;
  void EnumerateResourcesResponse(const kz_resource_handle_t* h) override { handles.push_back(*h); }
  void ResponseComplete() override { completed = true; }
  // An enumeration that fails is also completed, so err must be checked as well. Handles delivered
  // before the failure stay in the list.
  void ResponseCompleteError(const cu_error_t* e) override {
    err = err_of(e);
    completed = true;
  }
};

struct Simple : norq_rmf2v::RMSimpleResponse {
  Simple() : RMSimpleResponse(ctx()) {}
  Err err;
  int ends = 0;
  void SimpleResponse(const cu_error_t* e) override {
    err = err_of(e);
    ++ends;
  }
};

struct Action : norq_rmf2v::RMActionResponse {
  explicit Action(const norq_rmf2v::RMRequestContext& c = ctx()) : RMActionResponse(c) {}
  std::vector<std::vector<kz_sd_element_t>> outputs;  // numbers only
  std::vector<std::vector<std::string>> texts;
  std::vector<std::pair<int, Err>> errors;
  bool completed = false;
  void ActionResponse(int, const kz_structured_data_t* sd) override {
    std::vector<kz_sd_element_t> e;
    std::vector<std::string> t;
    // A null sd still adds an empty record, so the size of outputs is the number of answers.
    for (std::uint32_t i = 0; sd && i < sd->count; ++i) {
      e.push_back(sd->elements[i]);
      // Texts keep the positions of the elements: the number 5 followed by "ab" gives {"", "ab"}.
      t.push_back(sd->elements[i].type == KZ_CHAR_PTR && sd->elements[i].value.ptr_char ? sd->elements[i].value.ptr_char
                                                                                         : "");
    }
    outputs.push_back(e);
    texts.push_back(t);
  }
  void ActionErrorResponse(int id, const cu_error_t* e) override { errors.push_back({id, err_of(e)}); }
  void ResponseComplete() override { completed = true; }
};

// A structured-data value built from elements (texts copied), freed at the end.
class Sd {
 public:
  Sd& u32(std::uint32_t v) { return add(KZ_UINT32, [&](kz_value_t& x) { x.val_uint32 = v; }); }
  Sd& i32(std::int32_t v) { return add(KZ_INT32, [&](kz_value_t& x) { x.val_int32 = v; }); }
  Sd& i64(std::int64_t v) { return add(KZ_INT64, [&](kz_value_t& x) { x.val_int64 = v; }); }
  Sd& u64(std::uint64_t v) { return add(KZ_UINT64, [&](kz_value_t& x) { x.val_uint64 = v; }); }
  Sd& f32(float v) { return add(KZ_FLOAT32, [&](kz_value_t& x) { x.val_float32 = v; }); }
  Sd& f64(double v) { return add(KZ_FLOAT64, [&](kz_value_t& x) { x.val_float64 = v; }); }
  Sd& str(const std::string& s) {
    // Each string has its own allocation because ptr_char points into it. Strings held directly in
    // the vector would move when it grows, and the characters of short ones could move with them.
    texts_.push_back(std::make_unique<std::string>(s));
    std::string* p = texts_.back().get();
    return add(KZ_CHAR_PTR, [&](kz_value_t& x) { x.ptr_char = p->data(); });
  }
  // The result belongs to this object and is valid until the next get() or the end of the Sd.
  // Elements added later appear only after another get().
  kz_structured_data_t* get() {
    buf_.assign(KZ_SD_SIZE(el_.size()), 0);
    auto* sd = reinterpret_cast<kz_structured_data_t*>(buf_.data());
    sd->count = static_cast<std::uint32_t>(el_.size());
    for (std::size_t i = 0; i < el_.size(); ++i) sd->elements[i] = el_[i];
    return sd;
  }

 private:
  template <class F>
  Sd& add(kz_data_type_t t, F f) {
    kz_sd_element_t e{};
    e.type = t;
    f(e.value);
    el_.push_back(e);
    return *this;
  }
  std::vector<kz_sd_element_t> el_;
  std::vector<std::unique_ptr<std::string>> texts_;
  std::vector<unsigned char> buf_;
};

}  // namespace rmtesting
