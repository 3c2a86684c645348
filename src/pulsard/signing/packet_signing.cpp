/*
 * Decides whether packets go out signed and with which key, whether arriving ones are let through,
 * and keeps the keys current. secStatus applies the setting at start and on refresh: when a
 * refresh changes something, current_ moves to previous_, and secQueryStatus builds a new current_
 * and cache_ from the key file if signing is on. sign uses one of the two statuses, while
 * secMesgAuthent looks for the version a packet names in current_, previous_ and then cache_.
 * After a change the on/off flags and the shared segment are brought in line, and secEnd releases
 * everything.
 */
#include "pulsard/signing/packet_signing.h"

#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/kz_mss/mss_codes.h"
#include "platform/kz_mss/signature.h"
#include "platform/kz_mss/typed_key.h"
#include "pulsard/protocol/packet.h"
#include "pulsard/signing/key_file_keys.h"
#include "pulsard/signing/packet_signature.h"
#include "pulsard/signing/security_record.h"
#include "pulsard/signing/signed_packet_format.h"

// Wall-clock time in whole seconds, the unit of the build time in a packet's reserved word, with
// which it is compared.
std::int64_t SigningHooks::now_seconds() {
  timeval tv{};
  ::gettimeofday(&tv, nullptr);
  return tv.tv_sec;
}

namespace {

// Accepting this many packets with older keys is reported.
constexpr int kOldKeyReportCount = 300;

// Used as the file name in messages and error-log entries when no key file name is known.
constexpr const char* kNoKeyFile = "NO_FILE_NAME";

// The attribute lets the compiler check the arguments against the format, which is why callers
// cast to long for %ld. Text beyond 1023 characters is cut off.
__attribute__((format(printf, 1, 2))) std::string fmt(const char* f, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, f);
  std::vsnprintf(buf, sizeof buf, f, ap);
  va_end(ap);
  return buf;
}

// The longest signature among the key types the library lists, kept by the constructor as
// overhead_. The result is held to 0..kMaxBodySignature: lengths of 64, 256 and 2048 would give
// 1024, and an empty list gives 0.
std::size_t longest_signature() {
  std::size_t count = 0;
  const mss::KeyTypeInfo* types = mss::key_types(&count);
  int longest = 0;
  for (std::size_t i = 0; i < count; ++i) longest = std::max(longest, types[i].signature_length);
  return static_cast<std::size_t>(std::clamp(longest, 0, static_cast<int>(kMaxBodySignature)));
}

// The record's form of one key: marshalled when it fits, else none. 0; -1 when
// the marshalled key is longer than the record's field; else the library's code.
int record_key(const sec_key_s& key, RecordKey& out) {
  // Reset first, so that a failure further down leaves an empty key in out and not an earlier one.
  out = RecordKey{};
  if (key_is_empty(key)) return 0;
  sec_key_s k = key;
  sec_buffer_s b{0, nullptr};
  const int code = sec_marshal_typed_key(&k, &b);
  if (code != 0) return code;
  const bool fits = b.length > 0 && static_cast<std::size_t>(b.length) <= kRecordKeyField;
  if (fits) {
    out.length = static_cast<std::uint32_t>(b.length);
    std::memcpy(out.value, b.value, out.length);
  }
  // The marshalled form holds key material, so it is wiped before the memory goes back to the
  // heap. A plain memset just before free could be optimised away; explicit_bzero is not.
  if (b.value != nullptr && b.length > 0) explicit_bzero(b.value, static_cast<std::size_t>(b.length));
  std::free(b.value);
  return fits ? 0 : -1;
}

}  // namespace

// Without hooks from the caller, hooks_ points to this object's own default_hooks_, so the methods
// can use it without a null test.
PacketSigning::PacketSigning(SigningHooks* hooks, Options options)
    : hooks_(hooks != nullptr ? hooks : &default_hooks_), options_(std::move(options)), overhead_(longest_signature()) {}

