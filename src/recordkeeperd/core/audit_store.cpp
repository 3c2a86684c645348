#include "recordkeeperd/core/audit_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>

#include "platform/norq_base/c_exception.h"
#include "platform/norq_rmf/rm_errors.h"
#include "recordkeeperd/core/rk_messages.h"
#include "recordkeeperd/logfile/audit_format.h"
#include "recordkeeperd/logfile/record_codec.h"

namespace recordkeeper {

// ---------------------------------------------------------------- helpers

OwnedRecord& OwnedRecord::operator=(OwnedRecord&& o) noexcept {
  if (this != &o) {
    free_record(sd);
    sd = o.sd;
    o.sd = nullptr;
  }
  return *this;
}
OwnedRecord::~OwnedRecord() { free_record(sd); }

namespace {

// What a field holds when its copy cannot be made for lack of memory: an
// empty value of the field's own type (an array of no elements in place of
// an array), never freed.
kz_array_t kNullArray{};
kz_binary_t kNullBinary{};
kz_resource_handle_t kNullHandle{};
char kNullText[1] = {0};

bool is_null_value(const void* p) {
  return p == &kNullArray || p == &kNullBinary || p == &kNullHandle || p == kNullText;
}

kz_value_t null_value(kz_data_type_t type) {
  kz_value_t v{};
  if (type == KZ_CHAR_PTR) v.ptr_char = kNullText;
  else if (type == KZ_BINARY_PTR) v.ptr_binary = &kNullBinary;
  else if (type == KZ_RSRC_HANDLE_PTR) v.ptr_rsrc_handle = &kNullHandle;
  else v.ptr_array = &kNullArray;
  return v;
}

}  // namespace

void free_record(kz_structured_data_t* sd) {
  if (!sd) return;
  for (std::uint32_t i = 0; i < sd->count; ++i)
    if (sd->elements[i].type >= KZ_CHAR_PTR && sd->elements[i].type != KZ_SD_PTR &&
        !is_null_value(sd->elements[i].value.ptr))
      std::free(sd->elements[i].value.ptr);
  std::free(sd);
}

namespace {

std::int64_t system_micros() {
  timeval tv{};
  ::gettimeofday(&tv, nullptr);
  return static_cast<std::int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

char* dup_text(const std::string& s) {
  char* p = static_cast<char*>(std::malloc(s.size() + 1));
  if (p) std::memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

// 1 when `p` exists, 0 when it does not (ENOENT), -1 when its status cannot
// be read.
int status_of(const std::string& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) == 0) return 1;
  return errno == ENOENT ? 0 : -1;
}

// The common fields as the class-level selection names them (sorted by name).
struct ComField {
  const char* name;
  kz_data_type_t type;
  std::int32_t slot;
};
const ComField kComFields[] = {
    {"Category", KZ_UINT32, 3}, {"SequenceNumber", KZ_INT64, 2}, {"Subsystem", KZ_CHAR_PTR, 1},
    {"TemplateId", KZ_UINT32, 4}, {"Time", KZ_INT64, 0},
};
const ComField* find_com(const char* name) {
  auto it = std::lower_bound(std::begin(kComFields), std::end(kComFields), name,
                             [](const ComField& f, const char* n) { return std::strcmp(f.name, n) < 0; });
  return it != std::end(kComFields) && std::strcmp(it->name, name) == 0 ? it : nullptr;
}

}  // namespace

// ---------------------------------------------------------------- pieces

struct AuditStore::DeleteToken {
  struct Range {
    std::int64_t first, last;
    Subsystem* s;
  };
  std::uint32_t deleted = 0;
  std::vector<Range> pending;
  static constexpr std::size_t kCapacity = 256;
};

struct AuditStore::Selection {
  cu_expr_handle_t expr = 0;
  bool resource = false;
  std::vector<std::uint8_t> refs;
  std::uint32_t refBits = 0;
  ~Selection() {
    if (expr) cu_free_expr_1(expr, 0);
  }
};

// Evaluation of a selection on one record.
class AuditStore::Scanner {
 public:
  Scanner(LogFile& f, std::uint32_t pos, Subsystem& s, const TemplateDef& t, bool resource)
      : f_(f), pos_(pos), s_(s), t_(t), resource_(resource) {}
  ~Scanner() {
    for (auto& p : temps_) free_decoded(p.first, p.second);
  }
  static int value(void* data, const cu_expr_ref_t* ref, kz_value_t* v) {
    auto* self = static_cast<Scanner*>(data);
    std::int32_t slot = ref->id;
    if (self->resource_) {
      if (ref->id < 0 || static_cast<std::uint32_t>(ref->id) >= self->t_.mapCount()) return 1;
      slot = self->t_.slotOf[static_cast<std::uint32_t>(ref->id)];
    }
    const unsigned char* b = self->f_.block(self->pos_);
    switch (slot) {
      case kSlotSubsystemName:
      case 1: v->ptr_char = const_cast<char*>(self->s_.name().c_str()); return 0;
      case 0: v->val_int64 = ldi64(b + kSlotTime); return 0;
      case 2: v->val_int64 = ldi64(b + kSlotSeq); return 0;
      case 3: v->val_uint32 = ld32(b + kSlotCategory); return 0;
      case 4: v->val_uint32 = ld32(b + kSlotTemplate); return 0;
      default: break;
    }
    if (slot < 5 || static_cast<std::uint32_t>(slot - 5) >= self->t_.fieldCount()) return 1;
    std::uint32_t i = static_cast<std::uint32_t>(slot - 5);
    *v = decode_field(b, self->pos_, self->t_.fieldTypes, i);
    self->temps_.emplace_back(self->t_.fieldTypes[i], *v);
    if (by_reference(self->t_.fieldTypes[i]) && !v->ptr) return 1;
    return 0;
  }
  bool matches(const Selection& sel) {
    if (!sel.expr) return true;
    if (sel.resource && !t_.checkFieldCompat(sel.refs.data(), sel.refBits)) return false;
    int result = 0;
    return cu_exec_expr_1(sel.expr, 48, &Scanner::value, this, &result) == CU_EXPR_EVAL_OK && result;
  }

