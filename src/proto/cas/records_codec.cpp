#include "proto/cas/records_codec.h"

#include <cstdlib>
#include <cstring>

#include "proto/cas/cas_messages.h"
#include "proto/cas/items_codec.h"

using namespace cas;

namespace {

int param(const char *func, int pos) { return fail(4, kMsgLibParam, func, pos, 0u); }
int bad_data() { return fail(4, kMsgBadData); }
int repeated() { return fail(4, kMsgRepeatedField); }

std::size_t text_len(const sec_buffer_desc &b) {
  return b.value != nullptr ? std::strlen(static_cast<const char *>(b.value)) + 1 : 0;
}
std::size_t bytes_len(const sec_buffer_desc &b) {
  return b.value != nullptr && b.length > 0 ? static_cast<std::size_t>(b.length) : 0;
}
const hba_hostidlist *list_of(const sec_buffer_desc &b) { return static_cast<const hba_hostidlist *>(b.value); }

// A host identity of a version: a string item, or a host id list.
std::size_t host_len(const sec_buffer_desc &b, std::uint32_t version) {
  return version == HBA_C_CREDS_V1 ? kItemHeaderBytes + text_len(b) : cas__marshal_hostidlist_memcalc(list_of(b)) + 2;
}

int put_host(std::uint16_t tag, const sec_buffer_desc &b, std::uint32_t version, cas_outbuf *out) {
  if (version == HBA_C_CREDS_V1) return cas__marshal_string(tag, static_cast<const char *>(b.value), out);
  return cas__marshal_hostidlist(tag, list_of(b), out);
}

int put_text(std::uint16_t tag, const sec_buffer_desc &b, cas_outbuf *out) {
  return cas__marshal_string(tag, static_cast<const char *>(b.value), out);
}

int put_bytes(std::uint16_t tag, const sec_buffer_desc &b, cas_outbuf *out) {
  return cas__marshal_bytestream(tag, b.value, bytes_len(b), out);
}

int begin(const void *rec, sec_buffer_desc *out, std::size_t size, const char *func, const char *sizefunc,
          cas_outbuf *buf) {
  if (rec == nullptr) return param(func, 1);
  if (out == nullptr) return param(func, 2);
  if (size == 0) return fail(23, kMsgLibInternal, sizefunc, 0, func);
  // Sized from the estimate; it may grow, so a text whose UTF-8 form is
  // longer than its local one never fails a well-formed record.
  buf->base = static_cast<unsigned char *>(std::calloc(1, size));
  if (buf->base == nullptr) return fail(6, kMsgLibMemory, func, static_cast<int>(size));
  buf->cursor = 0;
  buf->capacity = size;
  buf->grow = true;
  return 0;
}

int finish(int rc, cas_outbuf *buf, sec_buffer_desc *out) {
  if (rc != 0) {
    cas__safe_free(buf->base, buf->capacity);
    return rc;
  }
  out->value = buf->base;
  out->length = static_cast<kz_int32_t>(buf->cursor);
  return 0;
}

// Reads a string item into a buffer pair (length with the NUL).
int get_text(cas_cursor *c, sec_buffer_desc *b) {
  std::size_t n = 0;
  char *s = nullptr;
  int rc = cas__unmarshal_string(c, &n, &s);
  if (rc != 0) return rc;
  b->value = s;
  b->length = static_cast<kz_int32_t>(n);
  return 0;
}

int get_bytes(cas_cursor *c, sec_buffer_desc *b) {
  std::size_t n = 0;
  unsigned char *v = nullptr;
  int rc = cas__unmarshal_bytestream(c, &n, &v);
  if (rc != 0) return rc;
  b->value = v;
  b->length = static_cast<kz_int32_t>(n);
  return 0;
}

int get_host(cas_cursor *c, std::uint32_t version, bool have_version, sec_buffer_desc *b) {
  if (!have_version || (version != HBA_C_CREDS_V1 && version != HBA_C_CREDS_V2)) return bad_data();
  if (version == HBA_C_CREDS_V1) return get_text(c, b);
  auto *l = static_cast<hba_hostidlist *>(std::calloc(1, sizeof(hba_hostidlist)));
  if (l == nullptr) return fail(6, kMsgLibMemory, "hba_unmarshal", static_cast<int>(sizeof(hba_hostidlist)));
  int rc = cas__unmarshal_hostidlist(c, l);
  if (rc != 0) {
    std::free(l);
    return rc;
  }
  b->value = l;
  b->length = static_cast<kz_int32_t>(l->hil_count * 12);
  return 0;
}

// The common loop of the four decoders: cursor set up, every item handed to
// `item` (which returns 0, a code, or -1 for a tag it does not know). The end
// label ends the loop; what follows it is not looked at, nor is a record
// that ends without one taken for a broken one (the decoders of credentials
// and encrypted data still ask for every item). A tag the record does not
// know, in its range or above it, is passed over: a newer peer's record with
// more items still reads.
template <typename Item>
int decode(const sec_buffer_desc *in, const void *rec, const char *func, std::uint16_t first, std::uint16_t end,
           Item item) {
  if (in == nullptr || in->value == nullptr || in->length <= 0) return param(func, 1);
  if (rec == nullptr) return param(func, 2);
  cas_cursor c{static_cast<const unsigned char *>(in->value),
               static_cast<const unsigned char *>(in->value) + in->length};
  unsigned seen = 0;
  while (c.pos < c.end) {
    std::uint16_t tag = 0;
    int rc = cas__unmarshal_tag(&c, &tag);
    if (rc != 0) return rc;
    if (tag == end) return 0;
    if (tag < first) return bad_data();
    const unsigned bit = tag - first < 32 ? 1u << (tag - first) : 0;
    if (seen & bit) return repeated();
    rc = item(tag, &c);
    if (rc < 0) {
      if ((rc = cas__skip_item(&c)) != 0) return rc;
      continue;
    }
    if (rc != 0) return rc;
    seen |= bit;
  }
  return 0;
}

}  // namespace

