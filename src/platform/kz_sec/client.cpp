// The client half: the methods a client offers and its side of a context.
#include <cstdlib>
#include <cstring>

#include "platform/kz_sec/context.h"
#include "platform/kz_sec/host_mech.h"
#include "platform/kz_sec/kz_sec.h"
#include "platform/kz_sec/sec_buffers.h"
#include "platform/kz_sec/unix_mech.h"

namespace {

using kzsec::fail;

// The environment is read on each call, and only the exact text "none" counts; unset or other text
// leaves the choice to the transport.
bool mechanism_none_asked() {
  const char* m = std::getenv("KZ_SEC_MECH");
  return m && std::strcmp(m, "none") == 0;
}

std::uint32_t transport_mechanism(unsigned flags) { return (flags & SEC_F_REMOTE) ? SEC_MECH_HOST : SEC_MECH_UNIX; }

}  // namespace

// The list offered has one entry, chosen by the same rule sec_client_start uses when it gets no
// reconciled list.
int sec_client_methods(unsigned flags, sec_buffer_s* methods) {
  if (!methods) return fail(SEC_E_BADARG, "sec_client_methods", "no place for the list");
  std::uint32_t m = mechanism_none_asked() ? SEC_MECH_NONE : transport_mechanism(flags);
  return kzsec::give_buffer(kzsec::encode_method_list({m}), methods);
}

int sec_client_start(int, unsigned flags, const sec_buffer_s* reconciled, const char* target_host,
                     sec_context_t* context, sec_buffer_s* token) {
  if (!context || !token) return fail(SEC_E_BADARG, "sec_client_start", "no place for the context or token");
  *context = 0;
  // Cleared before anything can fail, so the early error returns leave an empty token and a zero
  // handle.
  token->length = 0;
  token->value = nullptr;
  std::uint32_t mech = mechanism_none_asked() ? SEC_MECH_NONE : transport_mechanism(flags);
  if (reconciled && reconciled->value) {
    auto list = kzsec::decode_method_list(reconciled);
    if (!list || list->empty()) return fail(SEC_E_NOCOMMON, "sec_client_start", "the daemon's list is not usable");
    // The first entry of the reconciled list wins, over both the transport's default and the
    // environment. A missing list, or one with a null value, keeps the local choice.
    mech = list->front();
  }
  auto ctx = std::make_shared<kzsec::Context>();
  ctx->transport = (flags & SEC_F_REMOTE) ? SEC_F_REMOTE : SEC_F_LOCAL;
  ctx->target_host = target_host ? target_host : "";
  kzsec::Bytes data;
  int rc = 0;
  {
    // The inner block ends the lock before the returns below, which may destroy the context and
    // its mutex with it.
    std::lock_guard<std::mutex> lock(ctx->mutex);
    ctx->mechanism = mech;
    if (mech == SEC_MECH_UNIX)
      rc = kzsec::unix_client_start(*ctx, (flags & SEC_F_PROTECT) != 0, data);
    else if (mech == SEC_MECH_HOST)
      rc = kzsec::host_client_start(*ctx, data);
    else
      ctx->state = kzsec::Context::State::kAwaitingServer;
  }
  if (rc != 0) return rc;
  // The token names the mechanism beside its data; sec_client_continue holds the daemon's reply to
  // the same one.
  rc = kzsec::give_buffer(kzsec::encode_token({mech, data}), token);
  if (rc != 0) return rc;
  *context = kzsec::contexts().add(std::move(ctx));
  // A zero handle means the table took no context. The token is already filled by then, so it is
  // released and the caller is left with neither.
  if (!*context) {
    sec_release_buffer(token);
    return fail(SEC_E_NOMEM, "sec_client_start", "too many security contexts");
  }
  return 0;
}

int sec_client_continue(sec_context_t context, const sec_buffer_s* server_token, sec_buffer_s* token, int* complete) {
  if (!token || !complete) return fail(SEC_E_BADARG, "sec_client_continue", "bad arguments");
  token->length = 0;
  token->value = nullptr;
  *complete = 0;
  auto ctx = kzsec::contexts().find(context);
  // Only contexts from the client side are continued here; a server's handle is answered like an
  // unknown one.
  if (!ctx || ctx->server) return fail(SEC_E_NOTOKEN, "sec_client_continue", "unknown security context");
  std::lock_guard<std::mutex> lock(ctx->mutex);
  auto t = kzsec::decode_token(server_token);
  // The reply must keep the mechanism chosen at the start, since the state stored in the context
  // belongs to that one.
  if (!t || t->mechanism != ctx->mechanism)
    return fail(SEC_E_REFUSED, "sec_client_continue", "the daemon's token is not usable");
  int rc = ctx->mechanism == SEC_MECH_UNIX   ? kzsec::unix_client_finish(*ctx, t->data)
           : ctx->mechanism == SEC_MECH_HOST ? kzsec::host_client_finish(*ctx, t->data)
                                             : fail(SEC_E_REFUSED, "sec_client_continue", "mechanism none");
  if (rc == 0) *complete = 1;
  return rc;
}
