/*
 * Makes 8-byte DES session keys, seals them under a target host's public key and opens sealed
 * blocks with the local private key, and also supplies random numbers and filler bytes. The work
 * sits in static functions that return a code; thin public wrappers of the same name trace a
 * failure and pass the code on. Key bytes and filler come from the kernel and need no lock, while
 * the two number functions share the C library's generator under one mutex. A key's parity is set
 * when it is made and tested again when it is recovered, which ties the two ends together.
 */
#include "authsvcd/hba/session_key.h"

#include <sys/random.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "authsvcd/hba/credential_crypto.h"
#include "authsvcd/log/trace.h"
#include "crypto/pk/rsa_padding.h"
#include "platform/kz_cu/cu_time.h"
#include "proto/cas/cas_messages.h"
#include "proto/cas/records_format.h"
#include "proto/cas/tlv_codec.h"

using namespace cas;

namespace {

constexpr int kKeyBytes = 8;

// The 4 weak and 12 semi-weak DES keys, in their odd-parity form.
const unsigned char kWeakKeys[16][8] = {
    {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01}, {0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE},
    {0x1F, 0x1F, 0x1F, 0x1F, 0x0E, 0x0E, 0x0E, 0x0E}, {0xE0, 0xE0, 0xE0, 0xE0, 0xF1, 0xF1, 0xF1, 0xF1},
    {0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE}, {0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01},
    {0x1F, 0xE0, 0x1F, 0xE0, 0x0E, 0xF1, 0x0E, 0xF1}, {0xE0, 0x1F, 0xE0, 0x1F, 0xF1, 0x0E, 0xF1, 0x0E},
    {0x01, 0xE0, 0x01, 0xE0, 0x01, 0xF1, 0x01, 0xF1}, {0xE0, 0x01, 0xE0, 0x01, 0xF1, 0x01, 0xF1, 0x01},
    {0x1F, 0xFE, 0x1F, 0xFE, 0x0E, 0xFE, 0x0E, 0xFE}, {0xFE, 0x1F, 0xFE, 0x1F, 0xFE, 0x0E, 0xFE, 0x0E},
    {0x01, 0x1F, 0x01, 0x1F, 0x01, 0x0E, 0x01, 0x0E}, {0x1F, 0x01, 0x1F, 0x01, 0x0E, 0x01, 0x0E, 0x01},
    {0xE0, 0xFE, 0xE0, 0xFE, 0xF1, 0xFE, 0xF1, 0xFE}, {0xFE, 0xE0, 0xFE, 0xE0, 0xFE, 0xF1, 0xFE, 0xF1},
};

// Fills the whole buffer or returns false. getrandom may deliver fewer bytes than asked, so the
// loop goes on from where it stopped, and a call interrupted by a signal is repeated. On false the
// buffer may be partly filled and must not be used; callers then report errno.
bool kernel_bytes(unsigned char *out, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = getrandom(out + got, n - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

int param(const char *func, int pos) { return fail(23, kMsgDaemonParam, func, pos, 0u); }

}  // namespace

// Replaces the lowest bit of each byte so that its count of ones is odd. 0x03 becomes 0x02 (one
// bit left, already odd), and 0xFF becomes 0xFE (seven bits left). DES ignores that lowest bit, so
// the key loses no strength.
void cas__des_fix_key_parity(unsigned char key[8]) {
  for (int i = 0; i < 8; i++) {
    unsigned char b = key[i] & 0xFE;
    key[i] = static_cast<unsigned char>(b | ((__builtin_popcount(b) & 1) ^ 1));
  }
}

// One byte with an even count of ones is enough to refuse the key.
int cas__des_check_key_parity(const unsigned char key[8]) {
  for (int i = 0; i < 8; i++)
    if ((__builtin_popcount(key[i]) & 1) == 0) return 0;
  return 1;
}

// Compares against the odd-parity forms, so the parity must be fixed first: eight bytes of 0xFF
// match no entry until cas__des_fix_key_parity has made them 0xFE.
int cas__des_is_weak_key(const unsigned char key[8]) {
  for (const auto &w : kWeakKeys)
    if (std::memcmp(w, key, 8) == 0) return 1;
  return 0;
}

hba_skey *hba__skey_new() { return static_cast<hba_skey *>(std::calloc(1, sizeof(hba_skey))); }

// Only for records from the heap, such as those of hba__skey_new, because the record itself is
// freed. The bytes go first, as wiping the record loses their pointer and length.
void hba__skey_delete(hba_skey *key) {
  if (key == nullptr) return;
  cas__safe_free(key->hsk_key, key->hsk_length > 0 ? static_cast<std::size_t>(key->hsk_length) : 0);
  explicit_bzero(key, sizeof *key);
  std::free(key);
}

// The record should hold no key yet, since its old pointer is overwritten without being freed. Its
// fields are set after the last step that can fail, so a failure leaves it unchanged.
static int skey_create_new(hba_skey *key) {
  if (key == nullptr) return param("hba__skey_create_new()", 1);
  const std::uint64_t t0 = cu_get_ctr_1();
  auto *bytes = static_cast<unsigned char *>(std::malloc(kKeyBytes));
  if (bytes == nullptr) return fail(6, kMsgNoMemory, __FILE__, __LINE__);
  // From the kernel's generator rather than the daemon's seeded one
  // (cas__random_generator): no lock shared by every worker, and no state a
  // forked or restored process could repeat. A weak key comes once in 2^52
  // draws: a bound that is never reached by chance.
  for (int tries = 0;; tries++) {
    // Rounds 0 to 63 may draw; the next one gives up, so the loop ends even if the source kept
    // yielding weak keys.
    if (tries == 64 || !kernel_bytes(bytes, kKeyBytes)) {
      cas__safe_free(bytes, kKeyBytes);
      return fail(24, kMsgDaemonInternal, "getrandom", errno, "hba__skey_create_new");
    }
    // Parity comes before the weak-key test, which knows the keys in that form alone.
    cas__des_fix_key_parity(bytes);
    if (!cas__des_is_weak_key(bytes)) break;
  }
  key->hsk_type = SEC_C_KEYTYPE_DES_MD5;
  key->hsk_key = bytes;
  key->hsk_length = kKeyBytes;
  if (trace_level(kTracePerf) == 3) tracef(kTracePerf, "session key made in %s", elapsed_since(t0).c_str());
  return 0;
}

static int skey_encrypt(const hba_keyref &target_key, const hba_skey *key, std::uint32_t *key_type,
                        sec_buffer_desc *encrypted) {
  static const char *kFunc = "hba__skey_encrypt()";
  if (target_key == nullptr) return param(kFunc, 1);
  if (key == nullptr || key->hsk_key == nullptr || key->hsk_length <= 0) return param(kFunc, 2);
  if (key_type == nullptr) return param(kFunc, 3);
  if (encrypted == nullptr) return param(kFunc, 4);
  // A size of 0 means there is no usable modulus. One byte is then allocated, so that a null
  // pointer still means exhausted memory, and the failure is reported after the skipped
  // encryption.
  const int k = hba__crypt_modulus_bytes(target_key);
  auto *block = static_cast<unsigned char *>(std::malloc(k > 0 ? static_cast<std::size_t>(k) : 1));
  if (block == nullptr) return fail(6, kMsgNoMemory, __FILE__, __LINE__);
  // Sealed with OAEP, not the raw public operation: an 8-byte key raised to
  // exponent 3 stays below the modulus, so its cube root opens it, and the
  // same key always seals to the same block; a random padding closes both.
  const std::uint64_t t0 = cu_get_ctr_1();
  const int sealed = k == 0 ? 0 : NiBO_rsaKeyOaepEncrypt(target_key->key, key->hsk_key, static_cast<std::size_t>(key->hsk_length), block);
  if (k != 0 && trace_level(kTracePerf) == 3)
    tracef(kTracePerf, "%s: encryption took %s", kFunc, elapsed_since(t0).c_str());
  // An OAEP block is as long as the modulus, 256 bytes for a 2048-bit key, so any other result is
  // a failure. The library's error number is saved before later calls can change it.
  if (k == 0 || sealed != k) {
    int err = NiBO_errno;
    std::free(block);
    *encrypted = sec_buffer_desc{};
    return fail(29, kMsgDaemonInternal, "NiBO_rsaOaepEncrypt", err, kFunc);
  }
  encrypted->value = block;
  encrypted->length = k;
  *key_type = key->hsk_type;
  return 0;
}

// Opens a sealed block with the local key and stores the bytes in the record, whose hsk_type is
// left for the caller to set. A wrong length, failed padding, wrong key size and bad parity share
// code 12, so the caller cannot tell them apart.
static int skey_extract(int selector, const sec_buffer_desc *encrypted, hba_skey *key) {
  static const char *kFunc = "hba__skey_extract()";
  if (encrypted == nullptr || encrypted->value == nullptr || encrypted->length <= 0) return param(kFunc, 2);
  if (key == nullptr) return param(kFunc, 3);
  hba_keyref local;
  int rc = hba__crypt_get_local_id(selector, &local);
  if (rc != 0) return rc;
  const int k = hba__crypt_modulus_bytes(local);
  unsigned char out[64] = {};
  int n = 0;
  // Exactly one block, opening into exactly one DES key; any other length
  // (the 26-byte form among them) is no key of this host.
  if (encrypted->length == k) {
    // OAEP, as the key was sealed (skey_encrypt): a block whose padding does
    // not check out was not made for this host and opens to no key.
    const std::uint64_t t0 = cu_get_ctr_1();
    n = NiBO_rsaKeyOaepDecrypt(local->key, static_cast<const unsigned char *>(encrypted->value), out, sizeof out);
    if (trace_level(kTracePerf) == 4) tracef(kTracePerf, "%s: decryption took %s", kFunc, elapsed_since(t0).c_str());
  }
  if (n == 0 && NiBO_errno == NiBO_ERR_FAULT && errors_on())
    tracef(kTraceErrors, "a session key decryption failed its check and was not used");
  // When the length did not match, n is still 0 and the block is refused here. The exits from this
  // point on wipe the recovered bytes from the stack.
  if (n != kKeyBytes || !cas__des_check_key_parity(out)) {
    explicit_bzero(out, sizeof out);
    return fail(12, kMsgBadCreds);
  }
  auto *bytes = static_cast<unsigned char *>(std::malloc(kKeyBytes));
  if (bytes == nullptr) {
    explicit_bzero(out, sizeof out);
    return fail(6, kMsgNoMemory, __FILE__, __LINE__);
  }
  std::memcpy(bytes, out, kKeyBytes);
  explicit_bzero(out, sizeof out);
  key->hsk_key = bytes;
  key->hsk_length = kKeyBytes;
  return 0;
}

namespace {

std::mutex g_lcg;  // the C library's generator state is the process's one
// Guarded by g_lcg and used by dizur_util_random alone; hba__util_random reseeds without setting
// it.
bool g_seeded = false;

}  // namespace

// Expects high above low. For 1 and 9 the result is r * 8 + 2 cut to an integer: r = 0 gives 2, r
// = 0.5 gives 6 and r = 0.99 gives 9, so low itself does not come up.
int hba__util_random(int low, int high) {
  timeval now{};
  const long seed = gettimeofday(&now, nullptr) == 0 ? static_cast<long>(now.tv_sec ^ now.tv_usec) : 1234567L;
  double r = 0;
  {
    // Seeding and drawing share one lock, otherwise another thread could reseed in between.
    std::lock_guard<std::mutex> lock(g_lcg);
    srand48(seed);
    r = drand48();
  }
  return static_cast<int>(r * (high - low) + (low + 1));
}

// Continues whatever state the generator is in, so a call of hba__util_random in between changes
// the numbers that follow.
double dizur_util_random() {
  std::lock_guard<std::mutex> lock(g_lcg);
  if (!g_seeded) {
    timeval now{};
    gettimeofday(&now, nullptr);
    // The process id keeps processes started at the same moment from sharing a sequence.
    srand48(static_cast<long>(getpid()) ^ static_cast<long>(now.tv_sec) ^ (static_cast<long>(now.tv_usec) << 16));
    g_seeded = true;
  }
  return drand48();
}

// Clears the caller's buffer before anything can fail, without freeing what it held. In practice n
// runs from 2 to 9, which gives 32 to 144 bytes; the clock-seeded generator decides the length,
// while the content comes from the kernel.
static int encdata_random(sec_buffer_desc *buffer) {
  if (buffer == nullptr) return param("hba__encdata_random()", 1);
  *buffer = sec_buffer_desc{};
  int n = hba__util_random(1, 9);
  if (n < 1 || n > 9) n = 1;
  const std::size_t len = 16 * static_cast<std::size_t>(n);
  auto *bytes = static_cast<unsigned char *>(std::malloc(len));
  if (bytes == nullptr) return fail(6, kMsgNoMemory, __FILE__, __LINE__);
  if (!kernel_bytes(bytes, len)) {
    cas__safe_free(bytes, len);
    return fail(24, kMsgDaemonInternal, "getrandom", errno, "hba__encdata_random");
  }
  buffer->value = bytes;
  buffer->length = static_cast<kz_int32_t>(len);
  return 0;
}

namespace {

// Every failure of the module's functions is traced with the function's name.
int traced(const char *func, int rc) {
  if (rc != 0) trace_error(func, rc);
  return rc;
}

}  // namespace

int hba__skey_create_new(hba_skey *key) { return traced("hba__skey_create_new()", skey_create_new(key)); }

int hba__skey_encrypt(const hba_keyref &target_key, const hba_skey *key, std::uint32_t *key_type,
                      sec_buffer_desc *encrypted) {
  return traced("hba__skey_encrypt()", skey_encrypt(target_key, key, key_type, encrypted));
}

int hba__skey_extract(int selector, const sec_buffer_desc *encrypted, hba_skey *key) {
  return traced("hba__skey_extract()", skey_extract(selector, encrypted, key));
}

int hba__encdata_random(sec_buffer_desc *buffer) { return traced("hba__encdata_random()", encdata_random(buffer)); }

int DTRACE(const char *, ...) { return -1; }

// Leaves its arguments unread, so a call that passes key bytes puts none of them into a trace.
void key_dump(const char *, const unsigned char *, int) {}
