/*
 * Turns the element arrays of node requests into request structs, and remembers the nonces of
 * fresh requests. The three decoders work alike: they reset the result, check the count, then the
 * types, and only then read values, settle the form and copy the run of elements the signature
 * covers. The structs and runs borrow pointers from the input, so it must outlive them. Decoding
 * checks only the shape of a timestamp and nonce; whether they are recent and unseen is decided by
 * ReplayGuard::accept, the one part with state.
 */
#include "nodefleetd/nodeauth/signed_request.h"

#include <cstring>

namespace nodefleet {

namespace {

// Does no bounds check: callers compare the count first.
bool is(const kz_structured_data_t* in, unsigned i, kz_data_type_t t) { return in->elements[i].type == t; }

// Valid only once is() has found KZ_CHAR_PTR at this index, since the value is a union; the text
// may still be null.
const char* text(const kz_structured_data_t* in, unsigned i) { return in->elements[i].value.ptr_char; }

// A list of names the request may carry: an array of non-null texts, bounded.
bool usable_list(const kz_array_t* a) {
  // A null array passes as an empty list.
  if (!a) return true;
  if (a->count > kMaxListNames) return false;
  for (std::uint32_t i = 0; i < a->count; ++i)
    if (!a->elements[i].ptr_char) return false;
  return true;
}

// The caller must have made sure that three elements exist from `at` on. The results are written
// only when the whole block is good.
bool fresh_block(const kz_structured_data_t* in, unsigned at, std::uint64_t* timestamp, const kz_binary_t** nonce) {
  if (!is(in, at, KZ_UINT32) || in->elements[at].value.val_uint32 != kFreshSigVersion) return false;
  if (!is(in, at + 1, KZ_UINT64) || !is(in, at + 2, KZ_BINARY_PTR)) return false;
  const kz_binary_t* n = in->elements[at + 2].value.ptr_binary;
  if (!n || n->length < kMinNonce || n->length > kMaxNonce) return false;
  *timestamp = in->elements[at + 1].value.val_uint64;
  *nonce = n;
  return true;
}

// Whether the request carries a freshness block's version word at `at`.
bool claims_fresh(const kz_structured_data_t* in, unsigned at) {
  return in->count > at && is(in, at, KZ_UINT32) && in->elements[at].value.val_uint32 == kFreshSigVersion;
}

// Copies the half-open range [from, to); the copied elements still point at the input's values.
void run(const kz_structured_data_t* in, unsigned from, unsigned to, std::vector<kz_sd_element_t>* out) {
  out->clear();
  for (unsigned i = from; i < to; ++i) out->push_back(in->elements[i]);
}

}  // namespace

DecodeStatus decode_acl_request(const kz_structured_data_t* in, bool clear, AclRequest* out) {
  *out = AclRequest{};
  const unsigned base = clear ? 4 : 5;
  if (!in || in->count < base) return kDecodeTooFew;
  // A signature of another type does not fail the decoding: the type is kept and the signature
  // stays null for the caller to judge.
  out->signatureType = in->elements[0].type;
  if (is(in, 0, KZ_BINARY_PTR)) out->signature = in->elements[0].value.ptr_binary;
  // Base fields: 1 LParID, 2 MTMS, [3 NodePublicKey], 3/4 NodeHostname.
  const unsigned host = clear ? 3 : 4;
  if (!is(in, 1, KZ_CHAR_PTR) || !is(in, 2, KZ_CHAR_PTR) || !is(in, host, KZ_CHAR_PTR)) return kDecodeBadType;
  if (!clear && !is(in, 3, KZ_BINARY_PTR)) return kDecodeBadType;
  out->lparId = text(in, 1);
  out->mtms = text(in, 2);
  if (!clear) out->publicKey = in->elements[3].value.ptr_binary;
  out->hostname = text(in, host);
  // A null host name or key of a node's request is never read (75); a null
  // MTMS names no frame with a key, which the signature check answers, and
  // an empty host name is one the ACL edit refuses (77).
  if (!out->hostname || (!clear && !out->publicKey)) return kDecodeBadValue;

  const unsigned hl = base, tl = base + 1;
  // For setACL the lists are at 5 and 6 and the version word at 7, so a fresh request needs 10
  // elements. Once that word is present, a broken block is an error and never falls back to the
  // old form, which would drop the freshness check.
  if (claims_fresh(in, base + 2)) {
    if (in->count < base + 5) return kDecodeTooFew;
    if (!is(in, hl, KZ_CHAR_PTR_ARRAY) || !is(in, tl, KZ_CHAR_PTR_ARRAY)) return kDecodeBadType;
    if (!fresh_block(in, base + 2, &out->timestamp, &out->nonce)) return kDecodeBadType;
    const kz_array_t* h = in->elements[hl].value.ptr_array;
    const kz_array_t* t = in->elements[tl].value.ptr_array;
    if (!usable_list(h) || !usable_list(t)) return kDecodeBadValue;
    out->form = SigForm::kFresh;
    out->extended = true;
    // An empty list becomes null, while `extended` still records that the long answer is wanted.
    out->hostList = h && h->count ? h : nullptr;
    out->tokenList = t && t->count ? t : nullptr;
    // Everything but the signature, extra trailing elements included.
    run(in, 1, in->count, &out->signedRun);
    return kDecodeOk;
  }
  out->form = SigForm::kOld;
  bool lists = false;
  // The lists are looked at only to choose the answer and to note that names were ignored;
  // hostList and tokenList stay null in this form.
  for (unsigned i : {hl, tl})
    if (in->count > i && is(in, i, KZ_CHAR_PTR_ARRAY)) {
      lists = true;
      const kz_array_t* a = in->elements[i].value.ptr_array;
      if (a && a->count) out->extrasIgnored = true;
    }
  out->extended = lists;
  // Elements 1 to 4 for setACL, 1 to 3 for clearACL.
  run(in, 1, base, &out->signedRun);
  return kDecodeOk;
}

DecodeStatus decode_mgmt_request(const kz_structured_data_t* in, MgmtRequest* out) {
  *out = MgmtRequest{};
  if (!in || in->count < 6) return kDecodeTooFew;
  static const kz_data_type_t types[6] = {KZ_UINT32, KZ_BINARY_PTR, KZ_CHAR_PTR,
                                          KZ_UINT64, KZ_CHAR_PTR,   KZ_BINARY_PTR};
  for (unsigned i = 0; i < 6; ++i)
    if (!is(in, i, types[i])) return kDecodeBadType;
  out->version = in->elements[0].value.val_uint32;
  out->signature = in->elements[1].value.ptr_binary;
  out->hostname = text(in, 2);
  out->nodeId = in->elements[3].value.val_uint64;
  out->mtms = text(in, 4);
  out->publicKey = in->elements[5].value.ptr_binary;
  if (!out->hostname || !*out->hostname || out->nodeId == 0) return kDecodeBadValue;
  switch (out->version) {
    case 0: case 1: out->form = SigForm::kUnsigned; out->answerForm = static_cast<int>(out->version); break;
    // Version 513, for example, gives answer form 1.
    case 512: case 513: case 514: out->form = SigForm::kOld; out->answerForm = static_cast<int>(out->version - 512); break;
    case 1024: case 1025: case 1026:
      out->form = SigForm::kFresh;
      out->answerForm = static_cast<int>(out->version - 1024);
      break;
    default: return kDecodeVersion;
  }
  // A null MTMS names no frame with a key (the signature check answers 127
  // with message 46); a null key is one the trusted host list cannot take
  // (message 40, answered before anything is stored).

  const unsigned extra = in->count - 6;
  // Extras count as pairs only when their number is even: with 9 elements, 3 are left over and
  // none is read as a pair.
  bool pairs = extra >= 2 && extra % 2 == 0;
  // Returns before the pairs are read, so no unsigned name or attribute reaches the result. The
  // run is elements 2 to 5, without the version.
  if (out->form == SigForm::kOld) {
    out->extrasIgnored = pairs;
    run(in, 2, 6, &out->signedRun);
    return kDecodeOk;
  }
  // One slot for each id from 0 to 50. Ids 2 and 20 are marked beforehand, so pairs carrying them
  // are dropped.
  bool taken[51] = {};
  taken[2] = taken[20] = true;
  bool haveTime = false;
  for (unsigned i = 6; pairs && i + 1 < in->count; i += 2) {
    int id = in->elements[i].value.val_int32;
    const kz_sd_element_t& v = in->elements[i + 1];
    if (id == 1001 || id == 1000) {
      // A list of the wrong type is skipped, but one with too many names or a null name refuses
      // the whole request.
      if (v.type != KZ_CHAR_PTR_ARRAY) continue;
      if (!usable_list(v.value.ptr_array)) return kDecodeBadValue;
      (id == 1001 ? out->names1001 : out->names1000) = v.value.ptr_array;
    } else if (id == kPairTimestamp && out->form == SigForm::kFresh) {
      if (v.type != KZ_UINT64) return kDecodeBadType;
      out->timestamp = v.value.val_uint64;
      haveTime = true;
    } else if (id == kPairNonce && out->form == SigForm::kFresh) {
      if (v.type != KZ_BINARY_PTR || !v.value.ptr_binary || v.value.ptr_binary->length < kMinNonce ||
          v.value.ptr_binary->length > kMaxNonce)
        return kDecodeBadType;
      out->nonce = v.value.ptr_binary;
    } else if (id >= 0 && id <= 50 && !taken[id]) {
      // Marked before the type is checked: the first pair of an id uses it up even if its value is
      // then skipped.
      taken[id] = true;
      // Relies on the pointer types following KZ_CHAR_PTR in the enum; of these only texts and
      // text arrays are taken.
      bool pointer = v.type >= KZ_CHAR_PTR;
      if (pointer && v.type != KZ_CHAR_PTR && v.type != KZ_CHAR_PTR_ARRAY) continue;
      if (v.type == KZ_CHAR_PTR_ARRAY && !usable_list(v.value.ptr_array)) return kDecodeBadValue;
      if (v.type >= KZ_TYPE_COUNT || v.type <= KZ_NONE) continue;
      out->attributes.push_back({id, &v});
    }
  }
  if (out->form == SigForm::kFresh) {
    // Also refuses a fresh request whose extras were not pairs, as the loop never ran.
    if (!haveTime || !out->nonce) return kDecodeBadType;
    // The version, then everything after the signature.
    out->signedRun.push_back(in->elements[0]);
    for (unsigned i = 2; i < in->count; ++i) out->signedRun.push_back(in->elements[i]);
  }
  return kDecodeOk;
}

DecodeStatus decode_peer_domain_request(const kz_structured_data_t* in, PeerDomainRequest* out) {
  *out = PeerDomainRequest{};
  if (!in || in->count < 3) return kDecodeTooFew;
  if (!is(in, 0, KZ_BINARY_PTR) || !is(in, 1, KZ_CHAR_PTR) || !is(in, 2, KZ_UINT64)) return kDecodeBadType;
  out->signature = in->elements[0].value.ptr_binary;
  out->mtms = text(in, 1);
  out->nodeId = in->elements[2].value.val_uint64;
  // A null MTMS or signature fails the signature check (no key, or message 71).
  if (claims_fresh(in, 3)) {
    // With the version word at 3, a short request is refused rather than read as the old form.
    if (in->count < 6) return kDecodeTooFew;
    if (!fresh_block(in, 3, &out->timestamp, &out->nonce)) return kDecodeBadType;
    out->form = SigForm::kFresh;
    run(in, 1, in->count, &out->signedRun);
  } else {
    out->form = SigForm::kOld;
    run(in, 1, 3, &out->signedRun);
  }
  return kDecodeOk;
}

bool ReplayGuard::accept(const char* label, const char* mtms, std::uint64_t timestamp, const kz_binary_t* nonce,
                         std::int64_t now) {
  if (!label || !mtms || !nonce || nonce->length < kMinNonce || nonce->length > kMaxNonce) return false;
  // Larger values would not survive the cast to a signed number below.
  if (timestamp > static_cast<std::uint64_t>(INT64_MAX)) return false;
  auto ts = static_cast<std::int64_t>(timestamp);
  // With now at 1000, timestamps 700 to 1300 pass, both ends included.
  if (ts < now - kWindow || ts > now + kWindow) return false;
  // The zero bytes keep label and frame apart, as neither can contain one; the nonce may, so it
  // comes last.
  std::string key = std::string(label) + '\0' + mtms + '\0' +
                    std::string(reinterpret_cast<const char*>(nonce->data), nonce->length);
  // Held over both lookup and insertion, so of two simultaneous copies only one is accepted.
  std::lock_guard<std::mutex> l(mu_);
  // Expired entries are swept only when the map is full. A timestamp of 1200 accepted at 1000 is
  // kept through 1500, the last second it would still pass the window; hence the strict
  // comparison.
  if (seen_.size() >= kCapacity)
    for (auto it = seen_.begin(); it != seen_.end();) it = it->second < now ? seen_.erase(it) : std::next(it);
  if (seen_.count(key)) return false;
  if (seen_.size() >= kCapacity) return false;
  // A nonce matters as long as a request with its timestamp would be taken.
  seen_.emplace(std::move(key), ts + kWindow);
  return true;
}

}  // namespace nodefleet