PacketSigning::~PacketSigning() { secEnd(); }

// Reads the flags that sync_flags has copied, not the statuses themselves. The choice between them
// follows the same test as in sign, so that both speak of the same status.
bool PacketSigning::is_encrypting() const {
  return hooks_->is_in_quiescent_state() ? previous_on_.load() : current_on_.load();
}

// Has to run after a change to either status, because is_encrypting looks at these copies only.
void PacketSigning::sync_flags() {
  current_on_.store(current_.securityOn == Hb_True);
  previous_on_.store(previous_.securityOn == Hb_True);
}

// ---------------------------------------------------------------- sending

std::size_t PacketSigning::sign(std::uint8_t* bytes, std::size_t n, std::size_t capacity) {
  // While the hooks report the quiescent state, packets still go out under the status that the
  // last change replaced.
  Hb_Security_Status& st = hooks_->is_in_quiescent_state() ? previous_ : current_;
  SigningInfo info;
  if (!read_signing_info(bytes, n, info)) return 0;
  if (st.securityOn != Hb_True || key_is_empty(st.key)) {
    // An unsigned packet; a stored one that was signed before loses its signature.
    if (info.is_signed() && !felk() && info.body_signature_length() > 0) return make_unsigned(bytes, n, false);
    // Nothing has to be moved here: under FELK, or without a usable signature length, no body
    // signature is taken out and the packet keeps its length.
    std::memset(bytes, 0, 8);
    return PACKET_HEADER_SIZE + static_cast<std::size_t>(info.len);
  }
  // On failure sign_packet leaves the bytes as they were. Each failure is reported here and
  // returned as 0, which cannot be mistaken for a packet, since a packet's length includes its
  // header.
  const SignResult r = sign_packet(st.key, felk(), bytes, n, capacity);
  switch (r.outcome) {
    case SignOutcome::kSigned:
      return r.length;
    case SignOutcome::kLibraryFailure:
      hooks_->info(788, fmt("sec_%s_message() failed with error number %ld.\nAction: %s\n", "sign",
                            static_cast<long>(r.code), "SIGN"));
      return 0;
    case SignOutcome::kNoRoom:
      hooks_->info(0, fmt("Packet of %zu bytes has no room for its signature within %zu bytes: not sent.\n", n,
                          capacity));
      return 0;
    case SignOutcome::kBadSignature:
    case SignOutcome::kMalformed:
      hooks_->info(0, "Packet could not be signed: not sent.\n");
      return 0;
  }
  return 0;
}

// -------------------------------------------------------------- receiving

bool PacketSigning::authenticate(std::uint8_t* bytes, std::size_t& n, long& seconds_late) {
  seconds_late = 0;
  // With length 0, a null packet is refused as malformed by the ordinary path.
  if (bytes == nullptr) n = 0;
  return secMesgAuthent(bytes, n, seconds_late);
}

// Keeps the last reason, the total and the count for the reason in step, then reports. The caller
// still has to return false itself.
void PacketSigning::refuse(AuthRefusal reason, long code) {
  last_refusal_ = reason;
  ++counters_.refused;
  ++counters_.refused_by_reason[reason];
  hooks_->info(789, fmt("Message authentication failure %d, code %ld\n", static_cast<int>(reason), code));
}

// Counts a packet that names an older key, stopping at INT_MAX so that the count cannot overflow.
// Judged after the count, the 301st such packet is the first to be reported; judged before it, the
// 302nd is. Later ones are reported as well, until secStatus sets the count back to 0.
void PacketSigning::count_old_key(bool judged_before_the_count) {
  const bool above_before = counters_.old_key_count > kOldKeyReportCount;
  if (counters_.old_key_count < INT_MAX) ++counters_.old_key_count;
  if (judged_before_the_count ? above_before : counters_.old_key_count > kOldKeyReportCount)
    hooks_->info(775, fmt("Daemon has received message encrypted with old keys %ld times.\n",
                          static_cast<long>(kOldKeyReportCount)));
}

