/*
 * Fetches newer class definitions from peers, at most one request at a time per class and per
 * peer. Each class being fetched has an anchor whose queue holds the peers' offers, newest version
 * first, and each offer is also listed with its peer. An arriving file is checked, written under a
 * versioned temporary name, then either renamed into place and loaded, or kept while a newer
 * version is still queued. Removing an offer can free its anchor, so callers copy what they need
 * first and go on only with the anchor that the removal returns.
 */
#include "tavd/cdef/cdef_fetch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "proto/cdef/cdef_codec.h"
#include "tavd/cdef/cdb.h"
#include "tavd/cdef/cdef_paths.h"
#include "tavd/cdef/class_ids.h"
#include "tavd/core/counters.h"
#include "tavd/core/trace_points.h"
#include "tavd/log/log.h"

// Anchors by class id. An anchor stays here only while its queue has requests; removing the last
// one erases the entry and frees it.
std::map<std::uint16_t, cdef_fetch_anchor*> cfa_ptrs;
// Must return 0 once the request is sent. While it is unset, requests are queued but no peer is
// asked.
int (*cdef_send_fetch)(cdef_peer* peer, const std::string& name, std::uint32_t version) = nullptr;

namespace {

constexpr daemon_counter kCfaMade = static_cast<daemon_counter>(82);
constexpr daemon_counter kCfaFreed = static_cast<daemon_counter>(83);
constexpr daemon_counter kCfrMade = static_cast<daemon_counter>(84);
constexpr daemon_counter kCfrFreed = static_cast<daemon_counter>(85);

// The version is part of the name, so copies of different versions do not collide: version 0x1a
// gives a name ending in .cdef.0000001a.
std::string tmp_path(const cdef_fetch_anchor* a, std::uint32_t version) {
  char v[16];
  std::snprintf(v, sizeof v, "%08x", version);
  return cdef_paths::rmdefs_fetched() + "/" + a->name + ".cdef." + v;
}
std::string final_path(const cdef_fetch_anchor* a) { return cdef_paths::rmdefs_fetched() + "/" + a->name + ".cdef"; }

void ask(cdef_fetch_request* r) {
  cdef_fetch_anchor* a = r->anchor;
  TAVD_ASSERT(!a->asked, a->class_id, 0, "class already asked");
  // Both sides are marked only when the send succeeds. After a failed send the request stays
  // queued, and class and peer both still count as free.
  if (cdef_send_fetch && cdef_send_fetch(r->peer, a->name, r->version) == 0) {
    r->peer->outstanding = r;
    a->asked = r->peer;
  }
}

void install(cdef_fetch_anchor* a, const std::string& from) {
  // The target path and the id are taken now because the flush below frees the anchor before the
  // load needs them.
  std::string to = final_path(a);
  std::uint16_t id = a->class_id;
  if (::rename(from.c_str(), to.c_str()) != 0) {
    tavd_trace(TRC_CONFIG, 0, 50, "cfgdata: cannot rename %s: %d\n", from.c_str(), errno);
    return;
  }
  // The kept copy has just been renamed away, so the anchor must no longer claim a temporary file
  // to delete.
  if (a->kept_version != kNoVersion && from == tmp_path(a, a->kept_version)) a->kept_version = kNoVersion;
  flush_cdef_queue(a);  // frees the anchor
  load_cdef(to, id, CDEF_LOAD_FETCHED);
}

}  // namespace

bool queue_cdef_fetch(cdef_peer* peer, const cdef_class_entry& entry) {
  std::uint16_t listed = kz::cdef::safe_name(entry.name) ? class_id_cache_lookup(entry.name) : kNoClass;
  if (listed == kNoClass) {
    // A class this node's class-id files do not list (a management server's,
    // on its managed nodes) is not fetched: loaded now under the peer's id,
    // it would be gone after the next start, which loads only listed classes,
    // and whatever clients had of it (registrations, resources) with it. The
    // peer's name, which would become a file name here, is checked first.
    tavd_trace(TRC_CONFIG, 0, 52, "cfgdata: class %s (%u) of a peer is not listed here: not fetched\n",
               entry.name.substr(0, 255).c_str(), static_cast<unsigned>(entry.class_id));
    return false;
  }
  // The same name under a different id is refused, since the definition would otherwise be loaded
  // under an id that disagrees with this node's class-id files.
  if (listed != entry.class_id) {
    log_err(LOG_DEST_STDERR, TAVD_HERE, 137, static_cast<int>(entry.class_id), static_cast<int>(listed), entry.name.substr(0, 255).c_str());
    return false;
  }
  // This is a reference into the map, so assigning a new anchor to it also stores it there.
  cdef_fetch_anchor*& a = cfa_ptrs[listed];
  if (!a) {
    a = new cdef_fetch_anchor;
    a->class_id = listed;
    a->name = entry.name;
    count(kCfaMade);
  }
  auto* r = new cdef_fetch_request{a, entry.version, peer};
  count(kCfrMade);
  if (a->queue.empty()) {
    a->queue.push_back(r);
    a->highest = a->lowest = r->version;
  } else if (r->version > a->highest) {
    a->queue.push_front(r);
    // A newer offer goes to the front but does not interrupt a fetch already running; the older
    // file is then kept on arrival while this one is asked for.
    a->highest = r->version;
  } else if (r->version <= a->lowest) {
    a->queue.push_back(r);
    a->lowest = r->version;
  } else {
    // After the last request, counted from the tail, whose version is not below it.
    auto it = a->queue.end();
    // Equal versions keep their order of arrival: adding another 7 to 9, 7, 5 steps back over 5,
    // stops at 7 and gives 9, 7, 7, 5.
    while (it != a->queue.begin()) {
      auto prev = std::prev(it);
      if ((*prev)->version >= r->version) break;
      it = prev;
    }
    a->queue.insert(it, r);
  }
  peer->requests.push_back(r);
  if (!a->asked && !peer->outstanding) ask(r);
  return true;
}

