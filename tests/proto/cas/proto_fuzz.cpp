// Fuzz target of every decoder of the authentication protocol: the envelope,
// the four records and the nested items, each given the same bytes.
#include <clocale>
#include <cstddef>
#include <cstdint>

#include "proto/cas/envelope_codec.h"
#include "proto/cas/items_codec.h"
#include "proto/cas/records_codec.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  std::setlocale(LC_ALL, "C.UTF-8");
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
  return 0;
}
