/*
 * Turns request objects into blocking calls of the mc_ library and hands the answers to a callback
 * or a response object. Constructors copy names and selection strings into the object, and run()
 * later rebuilds the arrays of char pointers from those copies. Each run() first clears the
 * previous error; a nonzero return code is recorded through fail() and ends the run without
 * delivering anything. Memory of the answers follows two schemes: class actions and attribute
 * queries keep it in the request while the response only points at it, whereas the definition
 * queries give it to the response.
 */
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/kz_tavac/tavac.h"

namespace {
struct Freed {
  void* p;
  ~Freed() { mc_free_response(p); }
};
}  // namespace

// ---- class actions

TAVACInvokeClassActionRequestV1::TAVACInvokeClassActionRequestV1(const char* className, const char* actionName,
                                                                 char** nodeNames, unsigned nodeCount,
                                                                 kz_structured_data_t* input)
    : class_(className ? className : ""), action_(actionName ? actionName : ""), input_(input) {
  // A null array counts as empty whatever nodeCount says, and null entries are skipped, so nodes_
  // can be shorter than nodeCount.
  for (unsigned i = 0; nodeNames && i < nodeCount; ++i)
    if (nodeNames[i]) nodes_.emplace_back(nodeNames[i]);
}

// Builds the input structure from the variable arguments, which must come as pairs: a type code
// read as int, then a value of the C type that code calls for. A wrong type puts every later read
// out of step. The structure belongs to the request and is freed by its destructor.
TAVACInvokeClassActionRequestV1::TAVACInvokeClassActionRequestV1(const char* className, const char* actionName,
                                                                 char** nodeNames, unsigned nodeCount,
                                                                 unsigned elementCount, ...)
    : class_(className ? className : ""), action_(actionName ? actionName : "") {
  for (unsigned i = 0; nodeNames && i < nodeCount; ++i)
    if (nodeNames[i]) nodes_.emplace_back(nodeNames[i]);
  // Bounds the allocation. With 5000 announced elements the first 4096 pairs are used and the
  // other 904 are never read.
  if (elementCount > 4096) elementCount = 4096;
  own_ = static_cast<kz_structured_data_t*>(std::calloc(1, KZ_SD_SIZE(elementCount)));
  if (!own_) throw std::bad_alloc();
  own_->count = elementCount;
  va_list ap;
  va_start(ap, elementCount);
  for (unsigned i = 0; i < elementCount; ++i) {
    kz_sd_element_t& e = own_->elements[i];
    e.type = static_cast<std::uint32_t>(va_arg(ap, int));
    switch (e.type) {
      case KZ_INT32: e.value.val_int32 = va_arg(ap, int); break;
      case KZ_UINT32: e.value.val_uint32 = va_arg(ap, unsigned); break;
      case KZ_INT64: e.value.val_int64 = va_arg(ap, long long); break;
      case KZ_UINT64: e.value.val_uint64 = va_arg(ap, unsigned long long); break;
      // A float passed through "..." arrives as a double, so it is read as one and narrowed here.
      case KZ_FLOAT32: e.value.val_float32 = static_cast<float>(va_arg(ap, double)); break;
      case KZ_FLOAT64: e.value.val_float64 = va_arg(ap, double); break;
      case KZ_CHAR_PTR: {
        const char* t = va_arg(ap, const char*);
        texts_.emplace_back(t ? t : "");
        e.value.ptr_char = nullptr;  // set below, once texts_ stops moving
        break;
      }
      default: e.value.ptr = va_arg(ap, void*); break;
    }
  }
  va_end(ap);
  // Second pass: texts_ is complete, so its character pointers stay valid from here on. ti counts
  // only the string elements: for the types KZ_INT32, KZ_CHAR_PTR, KZ_CHAR_PTR, element 1 gets
  // texts_[0] and element 2 gets texts_[1].
  size_t ti = 0;
  for (unsigned i = 0; i < elementCount; ++i)
    if (own_->elements[i].type == KZ_CHAR_PTR) own_->elements[i].value.ptr_char = texts_[ti++].data();
  input_ = own_;
}

TAVACInvokeClassActionRequestV1::~TAVACInvokeClassActionRequestV1() {
  for (auto* r : kept_) mc_free_response(r);
  std::free(own_);
}

namespace {
// The answer elements of a class action, each its own allocation; the
// library hands them over one at a time before the call returns.
struct Elements {
  // Elements received and not yet passed on. The destructor frees them on every way out of run(),
  // including a failed call or an exception from a callback.
  std::vector<mc_class_action_rsp_3_t*> all;
  ~Elements() {
    for (auto* r : all) mc_free_response(r);
  }
  // Matches the library's plain function pointer; self is the Elements object that run() passes
  // along with it.
  static void take(mc_sess_hndl_t, mc_class_action_rsp_3_t* r, void* self) {
    static_cast<Elements*>(self)->all.push_back(r);
  }
};
}  // namespace

