/*
 * Keeps the records of the mapped log file in a doubly linked list whose two ends stand in the
 * application header. A new record is allocated, written by its caller, sealed and linked;
 * remove() unlinks it and frees its block. Links are map offsets with 0 for none, so they hold
 * wherever the file is mapped. Positions taken from the file go through block() or isRecord()
 * before the plain accessors use them.
 */
#include "recordkeeperd/logfile/audit_log.h"

#include "recordkeeperd/logfile/audit_format.h"

#include <sys/mman.h>

namespace recordkeeper {

LogFile::LogFile(const std::string& path)
    : path_(path), map_(std::make_unique<norq_base::CMemMap>(path.c_str(), kAppHeaderSize, 0, nullptr)) {}

namespace {
// The cast lets const methods reach the header through getHeader(); those methods only read from
// it.
unsigned char* hdr(const norq_base::CMemMap& m) {
  return static_cast<unsigned char*>(const_cast<norq_base::CMemMap&>(m).getHeader());
}
}  // namespace

std::uint32_t LogFile::magic() const { return ld32(hdr(*map_) + kHdrMagic); }
std::int64_t LogFile::lastSeq() const { return ldi64(hdr(*map_) + kHdrLastSeq); }
void LogFile::setLastSeq(std::int64_t v) { st64(hdr(*map_) + kHdrLastSeq, static_cast<std::uint64_t>(v)); }
std::uint32_t LogFile::oldest() const { return ld32(hdr(*map_) + kHdrOldest); }
std::uint32_t LogFile::newest() const { return ld32(hdr(*map_) + kHdrNewest); }
void LogFile::setOldest(std::uint32_t pos) { st32(hdr(*map_) + kHdrOldest, pos); }
void LogFile::setNewest(std::uint32_t pos) { st32(hdr(*map_) + kHdrNewest, pos); }

void LogFile::initHeader(std::int64_t seq) {
  st32(hdr(*map_) + kHdrMagic, kMagicAud2);
  setLastSeq(seq);
  setOldest(0);
  setNewest(0);
}

// Positions and lengths come from the file, which a crash or a damaged disk
// may have left with any value: one outside the map (or a length past the
// block's room) would make the daemon read beyond its mapping.
unsigned char* LogFile::block(std::uint32_t pos) const {
  // Testing pos against the size first keeps the unsigned subtraction from wrapping. In a map of
  // 1000 bytes, 940 leaves just the 60 bytes needed and 941 is refused.
  if (pos == 0 || pos > map_->getTotalSize() || map_->getTotalSize() - pos < kSlotFields) return nullptr;
  return static_cast<unsigned char*>(map_->getPtr(pos));
}

std::uint32_t LogFile::room(std::uint32_t pos) const {
  std::uint32_t size = map_->getBlkSize(map_->getPtr(pos));
  return size ? size - norq_base::CMemMap::getBlkHdrSize() : 0;
}

bool LogFile::isRecord(std::uint32_t pos) const {
  const unsigned char* b = block(pos);
  if (!b || ld32(b + kRecMagic) != kMagicAud2) return false;
  std::uint32_t r = room(pos), len = ld32(b + kRecLength);
  // The room is compared with kRecBody first, or r - kRecBody could wrap and let a huge length
  // pass. A room of 100 takes bodies of 40 to 80 bytes.
  return r >= kRecBody && len >= kCommonBody && len <= r - kRecBody;
}

// This and the accessors below use block()'s result unchecked, so pos must be one that block()
// accepts.
std::uint32_t LogFile::newer(std::uint32_t pos) const { return ld32(block(pos) + kRecNewer); }
std::uint32_t LogFile::older(std::uint32_t pos) const { return ld32(block(pos) + kRecOlder); }
std::uint32_t LogFile::length(std::uint32_t pos) const { return ld32(block(pos) + kRecLength); }
std::int64_t LogFile::time(std::uint32_t pos) const { return ldi64(block(pos) + kSlotTime); }
std::uint32_t LogFile::subsystem(std::uint32_t pos) const { return ld32(block(pos) + kSlotSubsystem); }
std::int64_t LogFile::seq(std::uint32_t pos) const { return ldi64(block(pos) + kSlotSeq); }
std::uint32_t LogFile::category(std::uint32_t pos) const { return ld32(block(pos) + kSlotCategory); }
std::uint32_t LogFile::templateId(std::uint32_t pos) const { return ld32(block(pos) + kSlotTemplate); }

// The Time slot must be written before this call. With records at 10, 20 and 30, a new one at 20
// passes 30, stops at the equal 20 and is linked between them.
void LogFile::linkByTime(std::uint32_t pos) {
  unsigned char* b = block(pos);
  std::int64_t t = ldi64(b + kSlotTime);
  std::uint32_t newerSide = 0, at = newest();
  while (at && t < time(at)) {
    newerSide = at;
    at = older(at);
  }
  // `at` becomes the older neighbour, `newerSide` the newer one.
  st32(b + kRecOlder, at);
  st32(b + kRecNewer, newerSide);
  if (at) st32(block(at) + kRecNewer, pos);
  else setOldest(pos);
  if (newerSide) st32(block(newerSide) + kRecOlder, pos);
  else setNewest(pos);
}

// Compares no times: the caller must know that the record is not older than the newest one.
void LogFile::linkNewest(std::uint32_t pos) {
  unsigned char* b = block(pos);
  std::uint32_t last = newest();
  st32(b + kRecOlder, last);
  st32(b + kRecNewer, 0);
  if (last) st32(block(last) + kRecNewer, pos);
  else setOldest(pos);
  setNewest(pos);
}

void LogFile::remove(std::uint32_t pos) {
  unsigned char* b = block(pos);
  std::uint32_t n = ld32(b + kRecNewer), o = ld32(b + kRecOlder);
  if (o) st32(block(o) + kRecNewer, n);
  else setOldest(n);
  if (n) st32(block(n) + kRecOlder, o);
  else setNewest(o);
  // With the magic cleared, isRecord() refuses this position. Both writes come before the free,
  // after which the block is no longer ours to touch.
  st32(b + kRecMagic, 0);
  st32(b + kRecLength, 0);
  map_->free(b);
}

// Call this once the whole body is written, as the sum covers the common slots and the fields. The
// links lie outside the body, so linking or unlinking neighbours later leaves the checksum valid.
void LogFile::seal(std::uint32_t pos, std::uint32_t len) {
  unsigned char* b = block(pos);
  st32(b + kRecMagic, kMagicAud2);
  st32(b + kRecLength, len);
  st32(b + kRecCheck, record_checksum(b + kRecBody, len));
}

// Sums as many bytes as the stored length says, so isRecord() must have accepted the position
// first.
bool LogFile::checksumOk(std::uint32_t pos) const {
  const unsigned char* b = block(pos);
  std::uint32_t len = ld32(b + kRecLength);
  return ld32(b + kRecCheck) == record_checksum(b + kRecBody, len);
}

std::uint32_t LogFile::allocate(std::uint32_t size, bool mayGrow) {
  void* p = map_->alloc(size, mayGrow ? 1 : 0);
  return p ? map_->offset(p) : 0;
}

}  // namespace recordkeeper