 private:
  LogFile& f_;
  std::uint32_t pos_;
  Subsystem& s_;
  const TemplateDef& t_;
  bool resource_;
  std::vector<std::pair<kz_data_type_t, kz_value_t>> temps_;
};

// ---------------------------------------------------------------- index

AuditStore::AuditStore(std::string logPath) : path_(std::move(logPath)), index_(16), clock_(system_micros) {}
AuditStore::~AuditStore() = default;

std::uint32_t AuditStore::allocIndex() {
  std::lock_guard<std::recursive_mutex> l(index_mu_);
  for (std::size_t i = 0; i < index_.size(); ++i)
    if (!index_[i].inUse) {
      index_[i].inUse = true;
      return static_cast<std::uint32_t>(i);
    }
  std::size_t at = index_.size();
  index_.resize(index_.size() * 2);
  index_[at].inUse = true;
  return static_cast<std::uint32_t>(at);
}

void AuditStore::setEntry(std::uint32_t index, std::shared_ptr<Subsystem> s) {
  std::lock_guard<std::recursive_mutex> l(index_mu_);
  if (index >= index_.size()) index_.resize(index + 8);
  index_[index] = Entry{true, std::move(s), INT64_MAX, 0};
}

void AuditStore::freeIndex(std::uint32_t index) {
  std::lock_guard<std::recursive_mutex> l(index_mu_);
  if (index < index_.size()) {
    index_[index].inUse = false;
    index_[index].s.reset();
  }
}

std::shared_ptr<Subsystem> AuditStore::find(const std::string& name) {
  std::lock_guard<std::recursive_mutex> l(index_mu_);
  for (const Entry& e : index_)
    if (e.inUse && e.s && e.s->name() == name) return e.s;
  return nullptr;
}

std::shared_ptr<Subsystem> AuditStore::at(std::uint32_t index) { return entrySubsystem(index); }

std::shared_ptr<Subsystem> AuditStore::entrySubsystem(std::uint32_t index) {
  std::lock_guard<std::recursive_mutex> l(index_mu_);
  return index < index_.size() && index_[index].inUse ? index_[index].s : nullptr;
}

std::vector<std::shared_ptr<Subsystem>> AuditStore::subsystems() {
  std::lock_guard<std::recursive_mutex> l(index_mu_);
  std::vector<std::shared_ptr<Subsystem>> out;
  for (const Entry& e : index_)
    if (e.inUse && e.s) out.push_back(e.s);
  return out;
}

std::int64_t AuditStore::oldestTime(std::uint32_t index) {
  std::lock_guard<std::recursive_mutex> l(index_mu_);
  return index < index_.size() ? index_[index].oldest : INT64_MAX;
}
std::int64_t AuditStore::newestTime(std::uint32_t index) {
  std::lock_guard<std::recursive_mutex> l(index_mu_);
  return index < index_.size() ? index_[index].newest : 0;
}

void AuditStore::resetTimes(std::uint32_t index) {
  std::lock_guard<std::recursive_mutex> l(index_mu_);
  if (index < index_.size()) {
    index_[index].oldest = INT64_MAX;
    index_[index].newest = 0;
  }
}

void AuditStore::updateTimes(std::uint32_t index, std::int64_t t) {
  std::lock_guard<std::recursive_mutex> l(index_mu_);
  if (index >= index_.size()) return;
  Entry& e = index_[index];
  if (t < e.oldest) e.oldest = t;
  if (t > e.newest) e.newest = t;
}

// ---------------------------------------------------------------- start-up

void AuditStore::resetCounts() {
  records_ = 0;
  std::lock_guard<std::recursive_mutex> l(index_mu_);
  for (Entry& e : index_) {
    e.oldest = INT64_MAX;
    e.newest = 0;
    if (e.s) {
      e.s->records = 0;
      e.s->usedBytes = 0;
      e.s->lastSeqValid = false;
    }
  }
}

void AuditStore::countRecord(Subsystem& s, std::uint32_t index, std::int64_t time, std::uint32_t blockSize) {
  updateTimes(index, time);
  ++s.records;
  s.usedBytes += blockSize;
  ++records_;
}

bool AuditStore::recordUsable(std::uint32_t pos, std::shared_ptr<Subsystem>* s, std::shared_ptr<const TemplateDef>* t) {
  if (!log_->isRecord(pos)) return false;
  *s = entrySubsystem(log_->subsystem(pos));
  if (!*s) return false;
  *t = (*s)->findTemplate(log_->templateId(pos));
  if (!*t) return false;
  return check_fields(log_->block(pos), pos, log_->length(pos), (*t)->fieldTypes);
}

void AuditStore::prepareFile() {
  std::unique_lock<std::shared_mutex> l(lock_);
  std::string bak = rebuildPath();
  // Only a log that is missing gives its place to a rebuild file: one whose
  // status cannot be read may still hold every record, and the rebuild file
  // may be a rebuild that was cut short.
  int log = status_of(path_);
  bool haveBak = status_of(bak) == 1;
  if (log == 0 && haveBak) {
    if (::rename(bak.c_str(), path_.c_str()) != 0)
      throw std::system_error(errno, std::generic_category(), "cannot take over " + bak);
    startup_ += "the rebuild file became the log; ";
  } else if (log == 1 && haveBak) {
    ::unlink(bak.c_str());
    startup_ += "an unfinished rebuild file was removed; ";
  }
  resetCounts();
  try {
    log_ = std::make_unique<LogFile>(path_);
  } catch (const norq_base::CException&) {
    // The map's own header is damaged (or the file is cut short): rescue
    // what the raw bytes still hold. Failing the start instead would keep the
    // manager down at every start until an operator removed the file, and
    // every record of every subsystem would be lost meanwhile; the rebuild
    // keeps each record whose bytes are whole.
    std::vector<unsigned char> raw;
    // A log that cannot even be read (a link, an I/O error) is not a damaged
    // one: rebuilt from nothing, it would be replaced by an empty log.
    if (!readRaw(path_, &raw)) throw;
    std::int64_t seq = 0;
    if (raw.size() >= 64 + kAppHeaderSize && ld32(raw.data() + 64 + kHdrMagic) == kMagicAud2)
      seq = ldi64(raw.data() + 64 + kHdrLastSeq);
    recoverFrom(raw.data(), static_cast<std::uint32_t>(raw.size()), seq);
    startup_ += "rebuilt: the file was not a readable map; ";
    finishStartup();
    return;
  }
  // The magic decides, whatever the map's bookkeeping says: an older log is
  // converted through its links, and a byte scan for new-format records would
  // find none of its records.
  std::uint32_t magic = log_->magic();
  if (magic == kMagicAudt) {
    convertLog();
    startup_ += "converted from the older format; ";
  } else if (magic == kMagicAud2) {
    if (!checkLog()) {
      recoverLog();
      startup_ += "rebuilt from its intact records; ";
    }
  } else if (log_->map().isCorrupted()) {
    // An unrecognised header on a damaged map: a new empty header would leave
    // every block allocated and unreachable, so the records the bytes still
    // hold are rebuilt instead.
    recoverLog();
    startup_ += "rebuilt: the file's structure was damaged; ";
  } else {
    log_->initHeader(0);
    log_->map().sync();
  }
  finishStartup();
}

void AuditStore::finishStartup() {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%u records, last sequence number %lld", records_,
                static_cast<long long>(log_->lastSeq()));
  startup_ += buf;
}