// Collects all elements first and delivers them after the call has returned. With a callback they
// are freed when run() ends, so the callback must not hold on to them; otherwise they move into
// kept_ and live until the next successful run without a callback or the request's destruction.
void TAVACInvokeClassActionRequestV1::run(mc_sess_hndl_t s, TAVACCallbackBaseV1* cb, TAVACResponseBaseV1* rsp) {
  clear();
  std::vector<const char*> names;
  for (auto& n : nodes_) names.push_back(n.c_str());
  Elements got;
  int rc = mc_invoke_class_action_bc_3(s, Elements::take, &got, class_.c_str(), action_.c_str(),
                                       names.empty() ? nullptr : names.data(), static_cast<std::uint32_t>(names.size()),
                                       MC_LIST_USAGE_NODES, input_);
  if (rc != 0) {
    fail(rc, "mc_invoke_class_action_bc_3");
    return;
  }
  // The callback runs outside the library's call: its exceptions leave the
  // library's state alone.
  if (cb) {
    for (auto* r : got.all) {
      TAVACClassActionResponseV1 one(r);
      cb->handleCallback(&one);
    }
    return;
  }
  // A response object keeps the first element (the request holds the memory).
  for (auto* r : kept_) mc_free_response(r);
  // Emptied before the swap, so that got receives an empty vector and its destructor does not free
  // the elements kept_ now holds.
  kept_.clear();
  kept_.swap(got.all);
  // A null response or one of another type gets nothing, but the elements stay in kept_ all the
  // same.
  if (auto* ca = dynamic_cast<TAVACClassActionResponseV1*>(rsp)) ca->set(kept_.empty() ? nullptr : kept_[0]);
}

// ---- persistent attribute queries

TAVACQueryPersistentResAttrsRequestV1::TAVACQueryPersistentResAttrsRequestV1(const char* className,
                                                                             const char* const* names, unsigned count,
                                                                             const char* select)
    : class_(className ? className : ""), select_(select ? select : ""), has_select_(select != nullptr) {
  for (unsigned i = 0; names && i < count; ++i)
    if (names[i]) names_.emplace_back(names[i]);
}

TAVACQueryPersistentResAttrsRequestV1::~TAVACQueryPersistentResAttrsRequestV1() { mc_free_response(kept_); }

// The answer is one array in one block, so a single free releases all n entries. A failed query
// returns before kept_ is touched, and a response filled earlier still points at valid data.
void TAVACQueryPersistentResAttrsRequestV1::run(mc_sess_hndl_t s, TAVACCallbackBaseV1* cb, TAVACResponseBaseV1* rsp) {
  clear();
  std::vector<const char*> names;
  for (auto& n : names_) names.push_back(n.c_str());
  mc_query_rsp_t* r = nullptr;
  std::uint32_t n = 0;
  // has_select_ keeps a null selection apart from an empty one: the first goes to the library as
  // null, the second as an empty string.
  int rc = mc_query_p_select_bp(s, &r, &n, class_.c_str(), has_select_ ? select_.c_str() : nullptr,
                                names.empty() ? nullptr : names.data(), static_cast<std::uint32_t>(names.size()));
  if (rc != 0) {
    fail(rc, "mc_query_p_select_bp");
    return;
  }
  if (cb) {
    // Frees the block even when handleCallback throws; one and the entry it points at are gone
    // after the loop.
    Freed f{r};
    for (std::uint32_t i = 0; i < n; ++i) {
      TAVACQueryResourcesResponseV1 one(r + i);
      cb->handleCallback(&one);
    }
    return;
  }
  mc_free_response(kept_);
  kept_ = r;
  // With zero entries the response gets null, whatever pointer the library returned. The response
  // must not be read after this request is destroyed or run again.
  if (auto* q = dynamic_cast<TAVACQueryResourcesResponseV1*>(rsp)) q->set(n ? r : nullptr);
}

// ---- definition queries

TAVACQdefResClassRequestV1::TAVACQdefResClassRequestV1(const char* className, mc_qdef_opts_t options)
    : class_(className ? className : ""), all_(className == nullptr), options_(options) {}

// The callback parameter is not used: answers go out only through a response object. A null class
// name was noted in all_ and is passed as null rather than as an empty string.
void TAVACQdefResClassRequestV1::run(mc_sess_hndl_t s, TAVACCallbackBaseV1*, TAVACResponseBaseV1* rsp) {
  clear();
  mc_qdef_rsrc_class_rsp_t* r = nullptr;
  std::uint32_t n = 0;
  int rc = mc_qdef_resource_class_bp(s, &r, &n, options_, all_ ? nullptr : class_.c_str());
  if (rc != 0) {
    fail(rc, "mc_qdef_resource_class_bp");
    return;
  }
  // processResponse() takes over the block and frees it later, so it must not be freed here.
  // Without a matching response nobody else would free it.
  if (auto* q = dynamic_cast<TAVACQdefResClassResponseV1*>(rsp)) q->processResponse(r, n);
  else mc_free_response(r);
}

TAVACQdefActionRequestV1::TAVACQdefActionRequestV1(const char* className, mc_qdef_opts_t options,
                                                   unsigned classActions, char** actionNames, unsigned count)
    : class_(className ? className : ""), options_(options), class_actions_(classActions) {
  for (unsigned i = 0; actionNames && i < count; ++i)
    if (actionNames[i]) names_.emplace_back(actionNames[i]);
}

// Ownership works as in the class definition query above; the names narrow the request, and an
// empty list is sent as null with count 0.
void TAVACQdefActionRequestV1::run(mc_sess_hndl_t s, TAVACCallbackBaseV1*, TAVACResponseBaseV1* rsp) {
  clear();
  std::vector<const char*> names;
  for (auto& n : names_) names.push_back(n.c_str());
  mc_qdef_actions_rsp_t* r = nullptr;
  std::uint32_t n = 0;
  int rc = mc_qdef_actions_bp_1(s, &r, &n, options_, class_.c_str(), class_actions_ ? 1 : 0,
                                names.empty() ? nullptr : names.data(), static_cast<std::uint32_t>(names.size()));
  if (rc != 0) {
    fail(rc, "mc_qdef_actions_bp_1");
    return;
  }
  if (auto* q = dynamic_cast<TAVACQdefActionResponseV1*>(rsp)) q->processResponse(r, n);
  else mc_free_response(r);
}
