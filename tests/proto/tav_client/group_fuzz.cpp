// Fuzz target of the client protocol's decoders, through the calls the two
// ends make: the bytes are taken as a command group as the daemon reads one
// (the conversion check on its first bytes, the header and then the records
// converted when they are of the other order, the framing checked, its set-up
// records decoded) and as a response group as the client library reads one
// (converted, the header decoded, split, its answers decoded).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/kz_pmsg/kz_pmsg.h"
#include "proto/tav_client/command_records.h"
#include "proto/tav_client/error_detail.h"
#include "proto/tav_client/group_check.h"
#include "proto/tav_client/group_codec.h"
#include "proto/tav_client/group_header.h"
#include "proto/tav_client/locale_info.h"
#include "proto/tav_client/setup_records.h"

namespace {

void command_group(std::vector<std::uint8_t>& g) {
  using namespace tavp;
  int needs = 0;
  if (g.size() < kGroupFirstRead || kz_pmsg_chk_conv_1(g.data(), kGroupFirstRead, &needs) != 0) return;
  if (needs && (kz_pmsg_conv_grp_hdr_1(g.data(), g.size()) != 0 || kz_pmsg_conv_cmds_1(g.data(), g.size()) != 0))
    return;
  if (check_command_group(g.data(), g.size(), 0, 1) != 0) return;
  std::vector<RecordRef> recs;
  if (!split_group(g.data(), g.size(), recs)) return;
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

void response_group(std::vector<std::uint8_t>& g) {
  using namespace tavp;
  if (kz_pmsg_conv_rsp_grp_1(g.data(), g.size()) != 0) return;
  GroupHeader h;
  std::vector<RecordRef> recs;
  if (!decode_group_header(g.data(), g.size(), h) || !split_group(g.data(), g.size(), recs)) return;
  for (const RecordRef& r : recs) {
    SetupAnswer a;
    decode_setup_answer(g.data() + r.offset, r.length, kHostOrder, a);
    ErrorDetail d;
    decode_response_detail(g.data() + r.offset, r.length, kHostOrder, d);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> cmd(data, data + size);
  command_group(cmd);
  std::vector<std::uint8_t> rsp(data, data + size);
  response_group(rsp);
  tavp::ErrorDetail d;
  tavp::decode_ced(data, size, ByteOrder::kBig, d);
  return 0;
}