bool AuditStore::checkLog() {
  norq_base::CMemMap& m = log_->map();
  if (m.isCorrupted()) return false;
  std::uint32_t blocks = m.getBlockCount(), visited = 0, prev = 0;
  std::int64_t prevTime = INT64_MIN;
  for (std::uint32_t pos = log_->oldest(); pos; pos = log_->newer(pos)) {
    if (++visited > blocks) return false;  // a cycle, or blocks the count does not hold
    std::shared_ptr<Subsystem> s;
    std::shared_ptr<const TemplateDef> t;
    // Beyond the links, magic, subsystem and template, each record's checksum,
    // fields and place in Time order are checked too: every later reader
    // takes a checked record's field offsets as they stand, and the pruning
    // walks stop at the first record they keep, which only Time order makes
    // right. A log that fails any of them is rebuilt, losing nothing whole.
    if (!log_->block(pos) || !recordUsable(pos, &s, &t)) return false;
    if (log_->older(pos) != prev || !log_->checksumOk(pos)) return false;
    std::int64_t time = log_->time(pos);
    if (time < prevTime) return false;
    prevTime = time;
    countRecord(*s, s->index(), time, m.getBlkSize(log_->block(pos)));
    prev = pos;
  }
  return prev == log_->newest() && visited == blocks;
}