bool PacketSigning::check_with(sec_key_s& key, std::uint8_t* bytes, std::size_t& n) {
  SigningInfo info;
  // info is needed for its length_word in the bad-length refusal. The read's result needs no test,
  // because verify_packet answers kMalformed for the same bytes.
  read_signing_info(bytes, n, info);
  const VerifyResult r = verify_packet(key, felk(), bytes, n);
  switch (r.outcome) {
    case VerifyOutcome::kValid:
      n = r.length;
      return true;
    case VerifyOutcome::kBadLength:
      refuse(kRefuseBadLength, info.length_word);
      return false;
    case VerifyOutcome::kMismatch:
      refuse(felk() ? kRefuseShortMismatch : kRefuseMismatch, -1);
      return false;
    case VerifyOutcome::kLibraryFailure:
      hooks_->info(788, fmt("sec_%s_message() failed with error number %ld.\nAction: %s\n",
                            felk() ? "sign" : "verify", static_cast<long>(r.code), "VERIFY"));
      // Counted here and not through refuse, because message 788 takes the place of 789.
      last_refusal_ = kRefuseCheckFailed;
      ++counters_.refused;
      ++counters_.refused_by_reason[kRefuseCheckFailed];
      return false;
    case VerifyOutcome::kMalformed:
      break;
  }
  refuse(kRefuseMalformed, -1);
  return false;
}

// Judges a packet by its form, then by whether it is signed, whether signing is on here, its age,
// its key version and last its signature. The bytes and n change only on acceptance, so a refused
// packet stays as it arrived. seconds_late stays 0 unless the age test is reached.
bool PacketSigning::secMesgAuthent(std::uint8_t* bytes, std::size_t& n, long& seconds_late) {
  seconds_late = 0;
  SigningInfo info;
  if (!read_signing_info(bytes, n, info)) {
    refuse(kRefuseMalformed, -1);
    return false;
  }
  const bool on = current_.securityOn == Hb_True;

  if (!info.is_signed()) {
    // With signing on, an unsigned packet passes only while a refresh that turned
    // signing on is still spreading: a refresh or a grace period alone would let
    // anyone on the network speak for a member unsigned.
    if (!on || (key_change_in_progress_ && unsigned_in_key_change_)) {
      ++counters_.accepted_unsigned;
      n = PACKET_HEADER_SIZE + static_cast<std::size_t>(info.len);
      return true;
    }
    refuse(key_change_in_progress_ ? kRefuseUnsignedKeyChange : kRefuseUnsigned, -1);
    return false;
  }

  if (!on) {
    // Signing is off here: the signature is removed unchecked.
    const std::size_t m = make_unsigned(bytes, n, felk());
    // The packet was readable above, so 0 can only mean an unusable signature length outside FELK.
    if (m == 0) {
      refuse(kRefuseBadLengthOff, info.length_word);
      return false;
    }
    n = m;
    ++counters_.accepted_signed;
    return true;
  }

  // Both sides are 64-bit here, so no build time a packet can carry overflows.
  const std::int64_t diff = std::llabs(hooks_->now_seconds() - static_cast<std::int64_t>(info.reserved));
  // diff is absolute: a build time 100 seconds ahead counts the same as one 100 seconds behind, so
  // a sender's fast clock can also lead to a refusal. The limit to LONG_MAX matters where long is
  // narrower than 64 bits.
  seconds_late = static_cast<long>(std::min<std::int64_t>(diff, LONG_MAX));
  if (diff > kReplayWindowSeconds) {
    refuse(kRefuseTooOld, seconds_late);
    return false;
  }

  sec_key_s* key = nullptr;
  // The version only selects a key; the signature check decides. Emptiness is tested too, so that
  // a version number cannot match a place that holds no key.
  if (info.key_version == current_.key.version && !key_is_empty(current_.key)) {
    key = &current_.key;
  } else if (previous_.securityOn == Hb_True && info.key_version == previous_.key.version &&
             !key_is_empty(previous_.key)) {
    count_old_key(false);
    key = &previous_.key;
  } else {
    // The loop is bounded by the array as well as by the count. Entries run from oldest to newest,
    // and the first match is taken.
    for (unsigned long i = 0; i < cache_.keyCacheCount && i < kKeyCacheEntries; ++i) {
      sec_key_s& k = cache_.keyCache[i];
      if (k.version == info.key_version && !key_is_empty(k)) {
        count_old_key(true);
        key = &k;
        break;
      }
    }
  }
  if (key == nullptr) {
    refuse(kRefuseUnknownVersion, info.key_version);
    return false;
  }
  if (!check_with(*key, bytes, n)) return false;
  ++counters_.accepted_signed;
  return true;
}

