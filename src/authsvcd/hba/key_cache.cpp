#include "authsvcd/hba/key_cache.h"

#include <sys/stat.h>
#include <time.h>

#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "authsvcd/base/cas_globals.h"
#include "authsvcd/base/file_safety.h"
#include "authsvcd/log/trace.h"
#include "crypto/pk/rsa.h"
#include "crypto/pk/rsa_blob.h"
#include "hostauth/keyfile/host_keys.h"
#include "hostauth/token/host_token.h"
#include "platform/kz_cas/cas_config.h"
#include "proto/cas/cas_messages.h"

using namespace cas;

namespace {

// What identifies one state of a file.
struct FileId {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  mode_t mode = 0;
  uid_t uid = 0;
  timespec mtime{}, ctime{};

  bool operator==(const FileId &o) const {
    return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size && mode == o.mode && uid == o.uid &&
           mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
           ctime.tv_nsec == o.ctime.tv_nsec;
  }
  bool operator!=(const FileId &o) const { return !(*this == o); }
};

FileId id_of(const struct stat &st, bool exists) {
  FileId id;
  if (!exists) return id;
  id.exists = true;
  id.dev = st.st_dev;
  id.ino = st.st_ino;
  id.size = st.st_size;
  id.mode = st.st_mode;
  id.uid = st.st_uid;
  id.mtime = st.st_mtim;
  id.ctime = st.st_ctim;
  return id;
}

// The private key file is never a link (the safety check refuses one), the
// public one may be: its target is what counts.
FileId look(const char *path, bool follow) {
  struct stat st {};
  const bool exists = (follow ? stat(path, &st) : lstat(path, &st)) == 0;
  return id_of(st, exists);
}

// Seconds a file must have stayed unchanged before a reading of it is kept.
constexpr time_t kSettledSeconds = 2;

bool settled(const FileId &id, time_t read_at) { return !id.exists || id.ctime.tv_sec + kSettledSeconds <= read_at; }

struct LocalPair {
  FileId priv_id, pub_id;
  bool trusted = false;  // both read, unchanged meanwhile and settled
  hba_keyref priv, pub;  // either may be empty (its file could not be read)
  int priv_rc = 0, pub_rc = 0;
};

std::mutex g_local_mu;
std::shared_ptr<const LocalPair> g_local;

std::mutex g_public_mu;
std::unordered_map<std::string, hba_keyref> g_public;
constexpr std::size_t kMaxPublicKeys = 256;

using Blob = std::vector<unsigned char>;

void wipe_blob(Blob *b) {
  if (!b->empty()) explicit_bzero(b->data(), b->size());
  b->clear();
}

// The key blob of the local token of kind which, checked to be one whole
// blob of the kind's forms. 0, the reading's code, 21 (2649-136) or 6.
int read_local_blob(int which, Blob *out) {
  sec_buffer_t token = nullptr;
  int rc = sec_get_localhost_token(which, &token);
  if (rc != 0) return rc;
  kz_int32_t len = 0;
  sec_host_token_s *parsed = nullptr;
  rc = sec_parse_host_token(token, &len, &parsed);
  sec_release_host_token(&token);
  if (rc != 0) return rc;
  const unsigned char *blob = parsed->sht_key;
  const bool form_ok = len > 0 && (which == 1 ? (blob[0] == NiBO_RSA_FORM_FACTORS || blob[0] == NiBO_RSA_FORM_PRIVATE)
                                              : blob[0] == NiBO_RSA_FORM_PUBLIC);
  if (!form_ok || NiBO_rsaCheckKey(blob, static_cast<std::size_t>(len)) != 1) {
    sec_release_parsed_token(&parsed);
    return fail(21, kMsgBadData);
  }
  out->assign(blob, blob + len);
  sec_release_parsed_token(&parsed);
  return 0;
}

hba_keyref make_ref(NiBO_rsaKey_t *k) {
  if (k == nullptr) return nullptr;
  try {
    return std::make_shared<const hba_rsakey>(k);
  } catch (...) {
    NiBO_rsaKeyFree(k);
    return nullptr;
  }
}

// Reads both files and makes their keys.
std::shared_ptr<LocalPair> load_pair() {
  auto pair = std::make_shared<LocalPair>();
  Blob priv, pub;
  pair->pub_rc = read_local_blob(2, &pub);
  if (pair->pub_rc == 0) {
    pair->pub = make_ref(NiBO_rsaKeyNew(pub.data(), pub.size(), nullptr));
    if (pair->pub == nullptr) pair->pub_rc = fail(21, kMsgBadData);
  }
  pair->priv_rc = read_local_blob(1, &priv);
  if (pair->priv_rc == 0) {
    // The public file's exponent belongs to this key when its modulus does.
    const unsigned char *exponent = nullptr;
    Blob modulus;
    if (pair->pub != nullptr) {
      NiBO_rsaKey_t *plain = NiBO_rsaKeyNew(priv.data(), priv.size(), nullptr);
      const int n = NiBO_rsaKeyBytes(pair->pub->key);
      if (plain != nullptr && NiBO_rsaKeyBytes(plain) == n) {
        modulus.resize(static_cast<std::size_t>(n));
        NiBO_rsaKeyModulus(plain, modulus.data());
        if (std::memcmp(modulus.data(), pub.data() + NiBO_RSA_HEADER_BYTES, modulus.size()) == 0)
          exponent = pub.data() + NiBO_RSA_HEADER_BYTES + modulus.size();
      }
      NiBO_rsaKeyFree(plain);
    }
    pair->priv = make_ref(NiBO_rsaKeyNew(priv.data(), priv.size(), exponent));
    if (pair->priv == nullptr) {
      pair->priv_rc = fail(21, kMsgBadData);
      if (errors_on()) tracef(kTraceErrors, "the private host key is damaged or disagrees with the public key file");
    } else if (NiBO_rsaKeyChecked(pair->priv->key) != 1 && errors_on()) {
      tracef(kTraceErrors, "the private host key has no factors and no matching public key: its operations are not checked");
    }
  }
  wipe_blob(&priv);
  wipe_blob(&pub);
  return pair;
}

}  // namespace

