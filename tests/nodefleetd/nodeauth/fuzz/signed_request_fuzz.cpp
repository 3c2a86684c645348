// The node authentication class's requests are outside bytes that the
// framework turns into structured data: any such data reaches the decoders of
// the three request kinds and the framing of what they would verify, which
// must neither read a value of an unchecked type nor let an unframeable
// element into a fresh form's signed run unnoticed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dvx_common/sd_signing.h"
#include "nodefleetd/nodeauth/signed_request.h"

namespace {

struct Input {
  const std::uint8_t* p;
  std::size_t n;
  std::uint8_t byte() {
    if (!n) return 0;
    --n;
    return *p++;
  }
  std::uint64_t u64() {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | byte();
    return v;
  }
};

// Blocks the elements point into, freed at the end of the run.
struct Arena {
  std::vector<void*> blocks;
  ~Arena() {
    for (void* b : blocks) std::free(b);
  }
  void* take(std::size_t size) {
    void* b = std::calloc(1, size);
    blocks.push_back(b);
    return b;
  }
  char* text(Input& in) {
    std::uint8_t len = in.byte();
    if (len == 255) return nullptr;
    char* t = static_cast<char*>(take(len + 1u));
    for (unsigned i = 0; i < len; ++i) t[i] = static_cast<char>(in.byte() | 1);
    return t;
  }
};

kz_sd_element_t element(Input& in, Arena& a) {
  kz_sd_element_t e{};
  e.type = in.byte() % KZ_TYPE_COUNT;
  switch (e.type) {
    case KZ_CHAR_PTR: e.value.ptr_char = a.text(in); break;
    case KZ_BINARY_PTR: {
      std::uint8_t len = in.byte();
      if (len == 255) break;
      auto* b = static_cast<kz_binary_t*>(a.take(KZ_BINARY_SIZE(len)));
      b->length = len;
      for (unsigned i = 0; i < len; ++i) b->data[i] = in.byte();
      e.value.ptr_binary = b;
      break;
    }
    case KZ_CHAR_PTR_ARRAY: {
      std::uint8_t count = in.byte();
      if (count == 255) break;
      count %= 80;
      auto* arr = static_cast<kz_array_t*>(a.take(KZ_ARRAY_SIZE(count)));
      arr->count = count;
      for (unsigned i = 0; i < count; ++i) arr->elements[i].ptr_char = a.text(in);
      e.value.ptr_array = arr;
      break;
    }
    default:
      // Numbers; for other pointer types an address that must never be followed.
      if (e.type < KZ_CHAR_PTR) e.value.val_uint64 = in.u64();
      else e.value.ptr = reinterpret_cast<void*>(0x10);
  }
  return e;
}

void frame(const char* label, const std::vector<kz_sd_element_t>& run) {
  sec_buffer_s out{};
  if (DVX_COMMON::marshalFramedSD(label, run.data(), static_cast<int>(run.size()), out) == 0) std::free(out.value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in{data, size};
  Arena arena;
  std::uint8_t kind = in.byte();
  std::uint8_t count = in.byte() % 40;
  auto* sd = static_cast<kz_structured_data_t*>(arena.take(KZ_SD_SIZE(count)));
  sd->count = count;
  for (unsigned i = 0; i < count; ++i) sd->elements[i] = element(in, arena);
  using namespace nodefleet;
  switch (kind % 4) {
    case 0:
    case 1: {
      AclRequest r;
      if (decode_acl_request(sd, kind % 4 == 1, &r) == kDecodeOk) {
        // A null MTMS is left to the signature check (no key); the host name is read.
        if (!r.hostname) __builtin_trap();
        frame("setACL", r.signedRun);
        sec_buffer_s old{};
        if (DVX_COMMON::marshalSD(r.signedRun.data(), static_cast<int>(r.signedRun.size()), old) == 0)
          std::free(old.value);
      }
      break;
    }
    case 2: {
      MgmtRequest r;
      if (decode_mgmt_request(sd, &r) == kDecodeOk) {
        // A null key is answered before any store, a null MTMS by the signature check.
        if (!r.hostname || !*r.hostname) __builtin_trap();
        for (auto& [id, e] : r.attributes)
          if (id < 0 || id > 50 || (e->type >= KZ_CHAR_PTR && e->type != KZ_CHAR_PTR && e->type != KZ_CHAR_PTR_ARRAY))
            __builtin_trap();
        frame("RequestNodeManagement", r.signedRun);
        if (r.form == SigForm::kFresh) {
          ReplayGuard g;
          g.accept("RequestNodeManagement", r.mtms, r.timestamp, r.nonce, 1'800'000'000);
        }
      }
      break;
    }
    default: {
      PeerDomainRequest r;
      if (decode_peer_domain_request(sd, &r) == kDecodeOk) frame("setupMMPeerDomain", r.signedRun);
    }
  }
  return 0;
}
