/*
 * Gathers copies of errors from several threads and folds them into one composite error. The add
 * overloads differ in the key they build; each takes the lock and ends in addLocked, which applies
 * the bound and makes the copy. A transfer takes the source's entries under its lock, then adds
 * them under the target's, so the target's own bound applies to them.
 */
#include "platform/norq_rmf/rm_error_list.h"

#include <cinttypes>
#include <cstdio>
#include <set>
#include <utility>

#include "platform/norq_base/c_exception.h"

namespace norq_rmf {

RMErrorList::RMErrorList(unsigned capacity, unsigned bound) : bound_(bound) { list_.reserve(capacity); }

RMErrorList::~RMErrorList() { emptyList(); }

// Call with mu_ held. A null error is ignored before the bound is checked, so it never counts as
// dropped. With a bound of 2, a third error is not stored and raises dropped_ to 1.
void RMErrorList::addLocked(std::string key, const cu_error_t* err) {
  if (!err) return;
  if (bound_ && list_.size() >= bound_) {
    ++dropped_;
    return;
  }
  cu_error_t* c = norq_base::cu_copy_error(err);
  if (c) list_.push_back(Entry{std::move(key), c});
}

void RMErrorList::addError(const cu_error_t* err) {
  std::lock_guard<std::mutex> lock(mu_);
  addLocked("", err);
}

void RMErrorList::addError(const char* key, const cu_error_t* err) {
  std::lock_guard<std::mutex> lock(mu_);
  addLocked(key ? key : "", err);
}

void RMErrorList::addError(const char* domain, std::uint64_t nodeId, const cu_error_t* err) {
  char buf[64];
  // Domain "d" and node 0x1a give the key "d:0x000000000000001a".
  std::snprintf(buf, sizeof buf, "0x%016" PRIx64, nodeId);
  std::string key = std::string(domain ? domain : "") + ":" + buf;
  std::lock_guard<std::mutex> lock(mu_);
  addLocked(std::move(key), err);
}

unsigned RMErrorList::getNumErrors() const {
  std::lock_guard<std::mutex> lock(mu_);
  return static_cast<unsigned>(list_.size());
}

unsigned RMErrorList::getNumDropped() const {
  std::lock_guard<std::mutex> lock(mu_);
  return dropped_;
}

void RMErrorList::emptyList() {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto& e : list_) cu_rel_error_1(e.err);
  list_.clear();
  dropped_ = 0;
}

// Those a bound left out go with the rest: counted where the list goes, the
// composite made there still says how many it does not list.
void RMErrorList::copyErrors(RMErrorList& to) const {
  if (&to == this) return;
  std::vector<Entry> copy;
  unsigned dropped = 0;
  {
    // The two lists' locks are held one after the other, never together; otherwise two threads
    // copying in opposite directions could deadlock.
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& e : list_) copy.push_back(Entry{e.key, norq_base::cu_copy_error(e.err)});
    dropped = dropped_;
  }
  std::lock_guard<std::mutex> lock(to.mu_);
  for (auto& e : copy) {
    to.addLocked(e.key, e.err);
    cu_rel_error_1(e.err);
  }
  // Adds to what addLocked just counted. A target bounded at 3 that holds 2 and receives 2 errors
  // with a count of 4 stores one, drops one and ends at 1 + 4 = 5.
  to.dropped_ += dropped;
}

void RMErrorList::moveErrors(RMErrorList& to) {
  if (&to == this) return;
  std::vector<Entry> moved;
  unsigned dropped = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    moved.swap(list_);
    std::swap(dropped, dropped_);
  }
  std::lock_guard<std::mutex> lock(to.mu_);
  for (auto& e : moved) {
    to.addLocked(e.key, e.err);
    // addLocked stored its own copy, so the moved entry's error is released here.
    cu_rel_error_1(e.err);
  }
  to.dropped_ += dropped;
}

cu_error_t* RMErrorList::getError(unsigned i, std::string* key) const {
  std::lock_guard<std::mutex> lock(mu_);
  if (i >= list_.size()) return nullptr;
  if (key) *key = list_[i].key;
  return norq_base::cu_copy_error(list_[i].err);
}

// A non-empty `text` wins over the header's message, but the header's first-failure id is carried
// over either way.
cu_error_t* RMErrorList::getCompositeError(const cu_error_t* header, int code, const char* text, const char*) const {
  std::string body;
  if (text && *text) {
    body = text;
  } else if (header) {
    char* m = nullptr;
    if (cu_get_errmsg_1(header, &m) == 0 && m) body = m;
    cu_rel_errmsg_1(m);
  }
  if (!body.empty() && body.back() != '\n') body.push_back('\n');
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The same failure met twice (a node's key query, then its harvest) is
    // one line.
    std::set<std::string> shown;
    for (auto& e : list_) {
      char* m = nullptr;
      std::string msg;
      if (cu_get_errmsg_1(e.err, &m) == 0 && m) msg = m;
      cu_rel_errmsg_1(m);
      while (!msg.empty() && msg.back() == '\n') msg.pop_back();
      // The key is part of the comparison, so two nodes with the same failure keep a line each.
      std::string line = e.key.empty() ? msg : e.key + ": " + msg;
      if (!shown.insert(line).second) continue;
      body += line;
      body.push_back('\n');
    }
    if (dropped_) body += std::to_string(dropped_) + (dropped_ == 1 ? " more error is" : " more errors are") + " not listed\n";
  }
  cu_error_t* out = nullptr;
  // No catalog: the composed text is the message, in whatever language its parts had.
  cu_pkg_error_1(&out, code, header ? header->cu_ffdc_id : "", "", 0, 0, "%1$s", body.c_str());
  return out;
}

}  // namespace norq_rmf
