#include "platform/kz_cu/cu_error.h"
#include "platform/kz_pmsg/kz_pmsg.h"
#include "proto/tav_client/group_convert.h"
#include "proto/tav_client/group_header.h"

namespace {

constexpr const char* kCatalog = "kzpmsg.cat";

int bad_group() {
  return cu_set_error_1(KZ_PMSG_EFORMAT, nullptr, kCatalog, 1, 5, "The group header is malformed.");
}

}  // namespace

int kz_pmsg_chk_conv_1(const void* head, std::size_t length, int* needs_conversion) {
  if (!head || !needs_conversion || length < tavp::kPmsgHeaderSize)
    return cu_set_error_1(KZ_PMSG_EINVAL, nullptr, kCatalog, 1, 1, "A required argument is missing.");
  const auto* b = static_cast<const std::uint8_t*>(head);
  if (b[tavp::kOffPmsgProtoType] != tavp::kProtoClient) return bad_group();
  *needs_conversion = tavp::group_order(b) != kHostOrder;
  return KZ_PMSG_OK;
}

int kz_pmsg_conv_grp_hdr_1(void* group, std::size_t length) {
  auto* g = static_cast<std::uint8_t*>(group);
  if (!g || length < tavp::kGroupFixedSize) return bad_group();
  ByteOrder from = tavp::group_order(g);
  if (from == kHostOrder) return KZ_PMSG_OK;
  return tavp::swap_group_header(g, length, from) ? KZ_PMSG_OK : bad_group();
}

int kz_pmsg_conv_cmds_1(void* group, std::size_t length) {
  auto* g = static_cast<std::uint8_t*>(group);
  if (!g || length < tavp::kGroupFixedSize) return bad_group();
  if (!tavp::convert_command_records(g, length, other_order(kHostOrder)))
    return cu_set_error_1(KZ_PMSG_EFORMAT, nullptr, kCatalog, 1, 6, "The group cannot be converted with bounded work.");
  return KZ_PMSG_OK;
}

int kz_pmsg_conv_rsp_hdr_1(void* header, std::size_t length) {
  auto* g = static_cast<std::uint8_t*>(header);
  if (!g || length < tavp::kGroupFixedSize) return bad_group();
  return tavp::swap_group_header(g, length, kHostOrder) ? KZ_PMSG_OK : bad_group();
}

int kz_pmsg_conv_rsp_grp_1(void* group, std::size_t length) {
  auto* g = static_cast<std::uint8_t*>(group);
  if (!g) return bad_group();
  return tavp::convert_response_group(g, length) ? KZ_PMSG_OK : bad_group();
}
