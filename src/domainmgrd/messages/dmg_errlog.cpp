#include "domainmgrd/messages/dmg_errlog.h"

#include <cstring>

#include "domainmgrd/messages/dmg_messages.h"
#include "platform/catalog/catalog.h"

namespace dmg {

namespace {

constexpr int kDescSet = 9;

const fc_err_detail_t kVersions[] = {
    {8, kDescSet, 14, "Domain Configuration Version", FC_ERROR_DETAIL_HEX},
    {8, kDescSet, 15, "Node Configuration Version", FC_ERROR_DETAIL_HEX},
};
const fc_err_detail_t kDomainName[] = {
    {80, kDescSet, 8, "Peer Domain Name", FC_ERROR_DETAIL_ALPHA},
};
// The error-detail items as the error log's readers know this manager's
// entries: 4 + 20 + 4 + 4 + 68 = 100 bytes. The packed detail
// (packErrorDetail) holds the set and the number in 16 bits each, which
// together fill the four bytes of "Message Set"; "Message Identifier" then
// covers the first insert's type word.
#define DMG_ERROR_DETAIL                                                    \
  {                                                                         \
    {4, kDescSet, 9, "Error Code", FC_ERROR_DETAIL_HEX},                    \
        {20, kDescSet, 10, "Message Catalog Name", FC_ERROR_DETAIL_ALPHA},  \
        {4, kDescSet, 11, "Message Set", FC_ERROR_DETAIL_DEC},              \
        {4, kDescSet, 12, "Message Identifier", FC_ERROR_DETAIL_DEC},       \
        {68, kDescSet, 13, "Message Inserts", FC_ERROR_DETAIL_HEX},         \
  }
const fc_err_detail_t kDetail9[] = DMG_ERROR_DETAIL;
const fc_err_detail_t kDetail14[] = DMG_ERROR_DETAIL;
const fc_err_detail_t kDetail15[] = DMG_ERROR_DETAIL;
const fc_err_detail_t kDetail16[] = DMG_ERROR_DETAIL;
#undef DMG_ERROR_DETAIL

const norq_rmf::RMRspMap kLocalRspMap[] = {{2632, 1, 999, kCatalog, kSet}};

}  // namespace

const fc_err_tbl_t fc_errtbl_DomainMgr[kErrlogEntries] = {
    {0, "DOMAINMGR_STARTED_ST", kDescSet, 1, "ZEQ.DomainMgr daemon has started. ", 0, nullptr},
    {0, "DOMAINMGR_STOPPED_ST", kDescSet, 3, "ZEQ.DomainMgr daemon has been stopped.", 0, nullptr},
    {0, "DOMAINMGR_NOQUORUM_ER", kDescSet, 16,
     "The operational quorum state of the active peer domain has changed to NO_QUORUM. \nThis indicates that "
     "recovery of cluster resources can no longer occur and that \nthe node may be rebooted or halted in order to "
     "ensure that critical resources \nare released so that they can be recovered by another sub-domain that may "
     "have \noperational quorum.",
     0, nullptr},
    {0, "DOMAINMGR_PENDINGQUORUM_ER", kDescSet, 17,
     "The operational quorum state of the active peer domain has changed to PENDING_QUORUM. \nThis state usually "
     "indicates that exactly half of the nodes that are defined in the \npeer domain are online.  In this state "
     "cluster resources cannot be recovered although \nnone will be stopped explicitly.",
     0, nullptr},
    {0, "DOMAINMGR_HASQUORUM_ST", kDescSet, 18,
     "The operational quorum state of the active peer domain has changed to HAS_QUORUM. \nIn this state, cluster "
     "resources may be recovered and controlled as needed by \nmanagement applications.",
     0, nullptr},
    {0, "DOMAINMGR_REBOOTOS_ER", kDescSet, 26,
     "The operating system is being rebooted to ensure that critical resources are \nstopped so that another "
     "sub-domain that has operational quorum may recover \nthese resources without causing corruption or conflict.",
     0, nullptr},
    {0, "DOMAINMGR_HALTOS_ER", kDescSet, 27,
     "The operating system is being halted to ensure that critical resources are \nstopped so that another "
     "sub-domain that has operational quorum may recover \nthese resources. without causing corruption or conflict.",
     0, nullptr},
    {0, "DOMAINMGR_EXITCS_ER", kDescSet, 28,
     "The cluster software will be forced to recycle the node through an offline/online \ntransition to recover "
     "from an error.  Note that this will not guarantee that critical \ncluster resources are stopped and "
     "therefore does not prevent corruption or conflict \nif another sub-domain attempts to recover these "
     "resources.",
     0, nullptr},
    {0, "DOMAINMGR_EXIT_CONFIG_ST", kDescSet, 34,
     "The peer domain configuration manager daemon (domainmgrd) is exiting due \nto the local node's "
     "configuration version being different from that of the \nactive domain. The daemon will be restarted "
     "automatically and the configuration \nof the local node will be synchronized with the domain.",
     2, kVersions},
    {0, "DOMAINMGR_EXIT_COMMIT_ER", kDescSet, 36,
     "A configuration change was applied but could not be committed so the node \nwill be taken offline and back "
     "online.  During the online processing the \nconfiguration will be synchronized if the problem as been "
     "cleared.",
     5, kDetail9},
    {0, "DOMAINMGR_EXIT_GS_ER", kDescSet, 39,
     "The peer domain configuration manager daemon (domainmgrd) is exiting due to \nthe Rudor Adururer subsystem "
     "terminating.  The configuration manager daemon will \nrestart automatically, synchronize the nodes "
     "configuration with the domain and \nrejoin the domain if possible.",
     0, nullptr},
    {0, "DOMAINMGR_MERGE_ST", kDescSet, 43,
     "The sub-domain containing the local node is being dissolved because another \nsub-domain has been detected "
     "that takes precedence over it.  Rudor adururer \nwill be ended on each node of the local sub-domain which "
     "will cause the \nconfiguration manager daemon (domainmgrd) to force the node offline and \nthen bring it "
     "back online in the surviving domain.",
     0, nullptr},
    {0, "DOMAINMGR_ONLINE_ST", kDescSet, 46, "The node is online in the domain indicated in the detail data.", 1,
     kDomainName},
    {0, "DOMAINMGR_OFFLINE_ST", kDescSet, 53, "The node is offline.", 0, nullptr},
    {0, "DOMAINMGR_OFFLINEFAILED_ER", kDescSet, 57,
     "An error was encountered while the node was being taken offline.  The \nconfiguration manager daemon "
     "(domainmgrd) will exit and restart in an \nattempt to recover form this error.",
     5, kDetail14},
    {0, "DOMAINMGR_ONLINEFAILED_ER", kDescSet, 60,
     "An error was encountered while the node was being brought online.  The \nconfiguration manager daemon "
     "(domainmgrd) will attempt to return \nthe node to an offline state.",
     5, kDetail15},
    {0, "DOMAINMGR_ERROR_ER", kDescSet, 60,
     "An internal error was encountered in the configuration manager daemon (domainmgrd).", 5, kDetail16},
};

int errlog_level(int entry) {
  if (entry < 0 || entry >= kErrlogEntries) return 1;
  const char* label = fc_errtbl_DomainMgr[entry].error_label;
  std::size_t n = std::strlen(label);
  return n > 3 && std::strcmp(label + n - 3, "_ST") == 0 ? 2 : 1;
}

void log_error(int entry, const char* file, int line, const char* version, int level, const void* detail,
               int detailLength, const char* detailFile) {
  if (entry < 0 || entry >= kErrlogEntries) return;
  const fc_err_tbl_t& row = fc_errtbl_DomainMgr[entry];
  kz_catd_t catd = kz_catopen(kCatalog, KZ_CAT_LOCALE);
  char text[946];
  fc_mk_syslog_msg_1(&row, static_cast<const char*>(detail), detail ? detailLength : 0, text, sizeof text, catd);
  fc_eid_t id;
  fc_log_error_1(id, nullptr, "DomainMgr", "NORQ", file ? file : "", version ? version : "", line, 0, level,
                 row.error_id, detail, detail ? detailLength : 0, detailFile, "%s", text);
  if (catd != KZ_CATD_NONE) kz_catclose(catd);
}

void packErrorDetail(const cu_error_t* err, void* buffer, unsigned size) {
  auto* b = static_cast<unsigned char*>(buffer);
  if (!b) return;
  std::memset(b, 0, size);
  if (size < 28 || !err) return;
  std::uint32_t code = static_cast<std::uint32_t>(err->cu_error_id);
  std::memcpy(b, &code, 4);
  if (err->cu_msg_cat) std::strncpy(reinterpret_cast<char*>(b + 4), err->cu_msg_cat, 19);
  std::uint16_t set = static_cast<std::uint16_t>(err->cu_msg_set), num = static_cast<std::uint16_t>(err->cu_msg_num);
  std::memcpy(b + 24, &set, 2);
  std::memcpy(b + 26, &num, 2);
  unsigned at = 28, left = size - 28;
  for (std::uint32_t i = 0; i < err->cu_arg_cnt && err->cu_args && left > 0; ++i) {
    const cu_error_arg_t& a = err->cu_args[i];
    std::uint32_t type = static_cast<std::uint32_t>(a.cu_arg_type);
    if (a.cu_arg_type == CU_ERROR_ARG_INT || a.cu_arg_type == CU_ERROR_ARG_LONG) {
      if (left <= 8) break;
      std::int32_t v = a.cu_arg_type == CU_ERROR_ARG_INT ? a.cu_arg_value.cu_arg_int
                                                         : static_cast<std::int32_t>(a.cu_arg_value.cu_arg_long);
      std::memcpy(b + at, &type, 4);
      std::memcpy(b + at + 4, &v, 4);
      at += 8;
      left -= 8;
    } else if (a.cu_arg_type == CU_ERROR_ARG_LONG_LONG || a.cu_arg_type == CU_ERROR_ARG_DOUBLE) {
      if (left <= 12) break;
      std::memcpy(b + at, &type, 4);
      if (a.cu_arg_type == CU_ERROR_ARG_DOUBLE)
        std::memcpy(b + at + 4, &a.cu_arg_value.cu_arg_double, 8);
      else
        std::memcpy(b + at + 4, &a.cu_arg_value.cu_arg_long_long, 8);
      at += 12;
      left -= 12;
    } else if (a.cu_arg_type == CU_ERROR_ARG_CHAR_STR) {
      if (left <= 8) break;
      const char* s = a.cu_arg_value.cu_arg_char_str ? a.cu_arg_value.cu_arg_char_str : "";
      std::size_t n = strnlen(s, left - 5);
      std::memcpy(b + at, &type, 4);
      std::memcpy(b + at + 4, s, n);  // the NUL and padding are the zero fill
      unsigned used = static_cast<unsigned>((4 + n + 1 + 3) & ~static_cast<std::size_t>(3));
      if (used >= left) break;
      at += used;
      left -= used;
    } else {
      break;
    }
  }
}

void DMGMapError(int rc, cu_error_t** err) {
  norq_rmf::RMMapError(rc, err, norq_rmf::RMErrorMapTable_default, norq_rmf::RMErrorMapCount);
}

cu_error_t* DMGMapRspToError(const norq_rmf::RMRspError& rsp, int createIfNoMatch) {
  cu_error_t* e = norq_rmf::RMMapRspToError(rsp, kLocalRspMap, 1, 0);
  if (!e) e = norq_rmf::RMMapRspToError(rsp, norq_rmf::RMRspMap_default, norq_rmf::RMRspMapSize, createIfNoMatch);
  return e;
}

}  // namespace dmg
