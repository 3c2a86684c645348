/*
 * Merges names and their keys into the trusted host list file and keeps a separate set of held
 * addresses. Callers' nodes or pairs first become an in-memory list; its elements are turned into
 * records, which replace live records of the same name in an image of the file, and the result
 * takes the file's place by rename under a writers' lock. Single addresses bypass this and go
 * straight to the store calls. The list functions return codes, which the update wrappers turn
 * into RMOperError. The held set is shared by all threads behind one mutex, and releasing it can
 * also delete its addresses from the list.
 */
#include "domainmgrd/trust/thl_update.h"

#include <fcntl.h>
#include <libgen.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "domainmgrd/messages/dmg_messages.h"
#include "hostauth/common/sec_error.h"
#include "hostauth/file/file_utils.h"
#include "hostauth/thl/thl_entry.h"
#include "hostauth/thl/thl_name.h"
#include "hostauth/thl/thl_record.h"
#include "hostauth/thl/thl_store.h"
#include "platform/norq_rmf/rm_errors.h"

namespace dmg {

namespace {

constexpr const char* kFunc = "sec_upd_thl_from_list";
constexpr int kModeAtRest = 0444;
constexpr int kModeChanging = 0644;
constexpr int kCreateFailed = 37;

// Record fields are big-endian whatever the host: bytes 00 00 01 2c give 300.
std::uint32_t be32(const unsigned char* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Makes a finished rename durable, since syncing the file alone does not cover its directory
// entry. A failure is not reported: the new list is already in place by then. dirname may modify
// its argument, hence the copy.
void sync_directory(const std::string& path) {
  std::string copy(path);
  int d = ::open(dirname(copy.data()), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d >= 0) {
    ::fsync(d);
    ::close(d);
  }
}

}  // namespace

// Accepts a slot only if it is live and its name and key lie wholly inside size; name is set only
// on success. The caller must guarantee that size bytes are readable at p.
bool thlLiveName(const unsigned char* p, std::uint32_t size, std::string* name) {
  using namespace hostauth;
  // The extra byte is the name's terminator. This test also keeps the unsigned subtractions below
  // from wrapping.
  if (size < kThlHeaderSize + 1) return false;
  if (be32(p + kThlOffMagic) != kThlMagic || be32(p + kThlOffActive) != kThlLive || be32(p + kThlOffLength) == 0)
    return false;
  std::uint32_t namelen = be32(p + kThlOffNamelen), idlen = be32(p + kThlOffIdlen);
  // Each length is compared with what is left rather than summed, so huge values cannot overflow.
  // With size at header + 10, a name of 6 leaves at most 3 bytes for the key.
  if (namelen == 0 || namelen > size - kThlHeaderSize - 1 || idlen > size - kThlHeaderSize - 1 - namelen) return false;
  if (p[kThlOffName + namelen] != 0) return false;
  name->assign(reinterpret_cast<const char*>(p + kThlOffName), namelen);
  return true;
}

// Folds ASCII letters only, independent of the locale, so "NodeA" equals "nodea" while bytes above
// 127 must match exactly.
bool thlSameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Live records keep their place, updates replace them there, and the rest are appended. An image
// of A, b, a with updates a' and c' becomes a', b, c': the last a is dropped because its name has
// been written. Names in update must be unique, as the leftovers are appended unchecked.
std::vector<unsigned char> rewriteTHLImage(const unsigned char* b, std::size_t len, std::vector<ThlRecord> update) {
  std::vector<unsigned char> out;
  std::vector<std::string> written;
  // The image is written to the file whole afterwards: each record's own
  // result is that of going into the image (0).
  auto write = [&](const ThlRecord& r, const char* label) {
    out.insert(out.end(), r.bytes.begin(), r.bytes.end());
    if (chkdbglevel(1)) debugf(1, "THL %s: %s. result=%d", label, r.name.c_str(), 0);
    written.push_back(r.name);
  };
  std::size_t off = 0;
  // A slot whose size the rest of the image cannot meet ends the walk.
  while (b && off + 4 <= len) {
    std::uint32_t size = be32(b + off);
    // A size below 4 does not cover its own field, and 0 would keep the walk on the same slot
    // forever.
    if (size < 4 || size > len - off) break;
    ThlRecord old;
    // Only a whole live record is carried over: the list is a file other
    // programs write too, and a slot whose name or key runs past it, or whose
    // name is not terminated, would be read past its end and copied on into
    // the new list as a record every reader trips over.
    if (thlLiveName(b + off, size, &old.name)) {
      auto u = update.begin();
      while (u != update.end() && !thlSameName(u->name, old.name)) ++u;
      bool seen = false;
      for (const std::string& w : written) seen = seen || thlSameName(w, old.name);
      if (u != update.end()) {
        write(*u, "write1");
        // Erased once used, so that a later slot of this name counts as a duplicate and the final
        // loop does not append the record again.
        update.erase(u);
      } else if (seen) {
        if (chkdbglevel(1)) debugf(1, "THL entry (%s) is duplicated", old.name.c_str());
      } else {
        old.bytes.assign(b + off, b + off + size);
        write(old, "write1");
      }
    }
    // Reached for skipped slots too: dead or malformed ones are stepped over by size and thereby
    // left out of the new image.
    off += size;
  }
  for (const ThlRecord& r : update) write(r, "write2");
  return out;
}

// Enters each node's key under its first name and under every non-empty address. On failure the
// partial list is released and *list is null, so the caller has nothing to free; success with a
// null *list means that there was nothing to enter.
int buildTHLList(const std::vector<ThlNode>& nodes, sec_thlist_s** list) {
  *list = nullptr;
  for (const ThlNode& n : nodes) {
    if (n.key.empty()) continue;
    sec_buffer_s token{static_cast<kz_int32_t>(n.key.size()), const_cast<unsigned char*>(n.key.data())};
    auto add = [&](const std::string& name) {
      int rc = sec_add_host_token_to_list(name.c_str(), &token, list);
      if (rc != 0) {
        sec_release_thl_list(*list);
        *list = nullptr;
      }
      return rc;
    };
    if (!n.nodeNames.empty() && !n.nodeNames[0].empty())
      if (int rc = add(n.nodeNames[0])) return rc;
    // An interface without an address has nothing to enter.
    for (const std::string& a : n.addresses)
      if (!a.empty())
        if (int rc = add(a)) return rc;
  }
  return 0;
}

// Returns 0 or an error code and leaves the list with the caller. All input is converted before
// any lock is taken, so a bad element fails without touching the file.
int sec_upd_thl_from_list(sec_thlist_s* list) {
  if (!list) return hostauth::kBadArg;
  char* f = nullptr;
  int rc = sec__get_thl_filename(&f);
  if (rc != 0) return rc;
  const std::string file(f);
  sec__safe_free(f, hostauth::kNameBlock);
  const std::string tmp = file + ".tmp";
  if (chkdbglevel(1)) debugf(1, "sec_upd_thl_from_list processing...");

  // The update list: for a name given twice the element nearer the head (the
  // one added last) wins; the list ends in the order of the last additions.
  std::vector<ThlRecord> update;
  for (sec_thlist_s* e = list; e; e = e->stl_next) {
    if (!e->stl_hostname || !e->stl_hostname[0]) continue;
    sec_thl_entry_s* entry = nullptr;
    rc = sec__create_thl_entry(e->stl_hostname, e->stl_id, &entry);
    if (rc != 0) return rc;
    const auto* p = reinterpret_cast<const unsigned char*>(entry);
    ThlRecord r;
    // The entry starts with its own total size, which tells how many bytes to copy before it is
    // freed.
    r.bytes.assign(p, p + be32(p));
    std::free(entry);
    // The new record must pass the same test as those read from the file; this also yields the
    // name in its stored form for the comparisons.
    if (!thlLiveName(r.bytes.data(), static_cast<std::uint32_t>(r.bytes.size()), &r.name)) return hostauth::kInternal;
    bool dup = false;
    for (const ThlRecord& u : update) dup = dup || thlSameName(u.name, r.name);
    if (dup) {
      if (chkdbglevel(1)) debugf(1, "Input entry (%s) is duplicated", r.name.c_str());
      continue;
    }
    // Walking c, b, a from the head and inserting each in front gives a, b, c.
    update.insert(update.begin(), std::move(r));
  }

  // The list must exist (it is never created, nor its lock file then).
  rc = sec__test_file(file.c_str());
  if (rc != 0) return rc;
  int lfd = -1;
  rc = hostauth::lock_writers(file.c_str(), &lfd, kFunc);
  if (rc != 0) return rc;
  // From here failures are kept in rc instead of returned: later steps are skipped, and the
  // cleanup at the end runs on every path, using -1 and null to tell what was never acquired.
  int fd = -1, nfd = -1;
  bool renamed = false;
  sec_buffer_s image{0, nullptr};
  rc = sec__change_file_perms(file.c_str(), kModeChanging);
  if (rc == 0) rc = hostauth::open_and_lock(file.c_str(), true, &fd, kFunc);
  if (rc == 0) {
    // A new file left by a writer that died: every writer holds the lock file
    // now held here, so it is removed, never followed.
    ::unlink(tmp.c_str());
    // O_EXCL with O_NOFOLLOW makes the open fail if anything, even a link, has appeared under the
    // name since the unlink.
    nfd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kModeChanging);
    if (nfd < 0) rc = kCreateFailed;
  }
  if (rc == 0 && sec__read_file_to_memory(nullptr, fd, &image) != 0) rc = kCreateFailed;

