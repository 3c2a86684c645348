/*
 * Handles both sides of passing class definitions between nodes. One side sends the list of its
 * local classes and answers fetches from its definition directories; the other compares the list
 * with what it knows, queues fetches, sends them when the queue asks, and gathers the pieces of
 * the reply. The received file goes back to the fetch queue through cdef_fetch_received. The
 * receiving handlers first find the node from the session, and their messages leave as send blocks
 * without a command.
 */
#include "tavd/peercmd/cdef_exchange.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "proto/tav_peer/peer_records.h"
#include "tavd/cdef/cdb.h"
#include "tavd/cdef/cdbi.h"
#include "tavd/cdef/cdef_fetch.h"
#include "tavd/cdef/cdef_paths.h"
#include "tavd/cdef/class_ids.h"
#include "tavd/core/trace_points.h"
#include "tavd/log/log.h"
#include "tavd/peer/peer_channel.h"
#include "tavd/peer/peer_links.h"
#include "tavd/peer/peer_responses.h"
#include "tavd/peer/send_block.h"

namespace {

void drop(std::uint16_t node, const char* what, const std::string& name = "") {
  tavd_trace(TRC_RCV, 0, 50, "rcv: class-definition message of node %u dropped: %s %s\n", node, what, name.c_str());
}

// The file's bytes, read whole where it would be mapped: false when it cannot
// be opened or is no regular file (one that could not be mapped).
bool read_file(const std::string& path, std::vector<std::uint8_t>* out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  // The size is taken once and exactly that many bytes are read. An interrupted read is tried
  // again; an early end, as when the file shrinks meanwhile, makes the whole read fail. After a
  // failure the buffer may hold part of the file, so callers must go by the result.
  if (ok) {
    out->resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (ok && done < out->size()) {
      ssize_t n = ::read(fd, out->data() + done, out->size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) ok = false;
      else done += static_cast<std::size_t>(n);
    }
  }
  ::close(fd);
  return ok;
}

// The peer link a fetch queue entry belongs to, and its node.
bool link_of(const cdef_peer* p, int* domain, std::uint16_t* node) {
  for (int d = 0; d < DOMAIN_COUNT; ++d) {
    bool found = false;
    for_each_peer_link(d, [&](std::uint16_t n, peer_link& l) {
      // The cdef_peer is a member of its link, so comparing addresses identifies the link. The
      // pointer must be the one inside the link, not a copy.
      if (!found && &l.cdef == p) {
        *domain = d;
        *node = n;
        found = true;
      }
    });
    if (found) return true;
  }
  return false;
}

// The directory fetched definitions go to, made (with its parents) when missing.
bool fetched_dir_usable() {
  std::string dir = cdef_paths::rmdefs_fetched();
  if (::access(dir.c_str(), W_OK | X_OK) == 0) return true;
  // Makes each leading part of the path in turn: for "/a/b" it stops at 2 for "/a" and at 4, the
  // end, for "/a/b". Starting at 1 passes over the leading slash. A part that exists already is no
  // error, and the final access call decides whether the directory can be used.
  for (std::size_t at = 1; at <= dir.size(); ++at) {
    if (at < dir.size() && dir[at] != '/') continue;
    std::string part = dir.substr(0, at);
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
      int e = errno;
      log_err(LOG_DEST_STDERR, TAVD_HERE, 41, "mkdir", part.c_str(), e, std::strerror(e));
      return false;
    }
  }
  return ::access(dir.c_str(), W_OK | X_OK) == 0;
}

}  // namespace