int hba__marshal_endlabel(std::uint16_t tag, cas_outbuf *out) { return cas__marshal_tag(tag, out); }

void hba__free_buffer(sec_buffer_desc *buf) {
  if (buf == nullptr) return;
  if (buf->value != nullptr) cas__safe_free(buf->value, buf->length > 0 ? static_cast<std::size_t>(buf->length) : 0);
  buf->value = nullptr;
  buf->length = 0;
}

void hba__free_host_identity(sec_buffer_desc *host, std::uint32_t version) {
  if (host == nullptr) return;
  if (version == HBA_C_CREDS_V2) {
    cas__release_hostidlist(static_cast<hba_hostidlist *>(host->value), 1);
    host->value = nullptr;
    host->length = 0;
  } else {
    hba__free_buffer(host);
  }
}

// ---- sizes

std::size_t hba_marshal_request_memcalc(const hba_request *req) {
  if (req == nullptr) return 0;
  return 3 * kInt32ItemBytes + 3 * kItemHeaderBytes + text_len(req->hrq_target_name) +
         text_len(req->hrq_target_host) + bytes_len(req->hrq_data) + kEndLabelBytes;
}

std::size_t hba_marshal_reply_memcalc(const hba_reply *rep) {
  if (rep == nullptr) return 0;
  std::size_t key = cas__marshal_seckey_memcalc(&rep->hrp_key);
  return 4 * kInt32ItemBytes + kItemHeaderBytes + cas__marshal_errblock_memcalc(rep->hrp_error) +
         (key > 0 ? kItemHeaderBytes + key + 8 : 0) + 2 * kItemHeaderBytes + bytes_len(rep->hrp_creds) +
         bytes_len(rep->hrp_identity) + kEndLabelBytes;
}

std::size_t hba_marshal_creds_memcalc(const hba_creds *cr) {
  if (cr == nullptr || (cr->hcr_version != HBA_C_CREDS_V1 && cr->hcr_version != HBA_C_CREDS_V2)) return 0;
  return 3 * kInt32ItemBytes + host_len(cr->hcr_client, cr->hcr_version) + kItemHeaderBytes +
         bytes_len(cr->hcr_encdata) + kEndLabelBytes;
}

