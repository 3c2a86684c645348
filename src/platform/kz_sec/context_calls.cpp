// Calls on a context that both ends make: end, attributes, signing.
#include <cstring>

#include "platform/kz_sec/context.h"
#include "platform/kz_sec/hmac_sha1.h"
#include "platform/kz_sec/kz_sec.h"
#include "platform/kz_sec/sec_buffers.h"

namespace {

using kzsec::fail;

// The HMAC of the buffers under the context's key; false without a key.
bool mac_of(kzsec::Context& ctx, const sec_buffer_s* buffers, int count, std::uint8_t mac[kzsec::kHmacSha1Size]) {
  // Callers hold the context's mutex. A key alone is not enough: until the state is kComplete
  // nothing is signed or verified.
  if (ctx.state != kzsec::Context::State::kComplete || ctx.key.empty()) return false;
  kzsec::HmacSha1 h(ctx.key.data(), ctx.key.size());
  // The buffers are hashed as one stream, so "ab" then "c" gives the same mac as "abc". Signer and
  // verifier may split the data differently, but the bytes and their order must agree. Empty and
  // null buffers add nothing.
  for (int i = 0; i < count; ++i)
    if (buffers[i].length > 0 && buffers[i].value) h.update(buffers[i].value, static_cast<std::size_t>(buffers[i].length));
  h.finish(mac);
  return true;
}

}  // namespace

int sec_end_context(sec_context_t context) {
  return kzsec::contexts().remove(context) ? 0 : fail(SEC_E_NOTOKEN, "sec_end_context", "unknown security context");
}

int sec_get_ctx_attribute(sec_context_t context, int attribute, std::uint32_t* value) {
  auto ctx = kzsec::contexts().find(context);
  if (!ctx || !value) return fail(SEC_E_NOTOKEN, "sec_get_ctx_attribute", "unknown security context");
  if (attribute != SEC_ATTR_PROTECTION) return fail(SEC_E_BADARG, "sec_get_ctx_attribute", "unknown attribute");
  // Protection is reported only when it was asked for and a key exists; with either one lacking
  // the value is 0.
  std::lock_guard<std::mutex> lock(ctx->mutex);
  *value = ctx->protect && !ctx->key.empty() ? SEC_ATTR_PROTECT : 0;
  return 0;
}

int sec_sign_data_v(sec_context_t context, const sec_buffer_s* buffers, int count, sec_buffer_s* signature) {
  // A count of 0 is allowed, even with null buffers, and signs the empty message.
  if (!signature || (count > 0 && !buffers) || count < 0) return fail(SEC_E_BADARG, "sec_sign_data_v", "bad arguments");
  signature->length = 0;
  signature->value = nullptr;
  auto ctx = kzsec::contexts().find(context);
  if (!ctx) return fail(SEC_E_NOTOKEN, "sec_sign_data_v", "unknown security context");
  std::uint8_t mac[kzsec::kHmacSha1Size];
  {
    // The mac goes to a local array, so the lock covers only the use of the key and is free before
    // the signature buffer is made.
    std::lock_guard<std::mutex> lock(ctx->mutex);
    if (!mac_of(*ctx, buffers, count, mac)) return fail(SEC_E_NOTOKEN, "sec_sign_data_v", "the context has no key");
  }
  return kzsec::give_buffer(kzsec::Bytes(mac, mac + sizeof mac), signature);
}

// Recomputes the mac over the caller's buffers just as signing does, then compares; nothing from
// signing is remembered in the context.
int sec_verify_data_v(sec_context_t context, const sec_buffer_s* buffers, int count, const sec_buffer_s* signature) {
  if (!signature || (count > 0 && !buffers) || count < 0)
    return fail(SEC_E_BADARG, "sec_verify_data_v", "bad arguments");
  auto ctx = kzsec::contexts().find(context);
  if (!ctx) return fail(SEC_E_NOTOKEN, "sec_verify_data_v", "unknown security context");
  std::uint8_t mac[kzsec::kHmacSha1Size];
  {
    std::lock_guard<std::mutex> lock(ctx->mutex);
    if (!mac_of(*ctx, buffers, count, mac)) return fail(SEC_E_NOTOKEN, "sec_verify_data_v", "the context has no key");
  }
  // The length is checked first because the comparison reads a full mac's worth of bytes, so a
  // shortened signature is refused unread. Constant time keeps the duration from telling how many
  // bytes matched.
  if (signature->length != static_cast<std::int32_t>(sizeof mac) || !signature->value ||
      !kzsec::equal_in_constant_time(mac, static_cast<const std::uint8_t*>(signature->value), sizeof mac))
    return fail(SEC_E_BADSIG, "sec_verify_data_v", "the signature does not match");
  return 0;
}

// An unknown handle gives -1 directly, without going through fail as the other calls do.
int sec_context_mechanism(sec_context_t context) {
  auto ctx = kzsec::contexts().find(context);
  if (!ctx) return -1;
  std::lock_guard<std::mutex> lock(ctx->mutex);
  return static_cast<int>(ctx->mechanism);
}

// Returns string literals, which callers must not free; an unlisted number yields "unknown", never
// null.
const char* sec_mechanism_name(std::uint32_t mechanism) {
  switch (mechanism) {
    case SEC_MECH_NONE: return "none";
    case SEC_MECH_UNIX: return "unix";
    case SEC_MECH_HOST: return "host";
    default: return "unknown";
  }
}