void AuditStore::replaceLog(std::unique_ptr<LogFile> rebuilt) {
  rebuilt->map().sync();
  if (::rename(rebuildPath().c_str(), path_.c_str()) != 0)
    throw std::system_error(errno, std::generic_category(), "cannot put the rebuilt log in place of " + path_);
  log_ = std::move(rebuilt);
}

void AuditStore::convertLog() {
  std::string bak = rebuildPath();
  ::unlink(bak.c_str());
  auto fresh = std::make_unique<LogFile>(bak);
  fresh->initHeader(log_->lastSeq());
  resetCounts();
  norq_base::CMemMap& old = log_->map();
  std::uint32_t total = old.getTotalSize(), blocks = old.getBlockCount(), prev = 0, visited = 0;
  for (std::uint32_t pos = log_->oldest(); pos; ++visited) {
    // More steps than blocks is a cycle in the damaged links: the walk would
    // never end.
    if (visited >= blocks || pos > total) break;
    unsigned char* ob = static_cast<unsigned char*>(old.getPtr(pos));
    std::uint32_t room = log_->room(pos);
    if (!ob || room < kOldBody + kCommonBody || ld32(ob + kOldOlder) != prev) break;
    std::uint32_t body = room - kOldBody;
    std::shared_ptr<Subsystem> s = entrySubsystem(ld32(ob + kOldBody + 8));
    std::shared_ptr<const TemplateDef> t = s ? s->findTemplate(ld32(ob + kOldBody + 32)) : nullptr;
    if (!t) break;
    std::uint32_t npos = fresh->allocate(body + kRecBody, true);
    if (!npos) throw norq_rmf::RMOperError("AuditStore::convertLog", __LINE__, __FILE__, "CMemMap::alloc", 0);
    unsigned char* nb = fresh->block(npos);
    std::memcpy(nb + kRecBody, ob + kOldBody, body);
    relocate_fields(nb, t->fieldTypes, static_cast<std::int64_t>(npos + kRecBody) - (pos + kOldBody));
    std::uint32_t next = ld32(ob + kOldNewer);
    // A record whose fields point outside it is dropped alone: its links are
    // sound, so the records after it are still reached and kept.
    if (check_fields(nb, npos, body, t->fieldTypes)) {
      fresh->seal(npos, body);
      fresh->linkNewest(npos);
      countRecord(*s, s->index(), fresh->time(npos), fresh->map().getBlkSize(nb));
    } else {
      fresh->map().free(nb);
    }
    prev = pos;
    pos = next;
  }
  replaceLog(std::move(fresh));
}

bool AuditStore::readRaw(const std::string& path, std::vector<unsigned char>* raw) {
  raw->clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat st{};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  // Offsets are 32-bit: nothing past 4 GiB can be a record.
  if (ok && st.st_size > 0) {
    std::uint64_t size = std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), 0xFFFFFFF0ull);
    raw->resize(size);
    std::uint64_t got = 0;
    while (got < size) {
      ssize_t n = ::pread(fd, raw->data() + got, size - got, static_cast<off_t>(got));
      if (n < 0) ok = false;
      if (n <= 0) break;
      got += static_cast<std::uint64_t>(n);
    }
    raw->resize(got);
  }
  ::close(fd);
  return ok;
}

void AuditStore::recoverLog() {
  norq_base::CMemMap& old = log_->map();
  // A damaged header may hold any number: keep it only when it looks like one.
  std::int64_t seq = old.isCorrupted() && log_->magic() != kMagicAud2 ? 0 : log_->lastSeq();
  // The damaged map is never grown: only the fresh one is, so its bytes stay put.
  recoverFrom(static_cast<const unsigned char*>(old.getHeader()) - 64, old.getTotalSize(), seq);
}

