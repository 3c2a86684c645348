// Fuzz target of every decoder of the authentication protocol (the envelope,
// the four records and the nested items, each given the same bytes) and of
// the daemon's own checks of credentials, as a worker runs them for an
// authenticate request: on keys and a trusted host list the daemon's key
// set-up made in a private directory. The bytes are checked as credentials;
// when the first byte is 1 the rest is taken as an encrypted-data record,
// which is wrapped and signed with the daemon's own key the way it makes
// credentials, so the checks behind the signature are reached too.
#include <stdlib.h>
#include <unistd.h>

#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "authsvcd/base/cas_globals.h"
#include "authsvcd/hba/credential_crypto.h"
#include "authsvcd/hba/records.h"
#include "authsvcd/hba/verification.h"
#include "authsvcd/keys/key_setup.h"
#include "platform/kz_cas/cas_config.h"
#include "platform/kz_cu/cu_error.h"
#include "proto/cas/envelope_codec.h"
#include "proto/cas/items_codec.h"
#include "proto/cas/records_codec.h"

namespace {

bool g_daemon_ready = false;
std::string g_dir;

// The daemon's settings and key set-up in a directory of this process.
bool set_up_daemon() {
  char tmpl[] = "/tmp/cas_proto_fuzz.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return false;
  g_dir = tmpl;
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(g_dir, ec);
  });
  const std::string cfg = g_dir + "/authsvcd.cfg";
  if (FILE *f = std::fopen(cfg.c_str(), "w")) {
    std::fprintf(f, "HBA_PRVKEYFILE = %s/kz_has.qkf\nHBA_PUBKEYFILE = %s/kz_has.pkf\nHBA_THLFILE = %s/kz_has.thl\n"
                 "HBA_KEYGEN_METHOD = RSA1024\nTRACE = OFF\n", g_dir.c_str(), g_dir.c_str(), g_dir.c_str());
    std::fclose(f);
  }
  setenv("KZ_CAS_CONFIG", cfg.c_str(), 1);
  setenv("KZ_FFDC_ERRLOG", (g_dir + "/errlog").c_str(), 1);
  setenv("KZ_FFDC_SYSLOG", "0", 1);
  if (int rc = casd__read_cfg(); rc != 0) {
    std::fprintf(stderr, "cas_proto_fuzz: configuration: %d\n", rc);
    return false;
  }
  setenv("DIZUR_TESTING_PVTK_FILE", cas__hba_private_key_fname, 1);
  setenv("DIZUR_TESTING_PUBK_FILE", cas__hba_public_key_fname, 1);
  setenv("DIZUR_TESTING_THL_FILE", cas__hba_trusted_host_list_fname, 1);
  const int rc = cas__setup_has();
  if (rc != 0) std::fprintf(stderr, "cas_proto_fuzz: key set-up: %d\n", rc);
  return rc == 0;
}

// hba__verify_creds for root, as the authenticate handler calls it.
void check(const void *creds, std::size_t length) {
  hba_request rq{cas::kRequestMagic, 1, 0, {0, nullptr}, {0, nullptr},
                 {static_cast<kz_int32_t>(length), const_cast<void *>(creds)}};
  hba_user user{};
  user.hu_name = {5, strdup("root")};
  char host[kHostNameRoom] = {};
  std::uint32_t version = 0;
  hba_reply reply;
  hba__reply_new(&reply);
  hba__verify_creds(&rq, &user, host, &version, &reply);
  hba__reply_delete(&reply, 0);
  hba__user_delete(&user);
  cu_set_no_error_1();
}

// An encrypted-data record wrapped and signed as the daemon makes
// credentials, then checked.
void check_signed(const uint8_t *data, size_t size) {
  sec_buffer_desc in{static_cast<kz_int32_t>(size), const_cast<uint8_t *>(data)};
  hba_encdata ed{};
  if (hba_unmarshal_encdata(&in, &ed) != 0) return;
  hba_keyref key;
  sec_buffer_desc sealed{static_cast<kz_int32_t>(size), std::malloc(size)};
  if (sealed.value != nullptr && hba__crypt_get_local_id(1, &key) == 0) {
    std::memcpy(sealed.value, data, size);
    if (hba__crypt_encdata(key, &sealed) == 0) {
      hba_creds cr{};
      cr.hcr_magic = cas::kCredsMagic;
      cr.hcr_version = ed.hed_version;
      cr.hcr_flags = ed.hed_version == 2 ? 2 : 0;
      cr.hcr_client = ed.hed_client_host;
      cr.hcr_encdata = sealed;
      sec_buffer_desc out{};
      if (hba_marshal_creds(&cr, &out) == 0) check(out.value, static_cast<std::size_t>(out.length));
      hba__free_buffer(&out);
    }
  }
  hba__free_buffer(&sealed);
  hba_release_encdata(&ed);
  cu_set_no_error_1();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  std::setlocale(LC_ALL, "C.UTF-8");
  g_daemon_ready = set_up_daemon();
  if (!g_daemon_ready) std::fprintf(stderr, "cas_proto_fuzz: the daemon's key set-up failed; decoders only\n");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0 || size > cas::kMaxFrameBody) return 0;
  sec_buffer_desc in{static_cast<kz_int32_t>(size), const_cast<uint8_t *>(data)};

  cas_xdata x{};
  if (cas__unmarshal_xdata(&in, &x) == 0) cas__release_xdata(&x);
  hba_request rq{};
  if (hba_unmarshal_request(&in, &rq) == 0) hba_release_request(&rq);
  hba_reply rp{};
  if (hba_unmarshal_reply(&in, &rp) == 0) hba_release_reply(&rp);
  hba_creds cr{};
  if (hba_unmarshal_creds(&in, &cr) == 0) hba_release_creds(&cr);
  hba_encdata ed{};
  if (hba_unmarshal_encdata(&in, &ed) == 0) hba_release_encdata(&ed);

  cas_cursor c{data, data + size};
  std::size_t n = 0;
  cu_error_t *err = nullptr;
  if (cas__unmarshal_errblock(&c, &n, &err) == 0) cu_rel_error_1(err);
  c = cas_cursor{data, data + size};
  hba_skey key{};
  if (cas__unmarshal_seckey(&c, &n, &key) == 0) cas__safe_free(key.hsk_key, key.hsk_length);
  c = cas_cursor{data, data + size};
  hba_hostidlist list{};
  if (cas__unmarshal_hostidlist(&c, &list) == 0) cas__release_hostidlist(&list, 0);

  if (g_daemon_ready) {
    check(data, size);
    if (size > 1 && data[0] == 1) check_signed(data + 1, size - 1);
  }
  cu_set_no_error_1();
  return 0;
}