std::size_t hba_marshal_encdata_memcalc(const hba_encdata *ed) {
  if (ed == nullptr || (ed->hed_version != HBA_C_CREDS_V1 && ed->hed_version != HBA_C_CREDS_V2)) return 0;
  return 4 * kInt32ItemBytes + host_len(ed->hed_client_host, ed->hed_version) + kItemHeaderBytes +
         text_len(ed->hed_client_user) + host_len(ed->hed_target, ed->hed_version) + 3 * kItemHeaderBytes +
         bytes_len(ed->hed_spare1) + bytes_len(ed->hed_key) + bytes_len(ed->hed_spare2) + kEndLabelBytes;
}

// ---- encoders

int hba_marshal_request(const hba_request *req, sec_buffer_desc *out) {
  cas_outbuf b{};
  int rc = begin(req, out, hba_marshal_request_memcalc(req), "hba_marshal_request", "hba_marshal_request_memcalc", &b);
  if (rc != 0) return rc;
  rc = cas__marshal_32int(kTagReqMagic, req->hrq_magic, &b);
  if (rc == 0) rc = cas__marshal_32int(kTagReqVersion, req->hrq_version, &b);
  if (rc == 0) rc = cas__marshal_32int(kTagReqFlags, req->hrq_flags, &b);
  if (rc == 0) rc = put_text(kTagReqTargetName, req->hrq_target_name, &b);
  if (rc == 0) rc = put_text(kTagReqTargetHost, req->hrq_target_host, &b);
  if (rc == 0) rc = put_bytes(kTagReqData, req->hrq_data, &b);
  if (rc == 0) rc = hba__marshal_endlabel(kTagReqEnd, &b);
  return finish(rc, &b, out);
}

int hba_marshal_reply(const hba_reply *rep, sec_buffer_desc *out) {
  cas_outbuf b{};
  int rc = begin(rep, out, hba_marshal_reply_memcalc(rep), "hba_marshal_reply", "hba_marshal_reply_memcalc", &b);
  if (rc != 0) return rc;
  rc = cas__marshal_32int(kTagRepMagic, rep->hrp_magic, &b);
  if (rc == 0) rc = cas__marshal_32int(kTagRepVersion, rep->hrp_version, &b);
  if (rc == 0) rc = cas__marshal_32int(kTagRepFlags, rep->hrp_flags, &b);
  if (rc == 0) rc = cas__marshal_32int(kTagRepStatus, rep->hrp_status, &b);
  if (rc == 0) rc = cas__marshal_errblock(kTagRepError, rep->hrp_error, &b);
  if (rc == 0) rc = cas__marshal_seckey(kTagRepKey, &rep->hrp_key, &b);
  if (rc == 0) rc = put_bytes(kTagRepCreds, rep->hrp_creds, &b);
  if (rc == 0) rc = put_bytes(kTagRepIdentity, rep->hrp_identity, &b);
  if (rc == 0) rc = hba__marshal_endlabel(kTagRepEnd, &b);
  return finish(rc, &b, out);
}

int hba_marshal_creds(const hba_creds *cr, sec_buffer_desc *out) {
  cas_outbuf b{};
  int rc = begin(cr, out, hba_marshal_creds_memcalc(cr), "hba_marshal_creds", "hba_marshal_creds_memcalc", &b);
  if (rc != 0) return rc;
  rc = cas__marshal_32int(kTagCrMagic, cr->hcr_magic, &b);
  if (rc == 0) rc = cas__marshal_32int(kTagCrVersion, cr->hcr_version, &b);
  if (rc == 0) rc = cas__marshal_32int(kTagCrFlags, cr->hcr_flags, &b);
  if (rc == 0) rc = put_host(kTagCrClient, cr->hcr_client, cr->hcr_version, &b);
  if (rc == 0) rc = put_bytes(kTagCrEncdata, cr->hcr_encdata, &b);
  if (rc == 0) rc = hba__marshal_endlabel(kTagCrEnd, &b);
  return finish(rc, &b, out);
}

