/*
 * Reads, finds, strikes out and writes the variable-length records of the trusted host list, each
 * stored in a slot that starts with its own big-endian size word. The file offset is the state the
 * functions share: a search leaves it at the start of the matching slot, and the functions that
 * change a slot work at the current offset and return to it afterwards. Records come out of the
 * readers in host order but must be handed to the writers in file order. Nothing here takes a
 * lock, so the caller must keep other users of the same descriptor from moving the offset between
 * calls.
 */
#include "hostauth/thl/thl_io.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "hostauth/common/ascii.h"
#include "hostauth/common/byte_order.h"
#include "hostauth/common/sec_error.h"
#include "hostauth/file/file_utils.h"
#include "hostauth/file/utf8.h"
#include "hostauth/thl/thl_record_codec.h"

using namespace hostauth;

namespace {

constexpr int kModeAtRest = 0444;

// Reads up to len bytes, continuing after signals and short reads; returns
// the count read (less only at the end of the file) or -1.
ssize_t read_fully(int fd, void *buf, std::size_t len) {
  auto *p = static_cast<unsigned char *>(buf);
  std::size_t got = 0;
  while (got < len) {
    ssize_t n = read(fd, p + got, len - got);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return -1;
    if (n == 0)
      break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

// Call only after the size check has failed: whatever is not too big is reported as corruption.
// The readers have no path to name, hence the placeholder text.
int slot_size_error(std::uint32_t recsize) {
  if (thl_check_slot_size(recsize) == ThlSlot::too_big)
    return err_thl_dir("[unknown]");
  return err_thl_corrupt(kModeAtRest);
}

// Shared by the file and memory readers. The length reported leaves out the size word, so a slot
// of 128 bytes gives 124, and callers add the 4 back to get the slot size. It is set only on
// success.
int decode(const unsigned char *raw, std::uint32_t recsize, sec_thl_entry_s **entry, std::uint32_t *elen,
           const char *label) {
  bool no_memory = false;
  if (!thl_decode_slot(raw, recsize, entry, &no_memory))
    return no_memory ? err_nomem(label, static_cast<long>(recsize) + 4) : err_thl_corrupt(kModeAtRest);
  *elen = recsize - 4;
  return 0;
}

}  // namespace

// Reads the slot at the current offset and leaves the offset behind it. The end of the list is
// also result 0, with a null entry, so callers must test the entry and not just the result.
kz_int32_t sec__read_entry_from_thl(int thl_fd, sec_thl_entry_s **entry, std::uint32_t *elen) {
  static const char *kFunc = "sec__read_entry_from_thl";
  if (thl_fd < 0)
    return err_param(kInternal, kFunc, 1, static_cast<std::uint32_t>(thl_fd));
  if (entry == nullptr)
    return err_param(kInternal, kFunc, 2, 0);
  if (elen == nullptr)
    return err_param(kInternal, kFunc, 3, 0);
  *entry = nullptr;
  unsigned char word[4];
  ssize_t n = read_fully(thl_fd, word, sizeof(word));
  if (n < 0)
    return err_internal(kInternal, "read", errno, kFunc);
  if (n == 0)
    return 0;  // end of the list
  // One to three bytes are a cut-off size word, not a regular end of the list.
  if (n != 4)
    return err_thl_corrupt(kModeAtRest);
  std::uint32_t recsize = load_be32(word);
  // This must come before the second read: the size sets how much goes into the fixed buffer
  // below, and for a size under 4 the subtraction would wrap.
  if (thl_check_slot_size(recsize) != ThlSlot::ok)
    return slot_size_error(recsize);
  unsigned char raw[kThlMaxRecSize];
  // The size word goes back in front so that the buffer has the layout of a whole slot, as decode
  // expects.
  std::memcpy(raw, word, 4);
  n = read_fully(thl_fd, raw + 4, recsize - 4);
  if (n < 0)
    return err_internal(kInternal, "read", errno, kFunc);
  if (static_cast<std::uint32_t>(n) != recsize - 4)
    return err_thl_corrupt(kModeAtRest);
  int rc = decode(raw, recsize, entry, elen, "sec__read_entry_from_thl(2)");
  explicit_bzero(raw, recsize);
  return rc;
}

// Memory counterpart of the file reader. The position is passed by value, so a caller walking the
// list advances by *elen + 4 itself; a start at or past the end gives result 0 and a null entry.
kz_int32_t sec__read_entry_from_thlmem(const char *tmem_p, const char *tmem_e, sec_thl_entry_s **entry,
                                       std::uint32_t *elen) {
  static const char *kFunc = "sec__read_entry_from_thlmem";
  if (tmem_p == nullptr)
    return err_param(kInternal, kFunc, 1, 0);
  if (tmem_e == nullptr)
    return err_param(kInternal, kFunc, 2, 0);
  if (entry == nullptr)
    return err_param(kInternal, kFunc, 3, 0);
  if (elen == nullptr)
    return err_param(kInternal, kFunc, 4, 0);
  *entry = nullptr;
  if (tmem_p >= tmem_e)
    return 0;
  std::size_t avail = static_cast<std::size_t>(tmem_e - tmem_p);
  if (avail < 4)
    return err_thl_corrupt(kModeAtRest);
  const auto *raw = reinterpret_cast<const unsigned char *>(tmem_p);
  std::uint32_t recsize = load_be32(raw);
  if (thl_check_slot_size(recsize) != ThlSlot::ok)
    return slot_size_error(recsize);
  // The slot must lie wholly inside the memory: with 100 bytes left, a size word of 128 is
  // corruption.
  if (recsize > avail)
    return err_thl_corrupt(kModeAtRest);
  return decode(raw, recsize, entry, elen, "sec__read_entry_from_thlmem(2)");
}

// Scans from the start of the file, whatever the offset was. On success the caller owns the
// record, and the offset stands at its slot, where a strike-out or replacement can follow
// directly. On failure the old offset is not restored.
kz_int32_t sec__find_host_in_thl(const char *hostname, int thl_fd, sec_thl_entry_s **entry) {
  static const char *kFunc = "sec__find_host_in_thl";
  if (hostname == nullptr || hostname[0] == '\0')
    return err_param(kInternal, kFunc, 1, reinterpret_cast<std::uintptr_t>(hostname));
  if (thl_fd < 0)
    return err_param(kInternal, kFunc, 2, static_cast<std::uint32_t>(thl_fd));
  if (entry == nullptr || *entry != nullptr)
    return err_param(kInternal, kFunc, 3, reinterpret_cast<std::uintptr_t>(entry));
  int rc = setup_utf8();
  if (rc != 0)
    return rc;
  char *name = nullptr;
  std::size_t namebuf = 0;
  rc = sec__conv_str_to_utf8(hostname, std::strlen(hostname) + 1, &name, &namebuf);
  if (rc != 0)
    return rc;
  std::size_t namelen = std::strlen(name);

  rc = sec__seek_in_file(thl_fd, 0, SEEK_SET, kFunc, nullptr);
  while (rc == 0) {
    std::uint32_t at = 0;
    // Noted before the read, which moves the offset past the slot.
    rc = sec__seek_in_file(thl_fd, 0, SEEK_CUR, kFunc, &at);
    if (rc != 0)
      break;
    sec_thl_entry_s *rec = nullptr;
    std::uint32_t elen = 0;
    rc = sec__read_entry_from_thl(thl_fd, &rec, &elen);
    if (rc != 0)
      break;
    if (rec == nullptr) {
      rc = err_not_listed(hostname);
      break;
    }
    // Struck records are passed over, so an old slot of the same host does not hide a live one
    // further on.
    if (thl_is_live(rec) && ascii_iequal(rec->thl_nameid, rec->thl_namelen, name, namelen)) {
      rc = sec__seek_in_file(thl_fd, at, SEEK_SET, kFunc, nullptr);
      if (rc == 0)
        *entry = rec;
      else
        sec__safe_free(rec, elen + 4);
      break;
    }
    sec__safe_free(rec, elen + 4);
  }
  sec__safe_free(name, namebuf);
  return rc;
}

// Overwrites just the active word of the slot at the current offset; the name and key stay until
// sec__strikeout_thl_entry clears them.
kz_int32_t sec__deactivate_thl_entry(const char *thl_file, int thl_fd) {
  static const char *kFunc = "sec__deactivate_thl_entry";
  if (thl_fd < 0)
    return err_param(kInternal, kFunc, 2, static_cast<std::uint32_t>(thl_fd));
  std::uint32_t at = 0;
  int rc = sec__seek_in_file(thl_fd, 0, SEEK_CUR, kFunc, &at);
  if (rc == 0)
    rc = sec__seek_in_file(thl_fd, static_cast<off_t>(at) + kThlOffActive, SEEK_SET, kFunc, nullptr);
  if (rc == 0) {
    unsigned char word[4];
    store_be32(word, kThlStruck);
    rc = sec__write_to_file(thl_file, thl_fd, word, 4, kFunc);
  }
  // Done even when the write failed, so the offset does not stay inside the slot; the earlier
  // error takes precedence.
  int rc2 = sec__seek_in_file(thl_fd, at, SEEK_SET, kFunc, nullptr);
  return rc != 0 ? rc : rc2;
}

// Clears the length word and everything from the id type to the end of the slot. The size word is
// kept, because readers need it to step to the next slot. The length must be the full slot size,
// counted from the slot's first byte; it is not compared with the size word in the file.
kz_int32_t sec__strikeout_thl_entry(std::uint32_t length, const char *thl_file, int thl_fd) {
  static const char *kFunc = "sec__strikeout_thl_entry";
  // The upper limit also keeps the second write within the zeros array.
  if (length < kThlHeaderSize || length > kThlMaxRecSize)
    return err_param(kInternal, kFunc, 1, length);
  if (thl_fd < 0)
    return err_param(kInternal, kFunc, 3, static_cast<std::uint32_t>(thl_fd));
  std::uint32_t at = 0;
  int rc = sec__seek_in_file(thl_fd, 0, SEEK_CUR, kFunc, &at);
  if (rc != 0)
    return rc;
  static const unsigned char zeros[kThlMaxRecSize] = {};
  rc = sec__seek_in_file(thl_fd, static_cast<off_t>(at) + kThlOffLength, SEEK_SET, kFunc, nullptr);
  if (rc == 0)
    rc = sec__write_to_file(thl_file, thl_fd, zeros, 4, kFunc);
  if (rc == 0)
    rc = sec__seek_in_file(thl_fd, static_cast<off_t>(at) + kThlOffIdtype, SEEK_SET, kFunc, nullptr);
  if (rc == 0)
    rc = sec__write_to_file(thl_file, thl_fd, zeros, length - kThlOffIdtype, kFunc);
  int rc2 = sec__seek_in_file(thl_fd, at, SEEK_SET, kFunc, nullptr);
  return rc != 0 ? rc : rc2;
}

// The offset chooses the action: at the end of the file the record is appended, anywhere else it
// goes into the existing slot. The copt value matters only when appending, where 1 asks for a
// check of free space first.
kz_int32_t sec__write_host_to_thl(const sec_thl_entry_s *entry, const char *thl_file, int thl_fd, int copt) {
  static const char *kFunc = "sec__write_host_to_thl";
  if (entry == nullptr)
    return err_param(kInternal, kFunc, 1, 0);
  if (thl_fd < 0)
    return err_param(kInternal, kFunc, 3, static_cast<std::uint32_t>(thl_fd));
  if (copt != 1 && copt != 2)
    return err_param(kInternal, kFunc, 4, static_cast<std::uint32_t>(copt));
  const auto *raw = reinterpret_cast<const unsigned char *>(entry);
  std::uint32_t recsize = load_be32(raw + kThlOffRecsize);
  if (load_be32(raw + kThlOffMagic) != kThlMagic || thl_check_slot_size(recsize) != ThlSlot::ok)
    return err_param(kInternal, kFunc, 1, recsize);

  std::uint32_t at = 0, end = 0;
  int rc = sec__seek_in_file(thl_fd, 0, SEEK_CUR, kFunc, &at);
  if (rc == 0)
    rc = sec__seek_in_file(thl_fd, 0, SEEK_END, kFunc, &end);
  if (rc != 0)
    return rc;
  if (at != end) {
    // Into the slot at `at`; the slot keeps its own size word. A record larger
    // than the slot would run into the next record.
    unsigned char word[4];
    // pread leaves the offset alone, so it still marks the slot.
    if (pread(thl_fd, word, 4, static_cast<off_t>(at)) != 4)
      return err_thl_corrupt(kModeAtRest);
    // A 160-byte record may go into a 200-byte slot, which stays 200 bytes long with its last 40
    // bytes untouched; a 240-byte record is refused.
    if (load_be32(word) < recsize)
      return err_param(kInternal, kFunc, 1, recsize);
    rc = sec__seek_in_file(thl_fd, static_cast<off_t>(at) + 4, SEEK_SET, kFunc, nullptr);
    if (rc == 0)
      rc = sec__write_to_file(thl_file, thl_fd, raw + 4, recsize - 4, kFunc);
  } else {
    if (copt == 1)
      rc = sec__test_filesys_space(thl_file, thl_fd, recsize, 1);
    if (rc == 0)
      rc = sec__write_to_file(thl_file, thl_fd, raw, recsize, kFunc);
  }
  int rc2 = sec__seek_in_file(thl_fd, at, SEEK_SET, kFunc, nullptr);
  return rc != 0 ? rc : rc2;
}

// The offset must stand at the old record's slot, as sec__find_host_in_thl leaves it. The old
// record is in host order and the new one in file order, which is why their sizes are fetched
// differently below. On success the offset is back at the old slot on both paths.
kz_int32_t sec__replace_host_in_thl(const sec_thl_entry_s *oldentry, const sec_thl_entry_s *newentry,
                                    const char *thl_file, int thl_fd) {
  static const char *kFunc = "sec__replace_host_in_thl";
  if (oldentry == nullptr)
    return err_param(kInternal, kFunc, 1, 0);
  if (newentry == nullptr)
    return err_param(kInternal, kFunc, 2, 0);
  if (thl_fd < 0)
    return err_param(kInternal, kFunc, 4, static_cast<std::uint32_t>(thl_fd));
  std::uint32_t slot = oldentry->thl_recsize;
  std::uint32_t newsize = load_be32(reinterpret_cast<const unsigned char *>(newentry) + kThlOffRecsize);

  std::uint32_t at = 0;
  int rc = sec__seek_in_file(thl_fd, 0, SEEK_CUR, kFunc, &at);
  if (rc != 0)
    return rc;
  if (newsize > slot) {
    // Append the new record before the old one is cleared, so a full file
    // system leaves the host with its old key instead of with none.
    rc = sec__seek_in_file(thl_fd, 0, SEEK_END, kFunc, nullptr);
    if (rc == 0)
      rc = sec__write_host_to_thl(newentry, thl_file, thl_fd, 1);
    // The append left the offset at the new record, but the next two steps act on the slot at the
    // offset.
    if (rc == 0)
      rc = sec__seek_in_file(thl_fd, at, SEEK_SET, kFunc, nullptr);
    if (rc == 0)
      rc = sec__deactivate_thl_entry(thl_file, thl_fd);
    if (rc == 0)
      rc = sec__strikeout_thl_entry(slot, thl_file, thl_fd);
    return rc;
  }
  // The slot is marked struck before its fields are cleared, so stopping between the two steps
  // leaves no live record with an emptied name.
  rc = sec__deactivate_thl_entry(thl_file, thl_fd);
  if (rc == 0)
    rc = sec__strikeout_thl_entry(slot, thl_file, thl_fd);
  // The new record brings its own active word, which replaces the struck mark. Bytes beyond a
  // shorter record are already zero from the strike-out, and 2 is passed since the file does not
  // grow.
  if (rc == 0)
    rc = sec__write_host_to_thl(newentry, thl_file, thl_fd, 2);
  return rc;
}