// Unlinks the request from its class and its peer and frees it. The anchor is returned only when
// this was the request being fetched and others remain, which tells the caller to choose the next
// peer. Null means that there is nothing to continue, and the anchor may have been freed.
cdef_fetch_anchor* remove_cdef_fetch(cdef_fetch_request* r) {
  cdef_fetch_anchor* a = r->anchor;
  a->queue.remove(r);
  auto& pr = r->peer->requests;
  pr.erase(std::remove(pr.begin(), pr.end(), r), pr.end());
  bool was_asked = r->peer->outstanding == r;
  if (was_asked) r->peer->outstanding = nullptr;
  // Saved because the request is deleted before the peer is compared with the one asked.
  cdef_peer* peer = r->peer;
  delete r;
  count(kCfrFreed);
  if (a->queue.empty()) {
    free_tmp_cdef(a);
    cfa_ptrs.erase(a->class_id);
    a->eye = 0;
    delete a;
    count(kCfaFreed);
    return nullptr;
  }
  // The queue is sorted, so its two ends give the new highest and lowest versions.
  a->highest = a->queue.front()->version;
  a->lowest = a->queue.back()->version;
  if (was_asked && a->asked == peer) {
    a->asked = nullptr;
    return a;
  }
  return nullptr;
}

void flush_cdef_queue(cdef_fetch_anchor* a) {
  while (cfa_ptrs.count(a->class_id) && !a->queue.empty()) {
    cdef_fetch_anchor* gone = a;
    // This must be known before the removal: after the last one, even the loop condition would
    // read a freed anchor.
    bool last = a->queue.size() == 1;
    remove_cdef_fetch(a->queue.front());
    if (last) {
      (void)gone;
      return;  // the anchor is freed
    }
  }
}

void free_tmp_cdef(cdef_fetch_anchor* a) {
  if (a->kept_version == kNoVersion) return;
  ::unlink(tmp_path(a, a->kept_version).c_str());
  a->kept_version = kNoVersion;
}

// Must be called with no fetch running for the class, as ask asserts that.
void next_cdef_fetch(cdef_fetch_anchor* a) {
  if (a->queue.empty()) return;
  // The kept copy can become the best one when a newer offer goes away. With 7 kept and 9 and 5
  // queued, losing the peer that offered 9 leaves 5 in front, so 7 is installed.
  if (a->kept_version != kNoVersion && a->kept_version > a->queue.front()->version) {
    install(a, tmp_path(a, a->kept_version));
    return;
  }
  for (cdef_fetch_request* r : a->queue) {
    // Only offers of the highest version are tried, and the order of the queue lets the loop stop
    // at the first lower one. If all their peers are busy, nothing is asked now.
    if (r->version < a->highest) break;
    if (!r->peer->outstanding) {
      ask(r);
      return;
    }
  }
}