  if (rc == 0) {
    std::vector<unsigned char> out =
        rewriteTHLImage(static_cast<const unsigned char*>(image.value), static_cast<std::size_t>(image.length), update);
    if (!out.empty()) rc = sec__write_to_file(tmp.c_str(), nfd, out.data(), static_cast<unsigned>(out.size()), kFunc);
  }
  if (rc == 0) {
    // fd still refers to the old list, whose owner and group are carried over to the new file.
    struct stat st {};
    if (::fstat(fd, &st) == 0) (void)!::fchown(nfd, st.st_uid, st.st_gid);
    // At rest before it takes the list's name: no reader ever sees it 0644.
    if (::fchmod(nfd, kModeAtRest) != 0 || ::fdatasync(nfd) != 0) rc = kCreateFailed;
  }
  // The data was synced above, before the rename, so a crash cannot leave the list's name on a
  // file with unwritten contents.
  if (rc == 0) {
    if (::rename(tmp.c_str(), file.c_str()) != 0) {
      rc = kCreateFailed;
    } else {
      renamed = true;
      sync_directory(file);
    }
  }

  if (nfd >= 0) ::close(nfd);
  if (fd >= 0) {
    sec__unlock_file(fd, kFunc);
    sec__close_file(&fd);
  }
  if (image.value) sec__safe_free(image.value, static_cast<std::size_t>(image.length));
  (void)sec__change_file_perms(file.c_str(), kModeAtRest);
  // After a successful rename the temporary name no longer exists; otherwise the unfinished file
  // is removed while the writers' lock is still held.
  if (!renamed) ::unlink(tmp.c_str());
  hostauth::unlock_writers(&lfd, kFunc);
  return rc;
}

void updateTHL(sec_thlist_s* list) {
  int rc = sec_upd_thl_from_list(list);
  if (rc != 0) throw norq_rmf::RMOperError("updateTHL", __LINE__, __FILE__, "sec_upd_thl_from_list", rc);
}

// function names the caller in the trace and in the exception for a failed list build.
void updNodesTHL(const std::vector<ThlNode>& nodes, const char* function) {
  trace_info(1, "%s: %zu nodes", function, nodes.size());
  sec_thlist_s* list = nullptr;
  int rc = buildTHLList(nodes, &list);
  if (rc != 0) throw norq_rmf::RMOperError(function, __LINE__, __FILE__, "sec_add_host_token_to_list", rc);
  // No usable key or name is no error here, whereas sec_upd_thl_from_list would reject a null
  // list.
  if (!list) return;
  try {
    updateTHL(list);
  } catch (...) {
    sec_release_thl_list(list);
    trace_error("%s: the trusted host list was not updated", function);
    throw;
  }
  sec_release_thl_list(list);
}

// Stores one address directly; a missing address or key is silently ignored.
void updNetIfTHL(const char* address, const std::vector<unsigned char>& key) {
  if (!address || !*address || key.empty()) return;
  sec_buffer_s token{static_cast<kz_int32_t>(key.size()), const_cast<unsigned char*>(key.data())};
  int rc = sec_store_host_token(address, &token);
  if (rc != 0) throw norq_rmf::RMOperError("updNetIfTHL", __LINE__, __FILE__, "sec_store_host_token", rc);
}

void delNetIfTHL(const char* address) {
  trace_point(639, "%s", address ? address : "");
  if (address && *address) (void)sec_delete_host_token(address);
}

namespace {
// Function-local statics are built on first use, so they work even when called during another
// file's static initialization. held() may only be used with this mutex locked.
std::mutex& held_mu() {
  static std::mutex m;
  return m;
}
std::set<std::string>& held() {
  static std::set<std::string> s;
  return s;
}
}  // namespace

void holdTrustedAddresses(const std::vector<std::string>& addresses) {
  std::lock_guard<std::mutex> g(held_mu());
  held().insert(addresses.begin(), addresses.end());
}

bool trustedAddressHeld(const std::string& address) {
  std::lock_guard<std::mutex> g(held_mu());
  return held().count(address) != 0;
}

// Empties the held set; with strike the addresses are also deleted from the list, without it they
// are merely forgotten.
void releaseTrustedAddresses(bool strike) {
  std::set<std::string> gone;
  {
    // Swapping under the lock and deleting after it keeps file work outside the mutex. An address
    // added meanwhile lands in the new set and waits for the next release.
    std::lock_guard<std::mutex> g(held_mu());
    gone.swap(held());
  }
  if (strike)
    for (const std::string& a : gone) delNetIfTHL(a.c_str());
}

// Same merge for host and key pairs; pairs with an empty half are skipped, and if none remain the
// file is left alone.
void updateTHL(const std::vector<std::pair<std::string, std::string>>& entries) {
  sec_thlist_s* list = nullptr;
  for (const auto& [host, key] : entries) {
    if (host.empty() || key.empty()) continue;
    sec_buffer_s token{static_cast<kz_int32_t>(key.size()), const_cast<char*>(key.data())};
    int rc = sec_add_host_token_to_list(host.c_str(), &token, &list);
    if (rc != 0) {
      sec_release_thl_list(list);
      throw norq_rmf::RMOperError("updateTHL", __LINE__, __FILE__, "sec_add_host_token_to_list", rc);
    }
  }
  if (!list) return;
  int rc = sec_upd_thl_from_list(list);
  // Released before rc is examined, so the throw below cannot leak the list.
  sec_release_thl_list(list);
  if (rc != 0) throw norq_rmf::RMOperError("updateTHL", __LINE__, __FILE__, "sec_upd_thl_from_list", rc);
}

}  // namespace dmg