// Gives the verdict of secMesgAuthent without counting, reporting or changing the caller's packet.
// It works on a copy because make_unsigned and verify_packet rewrite what they accept. The tests
// and the order of the key search mirror secMesgAuthent, so a change to one belongs in the other
// too.
bool PacketSigning::passes(const std::uint8_t* bytes, std::size_t n) {
  if (bytes == nullptr) return false;
  std::vector<std::uint8_t> copy(bytes, bytes + n);
  std::lock_guard<std::recursive_mutex> keys_held(keys_mutex_);
  SigningInfo info;
  // secEnd has released the keys once ended_ is set, so nothing passes after that.
  if (ended_ || !read_signing_info(copy.data(), n, info)) return false;
  const bool on = current_.securityOn == Hb_True;
  if (!info.is_signed()) return !on || (key_change_in_progress_ && unsigned_in_key_change_);
  if (!on) return make_unsigned(copy.data(), n, felk()) != 0;
  if (std::llabs(hooks_->now_seconds() - static_cast<std::int64_t>(info.reserved)) > kReplayWindowSeconds) return false;
  const sec_key_s* key = nullptr;
  if (info.key_version == current_.key.version && !key_is_empty(current_.key)) {
    key = &current_.key;
  } else if (previous_.securityOn == Hb_True && info.key_version == previous_.key.version &&
             !key_is_empty(previous_.key)) {
    key = &previous_.key;
  } else {
    for (unsigned long i = 0; i < cache_.keyCacheCount && i < kKeyCacheEntries; ++i)
      if (cache_.keyCache[i].version == info.key_version && !key_is_empty(cache_.keyCache[i])) {
        key = &cache_.keyCache[i];
        break;
      }
  }
  if (key == nullptr) return false;
  // verify_packet wants a key it may modify, so it is given a copy of the struct.
  sec_key_s k = *key;
  return verify_packet(k, felk(), copy.data(), n).outcome == VerifyOutcome::kValid;
}

// --------------------------------------------------------------- settings

std::string PacketSigning::key_file_path(bool& configured) const {
  // The option takes precedence over the environment. Some text is returned in either case, so
  // only configured tells the caller whether a name was found.
  configured = true;
  if (!options_.key_file.empty()) return options_.key_file;
  const char* env = std::getenv("HB_KZKF_PATH");
  if (env == nullptr) {
    configured = false;
    return kNoKeyFile;
  }
  return env;
}

