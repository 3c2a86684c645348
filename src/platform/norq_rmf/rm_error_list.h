// A list of errors gathered from many threads (one per node, host or item of a
// fan-out), turned into one composite error at the end. Every operation is
// serialised by the list's own mutex, so threads add at once. Errors handed in
// are copied (the caller keeps and releases its own); errors handed out are
// copies the caller releases.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kz_cu/cu_error.h"

namespace norq_rmf {

class RMErrorList {
 public:
  // `capacity`: room made at once; the list grows past it. `bound`, when not
  // 0, is the most errors kept: later ones are counted, and the composite
  // error says how many it leaves out, so none goes unmentioned.
  explicit RMErrorList(unsigned capacity = 0, unsigned bound = 0);
  virtual ~RMErrorList();
  RMErrorList(const RMErrorList&) = delete;
  RMErrorList& operator=(const RMErrorList&) = delete;

  void addError(const cu_error_t* err);
  void addError(const char* key, const cu_error_t* err);
  // A key made of a domain name and a node id.
  void addError(const char* domain, std::uint64_t nodeId, const cu_error_t* err);
  unsigned getNumErrors() const;
  // How many were dropped beyond the bound.
  unsigned getNumDropped() const;
  void emptyList();
  // Appends copies of this list's errors to `to`, with the count of those
  // a bound left out.
  void copyErrors(RMErrorList& to) const;
  // Moves this list's errors (and that count) to the end of `to`, emptying
  // this one.
  void moveErrors(RMErrorList& to);
  // A copy of error i (null when out of range); *key, when given, its key ("" none).
  cu_error_t* getError(unsigned i, std::string* key = nullptr) const;
  // One error with id `code` whose text is `text` (or the header's), then one
  // line per error "<key>: <message>", a line equal to an earlier one left
  // out (the message formatted in the calling thread's locale; `locale` is
  // accepted for callers that pass the client's).
  // The result names no catalog: its default text is the whole message.
  cu_error_t* getCompositeError(const cu_error_t* header, int code, const char* text,
                                const char* locale = nullptr) const;

 private:
  struct Entry {
    std::string key;
    cu_error_t* err;
  };
  void addLocked(std::string key, const cu_error_t* err);
  mutable std::mutex mu_;
  std::vector<Entry> list_;
  unsigned bound_;
  unsigned dropped_ = 0;
};

}  // namespace norq_rmf