void AuditStore::recoverFrom(const unsigned char* base, std::uint32_t total, std::int64_t seq) {
  std::string bak = rebuildPath();
  ::unlink(bak.c_str());
  auto fresh = std::make_unique<LogFile>(bak);
  if (seq < 0) seq = 0;
  fresh->initHeader(seq);
  resetCounts();
  std::uint32_t p = 64 + kAppHeaderSize;
  while (p + kSlotFields <= total) {
    const unsigned char* b = base + p;
    if (ld32(b + kRecMagic) != kMagicAud2) {
      p += 4;
      continue;
    }
    std::uint32_t len = ld32(b + kRecLength);
    // A record of a template without fields has exactly the common body: it
    // is a record like any other and is kept.
    // The record's own bytes (its header and body) must lie in the file; a
    // record in the last block of the map ends exactly at its end.
    // A log written by an earlier build of this daemon carries another check:
    // its records fail the start-up check, and are kept here (and sealed
    // with the byte sum) rather than all lost.
    if (len < kCommonBody || std::uint64_t{p} + kRecBody + len > total ||
        (ld32(b + kRecCheck) != record_checksum(b + kRecBody, len) &&
         ld32(b + kRecCheck) != earlier_record_checksum(b + kRecBody, len))) {
      p += 4;
      continue;
    }
    std::shared_ptr<Subsystem> s = entrySubsystem(ld32(b + kSlotSubsystem));
    std::shared_ptr<const TemplateDef> t = s ? s->findTemplate(ld32(b + kSlotTemplate)) : nullptr;
    // A whole block with an unknown subsystem or template is still passed
    // over four bytes at a time: its length may be the damage, and records
    // may lie inside what it claims.
    if (!t || !check_fields(b, p, len, t->fieldTypes)) {
      p += 4;
      continue;
    }
    std::uint32_t npos = fresh->allocate(len + kRecBody, true);
    if (!npos) throw norq_rmf::RMOperError("AuditStore::recoverFrom", __LINE__, __FILE__, "CMemMap::alloc", 0);
    unsigned char* nb = fresh->block(npos);
    std::memcpy(nb + kRecBody, b + kRecBody, len);
    relocate_fields(nb, t->fieldTypes, static_cast<std::int64_t>(npos) - p);
    fresh->seal(npos, len);
    fresh->linkByTime(npos);
    countRecord(*s, s->index(), fresh->time(npos), fresh->map().getBlkSize(nb));
    if (fresh->seq(npos) > fresh->lastSeq()) fresh->setLastSeq(fresh->seq(npos));
    // Past the record to the next position a multiple of 4 from the start,
    // as every record of a map lies at one (a body need not end there).
    p += kRecBody + ((len + 3) & ~3u);
  }
  replaceLog(std::move(fresh));
}

// ---------------------------------------------------------------- deleting

void AuditStore::deleteOne(std::uint32_t pos, Subsystem& s, DeleteToken& tok) {
  std::int64_t seq = log_->seq(pos);
  std::uint32_t size = log_->map().getBlkSize(log_->block(pos));
  s.usedBytes = s.usedBytes >= size ? s.usedBytes - size : 0;
  if (records_) --records_;
  if (s.records) --s.records;
  if (seq == s.lastSeq) s.lastSeqValid = false;
  if (listener_ && listener_->wantsRemovals(s)) {
    if (tok.pending.size() >= DeleteToken::kCapacity) flush(tok);
    if (!tok.pending.empty() && tok.pending.back().s == &s && tok.pending.back().last + 1 == seq)
      tok.pending.back().last = seq;
    else
      tok.pending.push_back({seq, seq, &s});
  }
  log_->remove(pos);
  ++tok.deleted;
  // Monitors of LastSeqNumber hear of every deletion; the number is found
  // again in the log only when the subsystem's newest record went (or it
  // was not known yet).
  if (listener_ && listener_->wantsLastSeq(s)) {
    if (!s.lastSeqValid) {
      s.lastSeq = lastSeqNumber(s.index());
      s.lastSeqValid = true;
    }
    listener_->lastSeqChanged(s, s.lastSeq);
  }
}

void AuditStore::flush(DeleteToken& tok) {
  while (!tok.pending.empty()) {
    Subsystem* s = tok.pending.front().s;
    std::vector<std::int64_t> ranges;
    std::vector<DeleteToken::Range> rest;
    for (const auto& r : tok.pending) {
      if (r.s == s) {
        ranges.push_back(r.first);
        ranges.push_back(r.last);
      } else {
        rest.push_back(r);
      }
    }
    tok.pending.swap(rest);
    if (listener_) listener_->recordsRemoved(*s, s->records, ranges);
  }
}

void AuditStore::deleteByTime(std::uint32_t index, std::int64_t threshold) {
  std::shared_ptr<Subsystem> s = entrySubsystem(index);
  if (!s || !log_) return;
  DeleteToken tok;
  bool kept = false;
  for (std::uint32_t pos = log_->oldest(); pos;) {
    std::uint32_t next = log_->newer(pos);
    if (log_->subsystem(pos) == index) {
      if (log_->time(pos) > threshold) {
        std::lock_guard<std::recursive_mutex> l(index_mu_);
        index_[index].oldest = log_->time(pos);
        kept = true;
        break;
      }
      deleteOne(pos, *s, tok);
    }
    pos = next;
  }
  if (!kept) resetTimes(index);
  flush(tok);
}

