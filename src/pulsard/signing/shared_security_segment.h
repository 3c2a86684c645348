// The System V shared memory segment that holds the published security record
// (security_record.h).
//
// The segment's key comes from ftok(path, 'p') over the daemon's client socket
// path. It is created exclusively with mode 0600, so only processes of the
// daemon's user can read the key material in it; a segment left under the same
// key (a daemon that did not stop cleanly) is removed and created afresh. The
// daemon writes the record and never reads it back: each publish writes the
// contents first and the new sequence number last, so a reader that sees the
// number change knows a new record was written. Main thread only; nothing
// blocks.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "pulsard/signing/security_record.h"

class SharedSecuritySegment {
 public:
  inline static constexpr int kProjectId = 'p';

  enum class Step { kNone, kKey, kCreate, kAttach };
  struct Failure {
    Step step = Step::kNone;
    int error = 0;      // errno of the failed call
    key_t key = -1;     // the key, once made
    int id = -1;        // the segment id, once created
  };

  SharedSecuritySegment() = default;
  // Detaches and removes the segment when it is still there.
  ~SharedSecuritySegment();
  SharedSecuritySegment(const SharedSecuritySegment&) = delete;
  SharedSecuritySegment& operator=(const SharedSecuritySegment&) = delete;

  // Makes the key from path, creates the segment (3152 bytes, mode 0600) and
  // attaches it, zero-filled with sequence number 0. False with what failed
  // in failure; nothing is left behind then. Call once.
  bool create(const std::string& path, Failure& failure);

  bool attached() const { return base_ != nullptr; }
  key_t key() const { return key_; }
  int id() const { return id_; }
  std::uint32_t sequence_number() const { return sequence_; }

  // Writes record and then the next sequence number; nothing when not attached.
  void publish(const SecurityRecord& record);

  // Detaches and removes the segment. False when a call failed: failed_call
  // names it ("shmdt", "shmctl") and error holds its errno; the other step is
  // still tried.
  bool destroy(const char*& failed_call, int& error);

 private:
  key_t key_ = -1;
  int id_ = -1;
  std::uint8_t* base_ = nullptr;
  std::uint32_t sequence_ = 0;
};