// Returns the newest key's version, -2 when signing is to be off and the file is not looked at, or
// -1 after a reported failure. secStatus depends on the difference, since turning signing off must
// not look like a failed read. The path stored in key_file_ is the one secQueryStatus reads, so
// this call has to come first.
int PacketSigning::secGetLatestKey(bool security_on) {
  if (!security_on) return -2;
  bool configured = true;
  key_file_ = key_file_path(configured);
  if (!configured) {
    hooks_->info(784, fmt("Daemon is unable to read the key file - %s.\nFile may be missing, locked, corrupt, or "
                          "permissions may be lacking.\nReturn code %ld.\n",
                          key_file_.c_str(), -1L));
    hooks_->error_log("TS_SECKEY_ER", {key_file_});
    // exit_daemon is a hook, so the failure is still returned in case it comes back.
    hooks_->exit_daemon(-1);
    return -1;
  }
  int code = 0;
  const int version = read_newest_key_version(key_file_, code);
  if (version >= 0 || code == 0) return version;
  if (code == mss::kNoMemory) {
    hooks_->info(786, fmt("Daemon failed to allocate memory for latest key from key file %s.\n", key_file_.c_str()));
  } else if (key_file_unreadable_code(code)) {
    hooks_->info(784, fmt("Daemon is unable to read the key file - %s.\nFile may be missing, locked, corrupt, or "
                          "permissions may be lacking.\nReturn code %ld.\n",
                          key_file_.c_str(), static_cast<long>(code)));
  } else {
    hooks_->info(787, fmt("MSS routine %s experienced error number %ld.\n", "sec_read_typed_key",
                          static_cast<long>(code)));
  }
  return -1;
}

// Builds the new status and cache in locals and replaces current_ and cache_ only when every step
// has succeeded; a failure in here leaves both as they were. The mutex has to be recursive,
// because secStatus already holds it when it calls this.
bool PacketSigning::secQueryStatus(int version) {
  std::lock_guard<std::recursive_mutex> keys_held(keys_mutex_);
  if (version == -1) return false;
  KeyFileKeys keys;
  if (!keys.read(key_file_)) {
    if (keys.failure() == KeyFileKeys::Failure::kNoMemory) {
      hooks_->info(785, fmt("Daemon tried to read keys from key file %s %ld times but could not allocate memory.\n",
                            key_file_.c_str(), static_cast<long>(keys.attempts())));
    } else {
      hooks_->info(784, fmt("Daemon is unable to read the key file - %s.\nFile may be missing, locked, corrupt, or "
                            "permissions may be lacking.\nReturn code %ld.\n",
                            key_file_.c_str(), static_cast<long>(keys.code())));
    }
    return false;
  }
  const std::size_t count = keys.count();
  // The key of the version asked for; the file may have changed since its version
  // was read, and a status without its key must not be taken for success.
  sec_key_s* chosen = nullptr;
  for (std::size_t i = 0; i < count && chosen == nullptr; ++i)
    if (keys.key(i).version == version && !key_is_empty(keys.key(i))) chosen = &keys.key(i);
  if (chosen == nullptr) {
    hooks_->info(784, fmt("Daemon is unable to read the key file - %s.\nFile may be missing, locked, corrupt, or "
                          "permissions may be lacking.\nReturn code %ld.\n",
                          key_file_.c_str(), static_cast<long>(mss::kVersion)));
    return false;
  }
  kz_int32_t siglen = 0;
  // No message is passed, as only the signature length is wanted. Checking it now rejects a key
  // whose signatures sign_packet would later refuse as out of range.
  const int rc = sec_sign_message2(chosen, nullptr, 0, &siglen);
  if (rc != 0 || siglen < kMinBodySignature || siglen > kMaxBodySignature) {
    hooks_->info(787, fmt("MSS routine %s experienced error number %ld.\n", "sec_sign_message2",
                          static_cast<long>(rc)));
    return false;
  }
  Hb_Security_Status fresh;
  // The status needs a copy of its own, because keys releases the originals when this method
  // returns.
  if (!copyKey(*chosen, fresh.key)) {
    hooks_->info(787, fmt("MSS routine %s experienced error number %ld.\n", "sec_marshal_typed_key", 0L));
    return false;
  }
  fresh.securityOn = Hb_True;
  fresh.keyCount = static_cast<int>(std::min<std::size_t>(count, INT_MAX));
  fresh.FELK_compatible = felk() ? Hb_True : Hb_False;

  // The ten newest keys, oldest of them first. With more than ten keys in the
  // file the oldest ones are left out, not the newest: a node that lags a few
  // key changes behind signs with a recent key, never with the oldest.
  Hb_Key_Cache cache;
  const std::size_t cached = std::min(count, kKeyCacheEntries);
  // The file's keys run newest first, so the index is reversed. With 12 keys, slot 0 gets key 9
  // and slot 9 gets key 0, while keys 10 and 11 are left out; with 3 keys, slots 0 to 2 get keys
  // 2, 1 and 0.
  for (std::size_t i = 0; i < cached; ++i) {
    if (!copyKey(keys.key(cached - 1 - i), cache.keyCache[i])) {
      release_key_cache(cache);
      release_security_status(fresh);
      hooks_->info(787, fmt("MSS routine %s experienced error number %ld.\n", "sec_marshal_typed_key", 0L));
      return false;
    }
  }
  cache.keyCacheCount = cached;

  // The old keys are released before they are overwritten. fresh and cache are not released on
  // this path, as their keys now belong to current_ and cache_.
  release_security_status(current_);
  current_ = fresh;
  release_key_cache(cache_);
  cache_ = cache;
  signature_length_ = siglen;
  return true;
}

