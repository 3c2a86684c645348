// What the request calls of the library build on: sending command records
// on a session and collecting their answers, and the delivery of event
// records to the session's dispatch thread.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/kz_mc/mc.h"

namespace kzmc {

using Bytes = std::vector<std::uint8_t>;

// Sends `records` (host order; each one's cmd_id among `ids`) as one command
// group and returns, in arrival order, every response record of those ids up
// to and including each one's last. Any thread; a thread inside an event
// callback may call it (it reads its own answers).
int mc__exchange(mc_sess_hndl_t session, const std::vector<Bytes>& records, bool ordered,
                 const std::vector<std::uint32_t>& ids, std::vector<Bytes>* answers);
// A fresh command id of the session.
std::uint32_t mc__next_id(mc_sess_hndl_t session);

// Where mc_dispatch hands event records (the registration part sets it; an
// event nobody takes is dropped). Called on the dispatch thread.
extern void (*event_sink)(mc_sess_hndl_t session, Bytes&& event);
void deliver_event(mc_sess_hndl_t session, Bytes&& event);

std::uint32_t last_daemon_error();

}  // namespace kzmc