void AuditStore::deleteBySize(std::uint32_t index, std::int64_t bytes) {
  std::shared_ptr<Subsystem> s = entrySubsystem(index);
  if (!s || !log_) return;
  DeleteToken tok;
  bool kept = false, enough = false;
  for (std::uint32_t pos = log_->oldest(); pos;) {
    std::uint32_t next = log_->newer(pos);
    if (log_->subsystem(pos) == index) {
      if (enough) {
        std::lock_guard<std::recursive_mutex> l(index_mu_);
        index_[index].oldest = log_->time(pos);
        kept = true;
        break;
      }
      bytes -= log_->map().getBlkSize(log_->block(pos));
      if (bytes <= 0) enough = true;
      deleteOne(pos, *s, tok);
    }
    pos = next;
  }
  if (!kept) resetTimes(index);
  flush(tok);
}

void AuditStore::deleteAllRecords(Subsystem& s, const std::uint32_t* templateId) {
  if (!log_) return;
  DeleteToken tok;
  resetTimes(s.index());
  for (std::uint32_t pos = log_->oldest(); pos;) {
    std::uint32_t next = log_->newer(pos);
    if (log_->subsystem(pos) == s.index()) {
      if (!templateId || log_->templateId(pos) == *templateId) deleteOne(pos, s, tok);
      else updateTimes(s.index(), log_->time(pos));
    }
    pos = next;
  }
  flush(tok);
  log_->map().sync();
}

void AuditStore::pruneByTime(std::uint32_t index) {
  std::unique_lock<std::shared_mutex> l(lock_);
  if (!log_) return;
  std::int64_t now = clock_();
  for (const auto& s : subsystems()) {
    if (index != kAllSubsystems && s->index() != index) continue;
    std::int64_t threshold = s->thresholdTime(now);
    if (threshold != 0 && oldestTime(s->index()) <= threshold) deleteByTime(s->index(), threshold);
  }
}

std::int64_t AuditStore::lastSeqNumber(std::uint32_t index) {
  if (!log_) return 0;
  std::uint32_t guard = log_->map().getBlockCount() + 1;
  for (std::uint32_t pos = log_->newest(); pos && guard--; pos = log_->older(pos))
    if (log_->subsystem(pos) == index) return log_->seq(pos);
  return 0;
}

std::int64_t AuditStore::fileLastSeq() {
  std::shared_lock<std::shared_mutex> l(lock_);
  return log_ ? log_->lastSeq() : 0;
}

void AuditStore::refresh() {
  pruneByTime(kAllSubsystems);
  std::unique_lock<std::shared_mutex> l(lock_);
  if (log_) {
    log_->map().compress(0);
    log_->map().sync();
  }
}

// ---------------------------------------------------------------- adding

