// Daemon packet signing: every packet that leaves the node is signed with the
// key file's key in use, every packet that arrives is checked before anything
// in it is trusted, and the security status is published in shared memory.
//
// Status. The current status says whether packets are signed and checked and
// with which key; a refresh that changes the setting moves it to the previous
// status, so packets of nodes that have not switched yet still pass. While the
// refresh is quiescent this node keeps signing with the previous status. Keys
// of the key file (the ten newest) stay accepted through the key cache.
//
// Key changes. begin_key_change applies a refresh's setting; when it changes
// anything, a key change is in progress until end_key_change. Only then, and
// only when signing was turned on (not when one key replaced another), are
// unsigned packets taken while signing is on: nodes that have not switched yet
// send them. At any other time an unsigned packet is refused while signing is
// on.
//
// Replay. A signed packet whose build time (covered by the signature) is more
// than 120 s away from this node's clock is refused, so a captured packet
// cannot be played back later; a forged build time breaks the signature.
//
// Threads. Everything runs on the daemon's main thread, except sig_overhead,
// is_encrypting and passes, which any thread may call (the heartbeating thread
// asks is_encrypting, the module receive threads ask passes). The keys change
// only under keys_mutex_, which passes takes.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "pulsard/membership/packet_signer.h"
#include "pulsard/membership/protocol_engine.h"
#include "pulsard/signing/security_status.h"
#include "pulsard/signing/shared_security_segment.h"
#include "pulsard/signing/signing_hooks.h"

// What the last refresh changed (secEvent).
enum SecEvent : std::uint8_t {
  kSecNoChange = 0,
  kSecTurnedOff = 1,
  kSecTurnedOn = 2,
  kSecKeyChanged = 4,
};

// Why a received packet was refused (the reason number of message 789).
enum AuthRefusal : int {
  kRefuseMalformed = 0,         // not a packet (never the case after the transport decoded it)
  kRefuseUnsignedKeyChange = 1, // unsigned while one key replaces another
  kRefuseUnsigned = 2,          // unsigned while signing is on
  kRefuseTooOld = 3,            // build time outside the replay window
  kRefuseUnknownVersion = 4,    // signed with a key version this node does not hold
  kRefuseBadLengthOff = 5,      // signing off: signature length unusable
  kRefuseShortMismatch = 6,     // FELK: the short signature does not match
  kRefuseBadLength = 7,         // signature length unusable
  kRefuseMismatch = 8,          // the signature does not match the key
  kRefuseCheckFailed = 9,       // the library could not check
};
inline constexpr int kAuthRefusalCount = 10;

struct SigningCounters {
  unsigned long accepted_signed = 0;
  unsigned long accepted_unsigned = 0;
  unsigned long refused = 0;
  std::array<unsigned long, kAuthRefusalCount> refused_by_reason{};
  int old_key_count = 0;  // packets taken with an older key since the last setting (oldKeyCount)
};

// The state the status report and the refresh look at.
struct SigningStatus {
  bool security_on = false;
  int key_version = -1;  // in use; -1 when off
  int key_count = 0;     // keys in the file when it was read
  bool previous_on = false;
  int previous_version = -1;
  SecEvent event = kSecNoChange;
  bool key_change_in_progress = false;
  unsigned long cached_keys = 0;
  int signature_length = 0;  // of the key in use
  SigningCounters counters;
};

class PacketSigning final : public PacketSigner {
 public:
  struct Options {
    tsRealm realm = CLUSTER;
    // The typed key file; empty: the environment variable "HB_KZKF_PATH", read at
    // every use.
    std::string key_file;
  };

  // hooks may be null (the defaults of SigningHooks); it must outlive the object.
  explicit PacketSigning(SigningHooks* hooks, Options options);
  // Releases every key and removes the shared segment (as secEnd).
  ~PacketSigning() override;
  PacketSigning(const PacketSigning&) = delete;
  PacketSigning& operator=(const PacketSigning&) = delete;