int hba_marshal_encdata(const hba_encdata *ed, sec_buffer_desc *out) {
  cas_outbuf b{};
  int rc =
      begin(ed, out, hba_marshal_encdata_memcalc(ed), "hba_marshal_encdata", "hba_marshal_encdata_memcalc", &b);
  if (rc != 0) return rc;
  const std::uint32_t v = ed->hed_version;
  rc = cas__marshal_32int(kTagEdMagic, ed->hed_magic, &b);
  if (rc == 0) rc = cas__marshal_32int(kTagEdVersion, v, &b);
  if (rc == 0) rc = cas__marshal_32int(kTagEdTimestamp, ed->hed_timestamp, &b);
  if (rc == 0) rc = put_host(kTagEdClientHost, ed->hed_client_host, v, &b);
  if (rc == 0) rc = put_text(kTagEdClientUser, ed->hed_client_user, &b);
  if (rc == 0) rc = put_host(kTagEdTarget, ed->hed_target, v, &b);
  if (rc == 0) rc = put_bytes(kTagEdSpare1, ed->hed_spare1, &b);
  if (rc == 0) rc = cas__marshal_32int(kTagEdKeyType, ed->hed_key_type, &b);
  if (rc == 0) rc = put_bytes(kTagEdKey, ed->hed_key, &b);
  if (rc == 0) rc = put_bytes(kTagEdSpare2, ed->hed_spare2, &b);
  if (rc == 0) rc = hba__marshal_endlabel(kTagEdEnd, &b);
  return finish(rc, &b, out);
}

// ---- decoders

int hba_unmarshal_request(const sec_buffer_desc *in, hba_request *req) {
  if (req != nullptr) *req = hba_request{};
  hba_request r{};
  int rc = decode(in, req, "hba_unmarshal_request", kTagReqMagic, kTagReqEnd, [&](std::uint16_t tag, cas_cursor *c) {
    switch (tag) {
      case kTagReqMagic: return cas__unmarshal_32int(c, &r.hrq_magic);
      case kTagReqVersion: return cas__unmarshal_32int(c, &r.hrq_version);
      case kTagReqFlags: return cas__unmarshal_32int(c, &r.hrq_flags);
      case kTagReqTargetName: return get_text(c, &r.hrq_target_name);
      case kTagReqTargetHost: return get_text(c, &r.hrq_target_host);
      case kTagReqData: return get_bytes(c, &r.hrq_data);
      default: return -1;
    }
  });
  if (rc != 0) {
    hba_release_request(&r);
    return rc;
  }
  *req = r;
  return 0;
}

int hba_unmarshal_reply(const sec_buffer_desc *in, hba_reply *rep) {
  if (rep != nullptr) *rep = hba_reply{};
  hba_reply r{};
  int rc = decode(in, rep, "hba_unmarshal_reply", kTagRepMagic, kTagRepEnd, [&](std::uint16_t tag, cas_cursor *c) {
    std::size_t n = 0;
    switch (tag) {
      case kTagRepMagic: return cas__unmarshal_32int(c, &r.hrp_magic);
      case kTagRepVersion: return cas__unmarshal_32int(c, &r.hrp_version);
      case kTagRepFlags: return cas__unmarshal_32int(c, &r.hrp_flags);
      case kTagRepStatus: return cas__unmarshal_32int(c, &r.hrp_status);
      case kTagRepError: return cas__unmarshal_errblock(c, &n, &r.hrp_error);
      case kTagRepKey: return cas__unmarshal_seckey(c, &n, &r.hrp_key);
      case kTagRepCreds: return get_bytes(c, &r.hrp_creds);
      case kTagRepIdentity: return get_bytes(c, &r.hrp_identity);
      default: return -1;
    }
  });
  if (rc != 0) {
    hba_release_reply(&r);
    return rc;
  }
  *rep = r;
  return 0;
}