bool PacketSigning::secStatus(bool is_refresh, bool security_on) {
  std::lock_guard<std::recursive_mutex> keys_held(keys_mutex_);
  // Kept after success too: a retry must apply this same setting again, where
  // cleared arguments would turn signing off.
  save_is_refresh_ = is_refresh;
  save_security_on_ = security_on;
  const int latest = secGetLatestKey(security_on);
  bool failure = false;
  const bool old_on = current_.securityOn == Hb_True;
  const int old_version = current_.key.version;
  // At start there is no earlier status to keep, so nothing moves to previous_; with signing off
  // the key file is not needed at all.
  if (!is_refresh) {
    event_ = kSecNoChange;
    failure = security_on ? !secQueryStatus(latest) : false;
  } else if (latest == -1) {
    failure = true;
  } else if (security_on && old_on && latest != old_version) {
    // Say version 5 is in force and the file's newest is 6: 5 moves to previous_, where packets
    // from nodes still using it find their key, and then 6 is loaded. The move has to come first,
    // because secQueryStatus releases what current_ holds; if the move fails, the load is skipped.
    event_ = kSecKeyChanged;
    failure = !moveSecStatus(current_, previous_) || !secQueryStatus(latest);
  } else if (!security_on && old_on) {
    event_ = kSecTurnedOff;
    failure = !moveSecStatus(current_, previous_);
  } else if (security_on && !old_on) {
    event_ = kSecTurnedOn;
    failure = !moveSecStatus(current_, previous_) || !secQueryStatus(latest);
  } else {
    // Signing was off and stays off, or is on with the newest version already in force. The keys
    // and the cache are left as they are.
    event_ = kSecNoChange;
  }
  sync_flags();
  if (failure) {
    hooks_->error_log("TS_SECKEY_ER", {key_file_.empty() ? std::string(kNoKeyFile) : key_file_});
    hooks_->exit_daemon(-1);
    return false;
  }
  // Each status applied successfully starts a new count, even when a refresh changed nothing.
  counters_.old_key_count = 0;

  if (is_refresh) {
    if (event_ != kSecNoChange) {
      // Unsigned packets come from nodes that have not turned signing on yet; a new
      // key alone gives them no reason to stop signing.
      if (!key_change_in_progress_) unsigned_in_key_change_ = false;
      // The permission survives a further change: when signing is turned on and the key then
      // changes before end_key_change, the flag stays set, because it is cleared above only if no
      // change was in progress.
      if (event_ == kSecTurnedOn) unsigned_in_key_change_ = true;
      key_change_in_progress_ = true;
    }
    switch (event_) {
      case kSecTurnedOff:
        hooks_->info(779, "Security status changed. Security is now OFF.\n");
        break;
      case kSecNoChange:
        hooks_->info(780, "Security status remains unchanged.\n");
        break;
      case kSecTurnedOn:
        hooks_->info(778, fmt("Security status changed. Security is now ON. (key version %ld).\n",
                              static_cast<long>(current_.key.version)));
        break;
      case kSecKeyChanged:
        hooks_->info(777, fmt("Authentication key changed. Used to be: %ld. Now: %ld.\n",
                              static_cast<long>(previous_.key.version), static_cast<long>(current_.key.version)));
        break;
    }
    // Published only now, when previous_, current_ and cache_ have all reached their new state.
    secUpdateSharedMem();
  } else {
    if (current_.securityOn == Hb_True)
      hooks_->info(781, fmt("Daemon will perform mutual authentication using key version %ld.\n",
                            static_cast<long>(current_.key.version)));
    else
      hooks_->info(782, "Daemon will not perform mutual authentication.\n");
    // Without a segment there is nothing to update yet; secInitSharedMem publishes the record
    // itself once it has created one.
    if (segment_.attached()) secUpdateSharedMem();
  }
  return true;
}