int AuditStore::addRecord(Subsystem& s, const kz_structured_data_t* in, cu_error_t** err) {
  std::unique_lock<std::shared_mutex> l(lock_);
  const char* name = s.name().c_str();
  if (!log_) {
    *err = rk_error(14, kMsgNoRoom);
    return 14;
  }
  if (!in || in->count < 4) {
    *err = rk_error(13, kMsgRecordCount, name);
    return 13;
  }
  const kz_sd_element_t* e = in->elements;
  if (e[0].type != KZ_INT64 || e[1].type != KZ_UINT32 || e[2].type != KZ_UINT32 || e[3].type != KZ_UINT32) {
    *err = rk_error(13, kMsgCommonType, name);
    return 13;
  }
  std::uint32_t tid = e[2].value.val_uint32;
  std::shared_ptr<const TemplateDef> t = s.findTemplate(tid);
  if (!t) {
    *err = rk_error(13, kMsgTemplateUnknown, static_cast<int>(tid), name);
    return 13;
  }
  if (in->count != t->fieldCount() + 4) {
    *err = rk_error(13, kMsgRecordCount, name);
    return 13;
  }
  for (std::uint32_t i = 0; i < t->fieldCount(); ++i)
    if (e[4 + i].type != static_cast<std::uint32_t>(t->fieldTypes[i])) {
      *err = rk_error(13, kMsgFieldWrongType, static_cast<int>(4 + i), static_cast<int>(tid), name);
      return 13;
    }
  std::uint64_t size = record_size(t->fieldTypes, e + 4);
  std::uint32_t budget = s.budget();
  if (size == 0 || size > budget) {
    *err = rk_error(14, kMsgNoRoom);
    return 14;
  }
  // A damaged or crafted header can hold the largest sequence number: the
  // next one would go down, so nothing more is added (and nothing pruned).
  if (log_->lastSeq() == INT64_MAX) {
    *err = rk_error(14, kMsgNoRoom);
    return 14;
  }
  std::uint32_t rsize = static_cast<std::uint32_t>(size);
  std::int64_t threshold = s.thresholdTime(clock_());
  if (threshold != 0) deleteByTime(s.index(), threshold);
  bool budgetPruned = false;
  if (std::int64_t{s.usedBytes} > std::int64_t{budget} - rsize) {
    deleteBySize(s.index(), std::int64_t{rsize} - (std::int64_t{budget} - s.usedBytes));
    budgetPruned = true;
  }
  norq_base::CMemMap& m = log_->map();
  std::uint32_t pos = 0;
  if (m.getFreeSize() >= rsize) {
    pos = log_->allocate(rsize, false);
    if (!pos) {
      m.compress(rsize);
      pos = log_->allocate(rsize, false);
    }
  }
  if (!pos) pos = log_->allocate(rsize, true);
  if (!pos && !budgetPruned && s.usedBytes >= rsize) {
    std::int64_t want = std::int64_t{rsize} - m.getFreeSize();
    deleteBySize(s.index(), want > 0 ? want : 1);
    pos = log_->allocate(rsize, false);
    if (!pos) {
      m.compress(rsize);
      pos = log_->allocate(rsize, false);
    }
  }
  if (!pos) {
    *err = rk_error(14, kMsgNoRoom);
    return 14;
  }
  unsigned char* b = log_->block(pos);
  std::memset(b + kRecBody, 0, kCommonBody);
  st64(b + kSlotTime, static_cast<std::uint64_t>(e[0].value.val_int64));
  st32(b + kSlotSubsystem, s.index());
  st32(b + kSlotCategory, e[1].value.val_uint32);
  st32(b + kSlotTemplate, tid);
  std::int64_t seq = log_->lastSeq() + 1;
  log_->setLastSeq(seq);
  st64(b + kSlotSeq, static_cast<std::uint64_t>(seq));
  encode_fields(b, pos, t->fieldTypes, e + 4);
  log_->seal(pos, rsize - kRecBody);
  log_->linkByTime(pos);
  s.lastSeq = seq;
  s.lastSeqValid = true;
  countRecord(s, s.index(), e[0].value.val_int64, m.getBlkSize(b));
  // Waits for the disk: a record that was answered as added survives a power loss.
  log_->map().sync();
  if (listener_) listener_->recordAdded(s, s.records, seq);
  return 0;
}

// ---------------------------------------------------------------- selecting

namespace {

struct CompileCtx {
  Subsystem* only;
  std::vector<std::uint8_t>* refs;
  std::uint32_t* refBits;
};

int resolve(void* data, cu_expr_name_info_t* info) {
  auto* c = static_cast<CompileCtx*>(data);
  if (info->index != CU_EXPR_NO_INDEX || info->field || info->suffix || info->name[0] == '$') return 1;
  if (!c->only) {
    const ComField* f = find_com(info->name);
    if (!f) return 1;
    info->id = f->slot;
    info->type = f->type;
    return 0;
  }
  std::lock_guard<std::mutex> l(c->only->mutex());
  int id = c->only->fields().find(info->name);
  if (id < 0) return 1;
  info->id = id;
  info->type = c->only->fields().typeOf(static_cast<std::uint32_t>(id));
  std::uint32_t uid = static_cast<std::uint32_t>(id);
  if (c->refs->size() < uid / 8 + 1) c->refs->resize(uid / 8 + 1, 0);
  (*c->refs)[uid / 8] |= static_cast<std::uint8_t>(1u << (uid % 8));
  if (uid + 1 > *c->refBits) *c->refBits = uid + 1;
  return 0;
}

}  // namespace

int AuditStore::compile(const char* criteria, Subsystem* only, Selection* sel, cu_error_t** err) {
  sel->resource = only != nullptr;
  if (!criteria) return 0;
  while (*criteria == ' ') ++criteria;
  if (!*criteria) return 0;
  CompileCtx c{only, &sel->refs, &sel->refBits};
  int rc = cu_comp_expr_1(criteria, 0, resolve, &c, &sel->expr);
  if (rc != CU_EXPR_OK) {
    cu_get_error_1(err);
    sel->expr = 0;
    return rc ? rc : 1;
  }
  return 0;
}

