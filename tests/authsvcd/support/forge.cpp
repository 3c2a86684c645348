#include "tests/authsvcd/support/forge.h"

#include <fcntl.h>
#include <openssl/bn.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <stdexcept>

#include "crypto/pk/rsa.h"
#include "crypto/pk/rsa_padding.h"
#include "proto/cas/items_codec.h"
#include "proto/cas/records_codec.h"

namespace castest {

namespace {

std::string bytes(const sec_buffer_desc &b) { return std::string(static_cast<const char *>(b.value), b.length); }
sec_buffer_desc text(const std::string &s) {
  return {static_cast<kz_int32_t>(s.size() + 1), const_cast<char *>(s.c_str())};
}

struct Lists {
  std::vector<hba_hostid> client, target;
  hba_hostidlist cl{}, tl{};
};

void fill(const CredSpec &cred, Lists *l, std::string *target_copy) {
  for (const auto &e : cred.client_list)
    l->client.push_back({e.first, static_cast<std::int32_t>(e.second.size() + 1), const_cast<char *>(e.second.c_str())});
  *target_copy = cred.target;
  l->target.push_back({2, static_cast<std::int32_t>(target_copy->size() + 1), target_copy->data()});
  l->cl = {static_cast<std::uint32_t>(l->client.size()), l->client.empty() ? nullptr : l->client.data()};
  l->tl = {1, l->target.data()};
}

int modulus_bytes(const std::string &blob) {
  return NiBO_RSA_MODULUS_BYTES((static_cast<unsigned char>(blob[1]) << 8) | static_cast<unsigned char>(blob[2]));
}

// An item of a tag the records do not assign, as a newer peer would add
// one: a 32-bit item whose value counts the bytes of the item's own that
// follow it.
std::string newer_item(std::uint16_t tag, const std::string &rest) {
  std::string s = {static_cast<char>(tag >> 8), static_cast<char>(tag & 0xFF), 0, 0, 0, 4};
  const std::uint32_t n = static_cast<std::uint32_t>(rest.size());
  for (int sh = 24; sh >= 0; sh -= 8) s.push_back(static_cast<char>(n >> sh));
  return s + rest;
}

// Inserts newer items into an encoded host id list that starts at `at`
// (its opening tag): one after the count item, one before its end label.
void widen_list(std::string *s, std::size_t at) {
  const std::size_t end = s->find(std::string("\xB0\xFF", 2), at);
  if (end == std::string::npos) throw std::runtime_error("no list end");
  s->insert(end, newer_item(0xB0F5, ""));
  s->insert(at + 2 + 10, newer_item(0xB0FE, "of a newer peer"));
}

// Where the item of tag `want` starts, found by walking the record's items
// from the start; `lists` are the bare opening tags of its host id lists.
std::size_t item_at(const std::string &s, std::uint16_t want, std::initializer_list<std::uint16_t> lists) {
  std::size_t at = 0;
  while (at + 2 <= s.size()) {
    const std::uint16_t tag = static_cast<std::uint16_t>((static_cast<unsigned char>(s[at]) << 8) |
                                                         static_cast<unsigned char>(s[at + 1]));
    if (tag == want) return at;
    if (at + 6 > s.size()) break;
    const std::uint32_t n = (std::uint32_t{static_cast<unsigned char>(s[at + 2])} << 24) |
                            (std::uint32_t{static_cast<unsigned char>(s[at + 3])} << 16) |
                            (std::uint32_t{static_cast<unsigned char>(s[at + 4])} << 8) |
                            static_cast<unsigned char>(s[at + 5]);
    const bool bare = tag == 0xB0FF || std::find(lists.begin(), lists.end(), tag) != lists.end();
    at += bare ? 2 : 6 + n;
  }
  throw std::runtime_error("item not found");
}

// The newer items of a record: one in the record's range and one above it
// before the end label, and, in version 2, in each host id list.
std::string widen(std::string s, std::uint16_t in_range, std::uint16_t above,
                  std::initializer_list<std::uint16_t> lists, std::uint32_t version) {
  if (version == 2) {
    // Last list first, so that the earlier positions stay.
    std::vector<std::size_t> at;
    for (std::uint16_t t : lists) at.push_back(item_at(s, t, lists));
    for (auto it = at.rbegin(); it != at.rend(); ++it) widen_list(&s, *it);
  }
  s.insert(s.size() - 2, newer_item(above, "ignored"));
  s.insert(6 + 4, newer_item(in_range, std::string("\0\1\2", 3)));  // after the magic
  return s;
}

}  // namespace

std::string encode_encdata(const CredSpec &cred) {
  Lists l;
  std::string target;
  fill(cred, &l, &target);
  hba_encdata ed{};
  ed.hed_magic = cred.encdata_magic;
  ed.hed_version = cred.version;
  ed.hed_timestamp = cred.timestamp;
  if (cred.version == 1) {
    ed.hed_client_host = text(cred.client_host);
    ed.hed_target = text(cred.target);
  } else {
    ed.hed_client_host = {static_cast<kz_int32_t>(l.cl.hil_count * 12), &l.cl};
    ed.hed_target = {12, &l.tl};
  }
  ed.hed_client_user = text(cred.user);
  ed.hed_key_type = cred.sealed_key.empty() ? 0 : cas::SEC_C_KEYTYPE_DES_MD5;
  ed.hed_key = {static_cast<kz_int32_t>(cred.sealed_key.size()), const_cast<char *>(cred.sealed_key.data())};
  sec_buffer_desc out{};
  if (hba_marshal_encdata(&ed, &out) != 0) throw std::runtime_error("encdata does not encode");
  std::string s = bytes(out);
  hba__free_buffer(&out);
  if (cred.newer_items) s = widen(s, 0xB0EC, 0xB0F9, {0xB0E4, 0xB0EA}, cred.version);
  return s + cred.after_encdata;
}

std::string wrap_creds(const CredSpec &cred, const std::string &sealed) {
  Lists l;
  std::string target;
  fill(cred, &l, &target);
  hba_creds cr{};
  cr.hcr_magic = cas::kCredsMagic;
  cr.hcr_version = cred.version;
  if (cred.version == 1) {
    cr.hcr_flags = 0;
    cr.hcr_client = text(cred.client_host);
  } else {
    cr.hcr_flags = cred.client_list.empty() || cred.client_list[0].first == 2 ? 2 : 1;
    cr.hcr_client = {static_cast<kz_int32_t>(l.cl.hil_count * 12), &l.cl};
  }
  cr.hcr_encdata = {static_cast<kz_int32_t>(sealed.size()), const_cast<char *>(sealed.data())};
  sec_buffer_desc out{};
  if (hba_marshal_creds(&cr, &out) != 0) throw std::runtime_error("creds do not encode");
  std::string s = bytes(out);
  hba__free_buffer(&out);
  if (cred.newer_items) s = widen(s, 0xB0C6, 0xB0D0, {0xB0C4}, cred.version);
  return s + cred.after_creds;
}

CredSpec spec_of(const std::string &creds, const std::string &key_blob) {
  hba_creds cr{};
  sec_buffer_desc in{static_cast<kz_int32_t>(creds.size()), const_cast<char *>(creds.data())};
  if (hba_unmarshal_creds(&in, &cr) != 0) throw std::runtime_error("creds do not decode");
  const kz_int32_t k = modulus_bytes(key_blob);
  hba_encdata ed{};
  sec_buffer_desc rec{cr.hcr_encdata.length - k, cr.hcr_encdata.value};
  const int rc = rec.length > 0 ? hba_unmarshal_encdata(&rec, &ed) : 4;
  hba_release_creds(&cr);
  if (rc != 0) throw std::runtime_error("encdata does not decode");
  CredSpec s;
  s.version = ed.hed_version;
  s.timestamp = ed.hed_timestamp;
  s.user = static_cast<const char *>(ed.hed_client_user.value);
  auto list = [](const sec_buffer_desc &b) { return static_cast<const hba_hostidlist *>(b.value); };
  if (s.version == 1) {
    s.client_host = static_cast<const char *>(ed.hed_client_host.value);
    s.target = static_cast<const char *>(ed.hed_target.value);
  } else {
    for (std::uint32_t i = 0; i < list(ed.hed_client_host)->hil_count; i++)
      s.client_list.emplace_back(list(ed.hed_client_host)->hil_entries[i].hid_type,
                                 list(ed.hed_client_host)->hil_entries[i].hid_name);
    s.target = list(ed.hed_target)->hil_entries[0].hid_name;
  }
  hba_release_encdata(&ed);
  return s;
}

std::string forge_signed(const CredSpec &cred, const std::string &private_blob) {
  std::string record = encode_encdata(cred);
  std::string sig(static_cast<std::size_t>(modulus_bytes(private_blob)), '\0');
  if (NiBO_rsaSignSha1(reinterpret_cast<const unsigned char *>(private_blob.data()),
                       reinterpret_cast<const unsigned char *>(record.data()), record.size(),
                       reinterpret_cast<unsigned char *>(sig.data())) != static_cast<int>(sig.size()))
    throw std::runtime_error("cannot sign");
  return wrap_creds(cred, record + sig);
}

std::string forge_raw(const CredSpec &cred, const std::string &private_blob) {
  std::string record = encode_encdata(cred);
  const std::size_t k = static_cast<std::size_t>(modulus_bytes(private_blob));
  std::string sealed;
  for (std::size_t at = 0; at < record.size(); at += k - 2) {
    std::string block(k, '\0');
    std::memcpy(block.data() + 1, record.data() + at, std::min(k - 2, record.size() - at));
    block[k - 1] = '\xFF';
    NiBO_rsa(reinterpret_cast<const unsigned char *>(private_blob.data()), reinterpret_cast<unsigned char *>(block.data()));
    sealed += block;
  }
  return wrap_creds(cred, sealed);
}

std::string forge_cube_root(const CredSpec &cred, const std::string &public_blob) {
  const std::string record = encode_encdata(cred);
  const std::size_t k = static_cast<std::size_t>(modulus_bytes(public_blob));
  const std::size_t bits = 8 * (k - 1);  // below the leading 00
  const std::size_t prefix_bits = 8 * record.size();
  if (prefix_bits * 3 > bits) return {};
  // The smallest x whose cube is at least record * 2^g; then x^3 - that is
  // below 2^g, so the cube begins with the record and the rest is garbage.
  BN_CTX *ctx = BN_CTX_new();
  BIGNUM *target = BN_bin2bn(reinterpret_cast<const unsigned char *>(record.data()), static_cast<int>(record.size()), nullptr);
  BN_lshift(target, target, static_cast<int>(bits - prefix_bits));
  BIGNUM *lo = BN_new(), *hi = BN_new(), *mid = BN_new(), *cube = BN_new(), *three = BN_new();
  BN_set_word(three, 3);
  BN_zero(lo);
  BN_one(hi);
  BN_lshift(hi, hi, static_cast<int>(bits / 3 + 2));
  while (BN_cmp(lo, hi) < 0) {  // smallest mid with mid^3 >= target
    BN_add(mid, lo, hi);
    BN_rshift1(mid, mid);
    BN_exp(cube, mid, three, ctx);
    if (BN_cmp(cube, target) >= 0)
      BN_copy(hi, mid);
    else {
      BN_add_word(mid, 1);
      BN_copy(lo, mid);
    }
  }
  std::string block(k, '\0');
  BN_bn2binpad(lo, reinterpret_cast<unsigned char *>(block.data()), static_cast<int>(k));
  for (BIGNUM *b : {target, lo, hi, mid, cube, three}) BN_free(b);
  BN_CTX_free(ctx);
  return wrap_creds(cred, block);
}

std::string seal_key(const std::string &public_blob, const std::string &key8) {
  std::string block(static_cast<std::size_t>(modulus_bytes(public_blob)), '\0');
  if (NiBO_rsaOaepEncrypt(reinterpret_cast<const unsigned char *>(public_blob.data()),
                          reinterpret_cast<const unsigned char *>(key8.data()), key8.size(),
                          reinterpret_cast<unsigned char *>(block.data())) != static_cast<int>(block.size()))
    throw std::runtime_error("cannot seal");
  return block;
}

const std::string &legacy_public_key() {
  static const std::string key = [] {
    auto source = [] { return static_cast<int>(std::rand() & 0xFF); };
    unsigned char *priv = NiBO_rsaKeyGen(4096, NiBO_RSA_FORM_PRIVATE, NiBO_RSA_PUB_EXP_3, nullptr, source);
    if (priv == nullptr) throw std::runtime_error("no legacy key");
    unsigned char *pub = NiBO_rsaMakePublicKey(priv, NiBO_RSA_PUB_EXP_3, nullptr);
    std::string k(reinterpret_cast<char *>(pub), NiBO_rsaSizeOfPublicKey(4096, NiBO_RSA_PUB_EXP_3));
    std::free(priv);
    std::free(pub);
    return k;
  }();
  return key;
}

std::vector<Forgery> forgeries(const CredSpec &base, const std::string &source_private) {
  auto source = [] { return static_cast<int>(std::rand() & 0xFF); };
  unsigned char *other = NiBO_rsaKeyGen(1024, NiBO_RSA_FORM_FACTORS, NiBO_RSA_PUB_EXP_FERMAT4, nullptr, source);
  if (other == nullptr) throw std::runtime_error("no attacker key");
  const std::string attacker(reinterpret_cast<char *>(other), NiBO_rsaSizeOfPrivateKey(1024, 16));
  std::free(other);
  CredSpec legacy = base;
  legacy.client_host = "legacy";
  legacy.user = "r";
  std::string tampered = forge_signed(base, source_private);
  tampered[tampered.size() / 2] ^= 0x01;
  // An item behind the signature, in the sealed bytes: the signature no
  // longer sits at their end.
  std::string behind;
  {
    const std::string record = encode_encdata(base);
    std::string sig(static_cast<std::size_t>(modulus_bytes(source_private)), '\0');
    NiBO_rsaSignSha1(reinterpret_cast<const unsigned char *>(source_private.data()),
                     reinterpret_cast<const unsigned char *>(record.data()), record.size(),
                     reinterpret_cast<unsigned char *>(sig.data()));
    behind = wrap_creds(base, record + sig + newer_item(0xB0EC, ""));
  }
  return {
      {"the old raw-RSA form, sealed with the real key", forge_raw(base, source_private)},
      {"signed with another key", forge_signed(base, attacker)},
      {"a cube-root forgery against an exponent-3 key", forge_cube_root(legacy, legacy_public_key())},
      {"a byte changed after signing", tampered},
      {"an item after the signature", behind},
      {"an empty record", std::string("\xB0\xCF", 2)},
  };
}

FileWriteLock::FileWriteLock(const std::string &path) {
  fd_ = open(path.c_str(), O_RDWR | O_CLOEXEC);  // root writes a 0444 file
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  held_ = fd_ >= 0 && fcntl(fd_, F_OFD_SETLK, &fl) == 0;
}

FileWriteLock::~FileWriteLock() {
  if (fd_ >= 0) close(fd_);  // the lock goes with its descriptor
}

}  // namespace castest