// Ends the period in which unsigned packets may pass although signing is on. From here on
// secMesgAuthent refuses them as kRefuseUnsigned.
void PacketSigning::end_key_change() {
  std::lock_guard<std::recursive_mutex> keys_held(keys_mutex_);
  key_change_in_progress_ = false;
  unsigned_in_key_change_ = false;
}

// Repeats the last secStatus call with its saved arguments. After a successful refresh the repeat
// finds the setting in force and ends as kSecNoChange, unless the key file has a different newest
// key by then.
bool PacketSigning::secStatusAgain() {
  const bool is_refresh = save_is_refresh_;
  const bool on = save_security_on_;
  return secStatus(is_refresh, on);
}

// With signing off there is no key to compare, which counts as up to date. A failed read gives -1,
// which does not equal a loaded version, so the answer is false and the failure has already been
// reported.
bool PacketSigning::secCheckLatestKey() {
  if (current_.securityOn != Hb_True) return true;
  return secGetLatestKey(true) == current_.key.version;
}

// With signing off the answer is -1, whatever version number the status may still carry.
int PacketSigning::secOPCTLStatus() const { return current_.securityOn == Hb_True ? current_.key.version : -1; }

SigningStatus PacketSigning::query_status() const {
  SigningStatus s;
  s.security_on = current_.securityOn == Hb_True;
  s.key_version = secOPCTLStatus();
  s.key_count = current_.keyCount;
  s.previous_on = previous_.securityOn == Hb_True;
  s.previous_version = s.previous_on ? previous_.key.version : -1;
  s.event = event_;
  s.key_change_in_progress = key_change_in_progress_;
  s.cached_keys = cache_.keyCacheCount;
  // signature_length_ keeps the value of the last key loaded, so it is reported as 0 while signing
  // is off.
  s.signature_length = s.security_on ? signature_length_ : 0;
  s.counters = counters_;
  return s;
}

// ------------------------------------------------------- published status