void pci_send_class_list(int domain, std::uint16_t node) {
  dcfg_entry* e = peer_entry(domain, node);
  // A node that is down or below function level 11 is sent no list.
  if (!e || !(e->status & PN_UP) || e->func_level < 11) return;
  send_msg_blk* b = alloc_smb(nullptr, domain, node, tpeer::kClassList, SMB_RESPONSE);
  std::vector<tpeer::ClassEntry> list;
  auto flush = [&] {
    if (list.empty()) return;
    std::vector<tpeer::Bytes> f = tpeer::make_class_list_message(list, smb_ids(b));
    for (tpeer::Bytes& x : f) b->frags.push_back(std::move(x));
    list.clear();
  };
  // Bytes of the names in the pending list, one extra for each: names of 9 and 4 characters make
  // 15. It starts again at zero with each flush, as the list does.
  std::size_t names = 0;
  for (const rsrc_class_ctrl* c : sorted_rsrc_class_ctrl_ptrs) {
    // Fetched classes are not offered, in keeping with rcv_pfc_response, which serves only the
    // installed and local directories.
    if (!(c->flags & CLASS_F_LOCAL)) continue;
    std::size_t len = c->def.name.size() + 1;
    if (len + names + tpeer::kPclrEntry * list.size() + 16 > tpeer::kMaxData) {
      flush();
      names = 0;
    }
    list.push_back({c->def.class_id, c->def.version, c->def.name});
    names += len;
  }
  flush();
  // No local class means no message. Nothing has gone to the library yet, so the block is released
  // at once.
  if (b->frags.empty()) {
    free_smb(b);
    return;
  }
  // Each list is a message of its own within the one send block.
  tavd_trace(TRC_PCI, 0, 40, "pci: class list to node %u in %zu messages\n", node, b->frags.size());
  pci_enqueue_smb(b);
}

int pci_send_cdef_fetch(cdef_peer* peer, const std::string& name, std::uint32_t version) {
  int domain = 0;
  std::uint16_t node = 0;
  // The result is -1 when the link is gone or its node is not up, and 0 once the question is
  // queued, which does not mean it was delivered.
  if (!link_of(peer, &domain, &node)) return -1;
  dcfg_entry* e = peer_entry(domain, node);
  if (!e || !(e->status & PN_UP)) return -1;
  // The id comes from this node's class-id files. The peer looks the name up in its own and
  // refuses the fetch if the two differ.
  tpeer::CdefFetch f{class_id_cache_lookup(name), version, name};
  send_msg_blk* b = alloc_smb(nullptr, domain, node, tpeer::kCdefFetch, SMB_RESPONSE);
  b->frags = tpeer::make_cdef_fetch_message(f, smb_ids(b));
  pci_enqueue_smb(b);
  peer_link* l = find_peer_link(domain, node);
  if (l) {
    l->cdef_file.clear();
    l->cdef_expected = 0;
  }
  tavd_trace(TRC_PCI, 0, 41, "pci: asked node %u for class %s version %u\n", node, name.c_str(), version);
  return 0;
}

void rcv_pcl_response(log_conn_cb* s, tpeer::Message& m, std::uint8_t) {
  int domain;
  std::uint16_t node;
  if (!peer_session_node(s, &domain, &node)) return;
  peer_link* l = find_peer_link(domain, node);
  std::vector<tpeer::ClassEntry> list;
  if (!l || tpeer::read_class_list(m, &list) != tpeer::kOk) return drop(node, "a class list that does not fit");
  for (const tpeer::ClassEntry& c : list) {
    // A bad name costs only its own entry; the rest of the list is still handled.
    if (!tpeer::class_name_is_safe(c.name)) {
      drop(node, "a class name that cannot name a file:", c.name.substr(0, 64));
      continue;
    }
    std::uint16_t local = cdbi_get_class_id(c.name.c_str(), 0);
    const rsrc_class_ctrl* known = local != kNoClass ? cdbi_class(local) : nullptr;
    if (known) {
      if (local != c.class_id) {
        log_err(LOG_DEST_STDERR, TAVD_HERE, 137, static_cast<int>(local), static_cast<int>(c.class_id), c.name.c_str());
        continue;
      }
      // A class defined here is never replaced by a peer's. For a fetched one at version 3, an
      // offer of 3 is passed over and an offer of 5 is queued.
      if ((known->flags & CLASS_F_LOCAL) || known->def.version >= c.version) continue;
    }
    queue_cdef_fetch(&l->cdef, cdef_class_entry{c.class_id, c.version, c.name});
  }
}