int hba_unmarshal_creds(const sec_buffer_desc *in, hba_creds *cr) {
  if (cr != nullptr) *cr = hba_creds{};
  hba_creds r{};
  bool have_version = false;
  unsigned items = 0;
  int rc = decode(in, cr, "hba_unmarshal_creds", kTagCrMagic, kTagCrEnd, [&](std::uint16_t tag, cas_cursor *c) {
    int res = -1;
    switch (tag) {
      case kTagCrMagic: res = cas__unmarshal_32int(c, &r.hcr_magic); break;
      case kTagCrVersion:
        res = cas__unmarshal_32int(c, &r.hcr_version);
        have_version = res == 0;
        break;
      case kTagCrFlags: res = cas__unmarshal_32int(c, &r.hcr_flags); break;
      case kTagCrClient: res = get_host(c, r.hcr_version, have_version, &r.hcr_client); break;
      case kTagCrEncdata: res = get_bytes(c, &r.hcr_encdata); break;
      default: return -1;
    }
    if (res == 0) items |= 1u << (tag - kTagCrMagic);
    return res;
  });
  if (rc == 0 && items != 0x1F) rc = fail(4, kMsgMissingField);
  if (rc != 0) {
    hba_release_creds(&r);
    return rc;
  }
  *cr = r;
  return 0;
}

int hba_unmarshal_encdata(const sec_buffer_desc *in, hba_encdata *ed) {
  if (ed != nullptr) *ed = hba_encdata{};
  hba_encdata r{};
  bool have_version = false;
  unsigned items = 0;
  int rc = decode(in, ed, "hba_unmarshal_encdata", kTagEdMagic, kTagEdEnd, [&](std::uint16_t tag, cas_cursor *c) {
    int res = -1;
    switch (tag) {
      case kTagEdMagic: res = cas__unmarshal_32int(c, &r.hed_magic); break;
      case kTagEdVersion:
        res = cas__unmarshal_32int(c, &r.hed_version);
        have_version = res == 0;
        break;
      case kTagEdTimestamp: res = cas__unmarshal_32int(c, &r.hed_timestamp); break;
      case kTagEdClientHost: res = get_host(c, r.hed_version, have_version, &r.hed_client_host); break;
      case kTagEdClientUser: res = get_text(c, &r.hed_client_user); break;
      case kTagEdTarget: res = get_host(c, r.hed_version, have_version, &r.hed_target); break;
      case kTagEdSpare1: res = get_bytes(c, &r.hed_spare1); break;
      case kTagEdKeyType: res = cas__unmarshal_32int(c, &r.hed_key_type); break;
      case kTagEdKey: res = get_bytes(c, &r.hed_key); break;
      case kTagEdSpare2: res = get_bytes(c, &r.hed_spare2); break;
      default: return -1;
    }
    if (res == 0) items |= 1u << (tag - kTagEdMagic);
    return res;
  });
  if (rc == 0 && items != 0x3FF) rc = fail(4, kMsgMissingField);
  if (rc != 0) {
    hba_release_encdata(&r);
    return rc;
  }
  *ed = r;
  return 0;
}

// ---- release

void hba_release_request(hba_request *req) {
  if (req == nullptr) return;
  hba__free_buffer(&req->hrq_target_name);
  hba__free_buffer(&req->hrq_target_host);
  hba__free_buffer(&req->hrq_data);
  *req = hba_request{};
}

void hba_release_reply(hba_reply *rep) {
  if (rep == nullptr) return;
  cu_rel_error_1(rep->hrp_error);
  cas__safe_free(rep->hrp_key.hsk_key, rep->hrp_key.hsk_length > 0 ? static_cast<std::size_t>(rep->hrp_key.hsk_length) : 0);
  hba__free_buffer(&rep->hrp_creds);
  hba__free_buffer(&rep->hrp_identity);
  *rep = hba_reply{};
}

void hba_release_creds(hba_creds *cr) {
  if (cr == nullptr) return;
  hba__free_host_identity(&cr->hcr_client, cr->hcr_version);
  hba__free_buffer(&cr->hcr_encdata);
  *cr = hba_creds{};
}

void hba_release_encdata(hba_encdata *ed) {
  if (ed == nullptr) return;
  hba__free_host_identity(&ed->hed_client_host, ed->hed_version);
  hba__free_buffer(&ed->hed_client_user);
  hba__free_host_identity(&ed->hed_target, ed->hed_version);
  hba__free_buffer(&ed->hed_spare1);
  hba__free_buffer(&ed->hed_key);
  hba__free_buffer(&ed->hed_spare2);
  *ed = hba_encdata{};
}