void cdef_fetch_received(cdef_peer* peer, std::vector<std::uint8_t> file, bool foreign) {
  cdef_fetch_request* r = peer->outstanding;
  if (!r) {
    tavd_trace(TRC_CONFIG, 0, 51, "cfgdata: a class definition arrived that was not asked for\n");
    return;
  }
  cdef_fetch_anchor* a = r->anchor;
  // Version and name are copied because removing the request may free both it and the anchor
  // before they are used again.
  std::uint32_t version = r->version;
  std::string name = a->name;
  // Checked before anything is written: in this node's order, a class of the name asked.
  bool good = true;
  kz::cdef::DecodeError err;
  if (foreign && !kz::cdef::swap_cdef(file.data(), file.size(), true, &err)) good = false;
  kz::cdef::CdefFile f;
  if (good && !kz::cdef::decode_cdef(file.data(), file.size(), &f, &err)) good = false;
  // The file will be stored and loaded under the name and id that were asked for, so a valid
  // definition of another class is refused too.
  if (good && f.cls.name != name) {
    err = {4, 0, "the definition is of another class"};
    good = false;
  }
  std::string tmp = tmp_path(a, version);
  bool written = false;
  bool dir_ok = true;
  if (good) {
    const std::string dir = cdef_paths::rmdefs_fetched();
    // A directory that exists but is not writable passes this test through EEXIST; the open below
    // then fails and is logged.
    if (::access(dir.c_str(), W_OK | X_OK) != 0 && ::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
      int e = errno;
      log_err(LOG_DEST_STDERR, TAVD_HERE, 41, "mkdir", dir.c_str(), e, std::strerror(e));
      dir_ok = false;
    }
  }
  if (good && !dir_ok) {
    // Nothing is written: the next peer is asked.
  } else if (good) {
    // Without this, dropping the old kept copy later would unlink the new file, as both have the
    // same name.
    if (a->kept_version == version) a->kept_version = kNoVersion;  // replaced by this copy
    // Made afresh rather than truncated: a link put at the name is neither
    // followed nor written through.
    ::unlink(tmp.c_str());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    const char* failed = nullptr;
    int e = 0;
    if (fd < 0) {
      failed = "open(O_CREAT)";
      e = errno;
    } else {
      std::size_t done = 0;
      while (done < file.size()) {
        ssize_t n = ::write(fd, file.data() + done, file.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          // A zero-byte write sets no errno, so it is reported as a full disk.
          e = n < 0 ? errno : ENOSPC;
          break;
        }
        done += static_cast<std::size_t>(n);
      }
      if (done != file.size()) failed = "write";
      else if (::fdatasync(fd) != 0) failed = "fdatasync", e = errno;
      // The descriptor is closed in every case, but a close error is recorded only when no earlier
      // step failed.
      if (::close(fd) != 0 && !failed) failed = "close", e = errno;
      written = !failed;
    }
    if (failed) log_err(LOG_DEST_STDERR, TAVD_HERE, 186, failed, tmp.c_str(), e, std::strerror(e));
    if (!written) ::unlink(tmp.c_str());
  } else {
    log_err(LOG_DEST_STDERR, TAVD_HERE, 137, err.test, static_cast<int>(err.value), name.c_str());
    tavd_trace(TRC_CONFIG, 0, 0, "cfgdata: %s from a peer: %s\n", name.c_str(), err.what.c_str());
  }
  std::uint16_t class_id = a->class_id;
  // Frees the request, and the anchor too if this was its last one; from here only back may be
  // used.
  cdef_fetch_anchor* back = remove_cdef_fetch(r);
  if (written) {
    // highest now covers just the remaining offers. If 9 arrived and 7 is left, 9 is installed and
    // the queue flushed; if 7 arrived and 9 is left, 7 is kept and 9 is asked for.
    if (!back || version >= back->highest) {
      if (back) {
        install(back, tmp);
      } else {
        // The last request is gone with the anchor: install straight away.
        std::string to = cdef_paths::rmdefs_fetched() + "/" + name + ".cdef";
        if (::rename(tmp.c_str(), to.c_str()) == 0) load_cdef(to, class_id, CDEF_LOAD_FETCHED);
      }
    } else {
      // An anchor has room for one kept copy, so the former file is deleted before its version is
      // overwritten.
      free_tmp_cdef(back);
      back->kept_version = version;
      next_cdef_fetch(back);
    }
  } else if (back) {
    next_cdef_fetch(back);
  }
  // The peer may now be idle, so another class that was waiting for it gets a turn.
  if (!peer->outstanding) {
    for (cdef_fetch_request* q : peer->requests)
      if (!q->anchor->asked) {
        next_cdef_fetch(q->anchor);
        // The loop must end here: the call may install a kept copy and flush its queue, which
        // erases entries from the vector being walked.
        break;
      }
  }
}

void cdef_peer_closed(cdef_peer* peer) {
  // A peer has at most one outstanding request, so one variable is enough for the anchor whose
  // fetch was cut off.
  cdef_fetch_anchor* again = nullptr;
  while (!peer->requests.empty()) {
    cdef_fetch_anchor* a = remove_cdef_fetch(peer->requests.front());
    if (a) again = a;
  }
  // The next peer is chosen after the loop, when no queue holds a request of the closed peer any
  // more.
  if (again) next_cdef_fetch(again);
}