void rcv_pfc_response(log_conn_cb* s, tpeer::Message& m, std::uint8_t) {
  int domain;
  std::uint16_t node;
  if (!peer_session_node(s, &domain, &node)) return;
  tpeer::CdefFetch f;
  if (tpeer::read_cdef_fetch(m, &f) != tpeer::kOk) return drop(node, "a fetch that does not fit");
  std::vector<std::uint8_t> file;
  bool found = false;
  // Only names the class-id files list under the id asked for, and only from
  // this node's own definitions (never the fetched ones).
  if (tpeer::class_name_is_safe(f.name) && class_id_cache_lookup(f.name) == f.class_id) {
    // The installed directory is tried first, so its file wins when both have the class.
    for (const std::string& dir : {cdef_paths::rmdefs_installed(), cdef_paths::rmdefs_local()}) {
      if (read_file(dir + "/" + f.name + ".cdef", &file)) {
        found = true;
        break;
      }
    }
  } else {
    drop(node, "a fetch of a class name not in the class-id files:", f.name.substr(0, 64));
  }
  // A reply goes out even when nothing was found or the name was refused, so that the asker can
  // give up on this node. It repeats the id, version and name asked for, because rcv_cdef_response
  // matches them against its request.
  send_msg_blk* b = alloc_smb(nullptr, domain, node, tpeer::kCdefReply, SMB_RESPONSE);
  b->frags = tpeer::make_cdef_reply_message(f.class_id, f.version, f.name, found ? file.data() : nullptr,
                                            found ? file.size() : 0, smb_ids(b));
  tavd_trace(TRC_PCI, 0, 42, "pci: class %s for node %u: %s, %zu bytes\n", f.name.c_str(), node,
             found ? "sent" : "not found", file.size());
  pci_enqueue_smb(b);
}

void rcv_cdef_response(log_conn_cb* s, tpeer::Message& m, std::uint8_t conversion) {
  int domain;
  std::uint16_t node;
  if (!peer_session_node(s, &domain, &node)) return;
  peer_link* l = find_peer_link(domain, node);
  if (!l || !l->cdef.outstanding) return drop(node, "a class definition that was not asked for");
  cdef_fetch_request* r = l->cdef.outstanding;
  std::vector<std::uint8_t> file;
  bool good = true;
  std::uint32_t total = 0;
  for (std::size_t i = 0; i < m.frags.size() && good; ++i) {
    tpeer::CdefPiece p;
    if (tpeer::read_cdef_piece(m, i, &p) != tpeer::kOk) {
      drop(node, "a class-definition piece that does not fit");
      good = false;
      break;
    }
    if (i == 0) {
      // Only the first piece is matched with the request. A mismatch returns without telling the
      // fetch queue, so the request stays outstanding for its real answer; the failures below end
      // it instead.
      if (p.class_id != r->anchor->class_id || p.version != r->version || p.name != r->anchor->name) {
        log_err(LOG_DEST_STDERR, TAVD_HERE, 137, static_cast<int>(node), static_cast<int>(p.class_id),
                p.name.substr(0, 255).c_str());
        return;  // not the answer to the question asked: dropped
      }
      // The announced total is checked before it sizes the buffer.
      if (p.not_found || p.total == 0 || p.total > kMaxCdefFile) {
        good = false;
        break;
      }
      total = p.total;
      file.reserve(total);
    }
    // Earlier pieces passed this same test, so the subtraction cannot wrap. With a total of 100
    // and 60 gathered, a piece of 50 exceeds the 40 left and fails; one of 30 passes, but if it is
    // the last, the 90 bytes fail the size test after the loop.
    if (p.piece_len > total - file.size()) {
      good = false;
      break;
    }
    file.insert(file.end(), p.piece, p.piece + p.piece_len);
  }
  if (good && file.size() != total) good = false;
  if (!good) file.clear();
  // With nowhere to write it, a good file is given up as well and reported as a failed transfer.
  if (good && !fetched_dir_usable()) file.clear();
  tavd_trace(TRC_RCV, 0, 51, "rcv: class %s from node %u: %zu of %u bytes\n", r->anchor->name.c_str(), node,
             file.size(), total);
  // Checked whole, converted, written and installed by the fetch queue; an empty
  // file counts as a failed transfer and the next peer is asked.
  cdef_fetch_received(&l->cdef, std::move(file), conversion != 0);
}
