/*
 * Looks up the session behind a handle and forwards exchanges and id requests to it, while event
 * records go to the function in event_sink.
 */
#include "platform/kz_mc/mc_exchange.h"

#include "platform/kz_mc/mc_session.h"

namespace kzmc {

void (*event_sink)(mc_sess_hndl_t, Bytes&&) = nullptr;

int mc__exchange(mc_sess_hndl_t session, const std::vector<Bytes>& records, bool ordered,
                 const std::vector<std::uint32_t>& ids, std::vector<Bytes>* answers) {
  auto s = find_session(session);
  if (!s) return MC_EINVAL;
  return s->exchange(records, ordered, ids, answers);
}

std::uint32_t mc__next_id(mc_sess_hndl_t session) {
  auto s = find_session(session);
  // No session gives id 0, which callers test for.
  return s ? s->next_id() : 0;
}

void deliver_event(mc_sess_hndl_t session, Bytes&& event) {
  if (event_sink) event_sink(session, std::move(event));
}

}  // namespace kzmc
