/*
 * Turns the identity stored on a command block into the record sent with a manager command group,
 * and adds a uid and gid when kernel credentials for the client can be had.
 */
#include "tavd/commands/rm_client_identity.h"

#include "proto/rm_stream/client_identity.h"
#include "tavd/acl/acl.h"
#include "tavd/alloc/ctb.h"
#include "tavd/conn/log_conn_cb.h"

bool (*rm_peer_credentials)(const cmd_trkng_blk* ctb, std::uint32_t* uid, std::uint32_t* gid) = nullptr;

std::vector<std::uint8_t> rm_client_identity_record(const cmd_trkng_blk* ctb) {
  if (!ctb || !ctb->ctb_identity) return {};
  acl_identity who;
  if (!acl_parse_identity(ctb->ctb_identity, ctb->ctb_identity_len, &who) || who.network.empty()) return {};
  rmp::ClientIdentity id;
  id.network = who.network;
  const log_conn_cb* s = ctb->ctb_session;
  // Either sign is enough: a block with an origin other than -1 counts as a peer's even without a
  // session.
  bool peer = ctb->ctb_origin != -1 || (s && s->lccb_fd < 0);
  if (peer) {
    id.flags |= rmp::kIdentityFromPeer;
    if (rm_peer_credentials && rm_peer_credentials(ctb, &id.uid, &id.gid)) id.flags |= rmp::kIdentityKernelCreds;
  } else if (s && !(s->lccb_flags & LCCB_REMOTE) && s->lccb_have_peer_cred) {
    id.uid = s->lccb_peer_uid;
    id.gid = s->lccb_peer_gid;
    id.flags |= rmp::kIdentityKernelCreds;
  }
  return rmp::make_client_identity(id);
}