OwnedRecord AuditStore::output(std::uint32_t pos, Subsystem& s, const TemplateDef& t, std::uint32_t detail,
                               const std::string& locale, std::uint64_t* size) {
  std::uint32_t fields = detail ? t.fieldCount() : std::min(t.insertCount, t.fieldCount());
  auto* sd = static_cast<kz_structured_data_t*>(std::calloc(1, KZ_SD_SIZE(6 + fields)));
  if (!sd) return OwnedRecord{};
  OwnedRecord r(sd);
  sd->count = 6 + fields;
  const unsigned char* b = log_->block(pos);
  kz_sd_element_t* e = sd->elements;
  e[0].type = KZ_INT64;
  e[0].value.val_int64 = ldi64(b + kSlotTime);
  e[1].type = KZ_CHAR_PTR;
  e[1].value.ptr_char = dup_text(s.name());
  e[2].type = KZ_INT64;
  e[2].value.val_int64 = ldi64(b + kSlotSeq);
  e[3].type = KZ_UINT32;
  e[3].value.val_uint32 = ld32(b + kSlotCategory);
  e[4].type = KZ_UINT32;
  e[4].value.val_uint32 = t.id;
  e[5].type = KZ_CHAR_PTR;
  e[5].value.ptr_char = dup_text(s.message(locale, t.formatMsgId, t.format.c_str()));
  *size += 96 + s.name().size() + t.format.size();
  for (std::uint32_t i = 0; i < fields; ++i) {
    kz_sd_element_t& f = e[6 + i];
    kz_data_type_t out = t.outputType(i);
    f.type = out;
    if (out == KZ_CHAR_PTR && t.fieldTypes[i] != KZ_CHAR_PTR) {
      std::uint32_t msg = ld32(b + kSlotFields + 8 * i);
      f.value.ptr_char = dup_text(s.message(locale, msg, ""));
    } else {
      f.value = decode_field(b, pos, t.fieldTypes, i);
    }
    if (by_reference(out) && !f.value.ptr) f.value = null_value(out);
    *size += 16;
  }
  *size += log_->length(pos);
  return r;
}

int AuditStore::getRecords(Subsystem* only, const char* criteria, std::uint32_t detail, const std::string& locale,
                           const std::function<void(OwnedRecord&)>& each, cu_error_t** err) {
  std::shared_lock<std::shared_mutex> l(lock_);
  Selection sel;
  if (int rc = compile(criteria, only, &sel, err)) return rc;
  if (!log_) return 0;
  std::uint64_t size = 0;
  std::uint32_t guard = log_->map().getBlockCount() + 1;
  for (std::uint32_t pos = log_->oldest(); pos && guard--; pos = log_->newer(pos)) {
    if (!log_->block(pos)) break;
    if (only && log_->subsystem(pos) != only->index()) continue;
    std::shared_ptr<Subsystem> s;
    std::shared_ptr<const TemplateDef> t;
    if (!recordUsable(pos, &s, &t)) continue;
    Scanner sc(*log_, pos, *s, *t, only != nullptr);
    if (!sc.matches(sel)) continue;
    OwnedRecord r = output(pos, *s, *t, detail, locale, &size);
    // Memory, not the log file, ran out: the caller answers it as such.
    if (!r.sd) throw std::bad_alloc();
    each(r);
  }
  return 0;
}

int AuditStore::getRecords(Subsystem* only, const char* criteria, std::uint32_t detail, const std::string& locale,
                           std::vector<OwnedRecord>* out, cu_error_t** err) {
  return getRecords(only, criteria, detail, locale, [out](OwnedRecord& r) { out->push_back(std::move(r)); }, err);
}

int AuditStore::deleteRecords(Subsystem* only, const char* criteria,
                              const std::function<bool(const Subsystem&)>& allowed, std::uint32_t* deleted,
                              cu_error_t** err) {
  *deleted = 0;
  {
    const char* c = criteria;
    while (c && *c == ' ') ++c;
    if (!c || !*c) return 0;
  }
  std::unique_lock<std::shared_mutex> l(lock_);
  Selection sel;
  if (int rc = compile(criteria, only, &sel, err)) return rc;
  if (!log_) return 0;
  if (only) resetTimes(only->index());
  else
    for (const auto& s : subsystems()) resetTimes(s->index());
  DeleteToken tok;
  for (std::uint32_t pos = log_->oldest(); pos;) {
    if (!log_->block(pos)) break;
    std::uint32_t next = log_->newer(pos);
    std::uint32_t idx = log_->subsystem(pos);
    if (!only || idx == only->index()) {
      std::shared_ptr<Subsystem> s;
      std::shared_ptr<const TemplateDef> t;
      bool removed = false;
      if (recordUsable(pos, &s, &t) && (only || !allowed || allowed(*s))) {
        bool match;
        {
          Scanner sc(*log_, pos, *s, *t, only != nullptr);
          match = sc.matches(sel);
        }
        if (match) {
          deleteOne(pos, *s, tok);
          removed = true;
        }
      }
      if (!removed) updateTimes(idx, log_->time(pos));
    }
    pos = next;
  }
  flush(tok);
  log_->map().sync();
  *deleted = tok.deleted;
  return 0;
}

}  // namespace recordkeeper
