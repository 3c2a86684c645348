// Fuzz target of the client protocol's decoders: the bytes are taken as a
// command group (converted, checked, its set-up records decoded) and as a
// response group (converted, split, its answers decoded).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "proto/tav_client/command_records.h"
#include "proto/tav_client/error_detail.h"
#include "proto/tav_client/group_check.h"
#include "proto/tav_client/group_codec.h"
#include "proto/tav_client/group_convert.h"
#include "proto/tav_client/locale_info.h"
#include "proto/tav_client/setup_records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tavp;
  std::vector<std::uint8_t> g(data, data + size);
  if (convert_command_group(g.data(), g.size())) {
    check_command_group(g.data(), g.size(), 0, 1);
    std::vector<RecordRef> recs;
    if (split_group(g.data(), g.size(), recs))
      for (const RecordRef& r : recs) {
        const std::uint8_t* rec = g.data() + r.offset;
        SessionInfo si;
        decode_session_info(rec, r.length, si);
        std::vector<std::uint16_t> versions;
        decode_version_list(rec, r.length, versions);
        Blob b;
        if (record_blob(rec, r.length, kOffLocaleOff, kOffLocaleLen, b) && b.present) {
          LocaleInfo li;
          decode_locale_info(rec + b.offset, b.length, kHostOrder, li);
        }
      }
  }
  std::vector<std::uint8_t> rsp(data, data + size);
  if (convert_response_group(rsp.data(), rsp.size())) {
    std::vector<RecordRef> recs;
    if (split_group(rsp.data(), rsp.size(), recs))
      for (const RecordRef& r : recs) {
        SetupAnswer a;
        decode_setup_answer(rsp.data() + r.offset, r.length, kHostOrder, a);
      }
  }
  ErrorDetail d;
  decode_ced(data, size, ByteOrder::kBig, d);
  return 0;
}