  // ---- The transport's seam (secSigOverhead, secIsEncrypting, secMesgEncryption) ----
  // Room a signature may take: the longest signature of any key type the library
  // knows, so buffers and the heartbeat store sized at start-up still fit after a
  // refresh brings a key of another type. Any thread.
  std::size_t sig_overhead() const override { return overhead_; }
  // Whether outgoing packets are signed now (the previous status while the refresh
  // is quiescent). Any thread.
  bool is_encrypting() const override;
  // Signs the n encoded bytes in place within capacity; the new length, n for an
  // unsigned packet when signing is off, 0 when the packet cannot be signed (it must
  // not be sent).
  std::size_t sign(std::uint8_t* bytes, std::size_t n, std::size_t capacity) override;
  // Checks a received packet without changing it. A packet accepted here may still
  // carry its signature at the start of its body; a transport that processes the
  // packet must use secMesgAuthent instead.
  bool authenticate(std::uint8_t* bytes, std::size_t& n, long& seconds_late) override;
  // Checks a received packet; when it is accepted the bytes are rewritten into the
  // packet's unsigned form (signature removed from the body, len and n reduced,
  // Treceive {0, 0}). seconds_late receives the packet's age when it was measured.
  // A refused packet is left as it came, counted and reported (message 789).
  bool secMesgAuthent(std::uint8_t* bytes, std::size_t& n, long& seconds_late);
  bool refused_for_other_key() const override { return last_refusal_ == kRefuseUnknownVersion; }
  // Whether secMesgAuthent would accept the packet now, decided on a copy: nothing is
  // counted or reported (a refused packet goes on to secMesgAuthent, which does
  // that). Any thread.
  bool passes(const std::uint8_t* bytes, std::size_t n);

  // ---- The machines list's setting ----
  // Start-up: the realm the machines list names, before the first secStatus.
  void set_realm(tsRealm realm) { options_.realm = realm; }
  // Applies the machines list's setting: at start-up (is_refresh false) it reads the
  // key file when on; at a refresh it is begin_key_change. False when the keys cannot
  // be read: an error-log entry is written and the daemon exits (-1).
  bool secStatus(bool is_refresh, bool security_on);
  // Refresh: applies the new setting, publishes the status, and opens the key change
  // when anything changed. False as for secStatus.
  bool begin_key_change(bool security_on) { return secStatus(true, security_on); }
  // Refresh: every node has had its chance to switch (the refresh's grace period
  // ended); unsigned packets are refused again while signing is on.
  void end_key_change();
  bool key_change_in_progress() const { return key_change_in_progress_; }
  // True when signing is off or the key file's newest key is the one in use.
  bool secCheckLatestKey();
  // The key file's newest key version; -2 when security_on is false, -1 when the file
  // cannot be read (with "HB_KZKF_PATH" unset the daemon exits).
  int secGetLatestKey(bool security_on);
  // Reads every key of the key file into the cache and makes the key of version the
  // current one; false (messages written, nothing changed) when that fails.
  bool secQueryStatus(int version);
  // Applies again the setting last given (the retry of the state checks).
  bool secStatusAgain();

  // ---- Reports ----
  // The key version in use for the controller's status report; -1 when off.
  int secOPCTLStatus() const;
  SigningStatus query_status() const;
  const SigningCounters& counters() const { return counters_; }

  // ---- The published status ----
  // Creates, attaches and pins the shared record under ftok(socket_path, 'p') and
  // publishes the status. False when that fails: an error-log entry is written and
  // the daemon exits (8).
  bool secInitSharedMem(const std::string& socket_path);
  // Publishes the current and previous status and the key cache (nothing before
  // secInitSharedMem).
  void secUpdateSharedMem();
  // At exit: releases every key and removes the shared record. Once only.
  void secEnd();

 private:
  bool felk() const { return options_.realm == FELK; }
  std::string key_file_path(bool& configured) const;
  void refuse(AuthRefusal reason, long code);
  bool check_with(sec_key_s& key, std::uint8_t* bytes, std::size_t& n);
  // One more packet under an old key; message 775 once the count is above 300, judged
  // after the count for the previous key and before it for a cached one.
  void count_old_key(bool judged_before_the_count);
  void sync_flags();

  SigningHooks default_hooks_;
  SigningHooks* hooks_;
  Options options_;
  std::size_t overhead_ = 0;

  Hb_Security_Status current_;
  Hb_Security_Status previous_;
  Hb_Key_Cache cache_;
  int signature_length_ = 0;  // signatureLen
  std::string key_file_;      // keyFile, as last used
  SecEvent event_ = kSecNoChange;
  bool key_change_in_progress_ = false;
  bool unsigned_in_key_change_ = false;  // the key change turned signing on
  bool save_security_on_ = false;
  bool save_is_refresh_ = false;
  std::atomic<bool> current_on_{false};
  std::atomic<bool> previous_on_{false};
  SigningCounters counters_;
  int last_refusal_ = -1;
  SharedSecuritySegment segment_;
  bool ended_ = false;
  // Held where the statuses and the cache change (on the main thread) and by passes.
  std::recursive_mutex keys_mutex_;
};