int hba__cached_local_key(int which, hba_keyref *key) {
  static const char *kFunc = "hba__crypt_get_local_id";
  if (which != 1 && which != 2) return fail(23, kMsgDaemonParam, kFunc, 1, static_cast<unsigned>(which));
  if (key == nullptr) return fail(23, kMsgDaemonParam, kFunc, 2, 0u);
  // The safety of the private key file is checked on every use.
  struct stat st {};
  bool exists = false;
  int rc = check_file_safety(cas__hba_private_key_fname, kPrivateKeyForbidden, &st, &exists);
  if (rc != 0) return rc;
  // The private key needs only its own file: the exponent the public file
  // gave it belongs to the key, whatever becomes of that file.
  const FileId priv_id = id_of(st, exists);
  FileId pub_id = which == 2 ? look(cas__hba_public_key_fname, true) : FileId{};
  std::shared_ptr<const LocalPair> pair;
  {
    std::lock_guard<std::mutex> lock(g_local_mu);
    if (g_local != nullptr && g_local->trusted && g_local->priv_id == priv_id && (which == 1 || g_local->pub_id == pub_id))
      pair = g_local;
  }
  if (pair == nullptr) {
    if (which == 1) pub_id = look(cas__hba_public_key_fname, true);
    const time_t read_at = time(nullptr);
    std::shared_ptr<LocalPair> fresh = load_pair();
    fresh->priv_id = priv_id;
    fresh->pub_id = pub_id;
    // Kept only when nothing changed while it was read, and long enough ago.
    // A failed reading is never kept: the next request reads again, and
    // reports what it finds itself.
    fresh->trusted = fresh->priv_rc == 0 && fresh->pub_rc == 0 && look(cas__hba_private_key_fname, false) == priv_id &&
                     look(cas__hba_public_key_fname, true) == pub_id && settled(priv_id, read_at) && settled(pub_id, read_at);
    {
      std::lock_guard<std::mutex> lock(g_local_mu);
      g_local = fresh;
    }
    if (info_detail()) tracef(kTraceInfo, "host keys read from their files%s", fresh->trusted ? "" : " (changed lately)");
    pair = fresh;
  }
  const int code = which == 1 ? pair->priv_rc : pair->pub_rc;
  const hba_keyref &k = which == 1 ? pair->priv : pair->pub;
  if (code != 0) return code;  // read by this thread just now, its message set
  *key = k;
  return 0;
}

int hba__cached_public_key(const unsigned char *blob, std::size_t length, hba_keyref *key) {
  if (blob == nullptr || length == 0 || blob[0] != NiBO_RSA_FORM_PUBLIC || NiBO_rsaCheckKey(blob, length) != 1)
    return fail(16, kMsgBadData);
  std::string bytes(reinterpret_cast<const char *>(blob), length);
  {
    std::lock_guard<std::mutex> lock(g_public_mu);
    auto it = g_public.find(bytes);
    if (it != g_public.end()) {
      *key = it->second;
      return 0;
    }
  }
  hba_keyref made = make_ref(NiBO_rsaKeyNew(blob, length, nullptr));
  if (made == nullptr) return NiBO_errno == NiBO_ERR_NO_MEMORY ? fail(6, kMsgNoMemory, __FILE__, __LINE__) : fail(16, kMsgBadData);
  {
    std::lock_guard<std::mutex> lock(g_public_mu);
    if (g_public.size() >= kMaxPublicKeys) g_public.clear();
    g_public.emplace(std::move(bytes), made);
  }
  *key = made;
  return 0;
}