bool PacketSigning::secInitSharedMem(const std::string& socket_path) {
  hooks_->info(684, fmt("SERVER_SOCK_FNAME = %s.\n", socket_path.c_str()));
  // The segment is created, pinned and then filled, in that order, because secUpdateSharedMem
  // returns at once when no segment is attached. A failure is reported according to the step that
  // f names and leads to exit code 8.
  SharedSecuritySegment::Failure f;
  if (!segment_.create(socket_path, f)) {
    std::string ffdc;
    switch (f.step) {
      case SharedSecuritySegment::Step::kKey:
        ffdc = hooks_->error_log("TS_SHMEMKEY_ER", {socket_path});
        hooks_->error("secInitSharedMem", 19,
                      fmt("2523-018 Could not obtain HB_SHARED_MEM_KEY%ld. FFDC id [%s].\n", 1L, ffdc.c_str()));
        break;
      case SharedSecuritySegment::Step::kAttach:
        ffdc = hooks_->error_log("TS_SHMAT_ER", {std::to_string(f.id), std::to_string(kSecurityRecordSize)});
        hooks_->error("secInitSharedMem", 22,
                      fmt("2523-021 Could not attach shared memory segment %ld. FFDC id [%s].\n",
                          static_cast<long>(f.id), ffdc.c_str()));
        break;
      case SharedSecuritySegment::Step::kCreate:
      // kNone has no report of its own, so a failure that names no step is reported as a failed
      // creation.
      case SharedSecuritySegment::Step::kNone:
        ffdc = hooks_->error_log("TS_SHMGET_ER",
                                 {fmt("0x%x", static_cast<unsigned>(f.key)), std::to_string(kSecurityRecordSize)});
        hooks_->error("secInitSharedMem", 21,
                      fmt("2523-020 Could not create shared memory segment %ld. FFDC id [%s].\n",
                          static_cast<long>(f.key), ffdc.c_str()));
        break;
    }
    hooks_->exit_daemon(8);
    return false;
  }
  hooks_->info(685, fmt("HB_SHARED_MEM_KEY%s = 0x%x.\n", "3", static_cast<unsigned>(segment_.key())));
  hooks_->pin_shm_segment(segment_.id());
  secUpdateSharedMem();
  return true;
}

void PacketSigning::secUpdateSharedMem() {
  if (!segment_.attached()) return;
  SecurityRecord rec;
  // A key that cannot be stored is published as none, never as the key it replaced.
  auto key_field = [&](const sec_key_s& key, RecordKey& out, const char* routine) {
    const int code = record_key(key, out);
    // -1 is record_key's own result for a key that is too long; other nonzero values come from the
    // library. In both cases the field has already been emptied, and publishing goes on with the
    // remaining keys.
    if (code == -1)
      hooks_->info(0, "Marshalled key does not fit the shared security record: published as none.\n");
    else if (code != 0)
      hooks_->info(787, fmt("MSS routine %s experienced error number %ld.\n", routine, static_cast<long>(code)));
  };
  auto status = [&](const Hb_Security_Status& st, RecordStatus& out) {
    out.securityOn = st.securityOn;
    out.keyCount = st.keyCount;
    out.FELK_compatible = st.FELK_compatible;
    key_field(st.key, out.key, "sec_marshal_typed_key");
  };
  status(previous_, rec.previous);
  status(current_, rec.current);
  // Every slot is written, not just the first keyCacheCount; an empty one gives an empty field
  // without an error.
  for (std::size_t i = 0; i < kKeyCacheEntries; ++i)
    key_field(cache_.keyCache[i], rec.cache[i], "-sec_marshal_typed_key");
  rec.keyCacheCount = static_cast<std::uint32_t>(cache_.keyCacheCount);
  segment_.publish(rec);
  // rec holds the marshalled keys on the stack, so it is wiped as soon as they have been
  // published.
  explicit_bzero(&rec, sizeof rec);
}

void PacketSigning::secEnd() {
  std::lock_guard<std::recursive_mutex> keys_held(keys_mutex_);
  // The destructor calls this too, so after an explicit secEnd the second call must do nothing.
  if (ended_) return;
  ended_ = true;
  release_security_status(current_);
  release_security_status(previous_);
  release_key_cache(cache_);
  // Has to follow the releases, so that is_encrypting reflects the statuses as they are now.
  sync_flags();
  const char* call = nullptr;
  int error = 0;
  // A segment that cannot be removed is only reported: the keys are already released, and shutting
  // down goes on.
  if (!segment_.destroy(call, error))
    hooks_->info(739, fmt("File %s, Line %ld call to %s returned %ld with errno=%ld\n", __FILE__,
                          static_cast<long>(__LINE__), call, -1L, static_cast<long>(error)));
}
