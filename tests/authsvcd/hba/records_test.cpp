// The service's own records: new ones carry the magic and version the
// service and its peers check, fill and encode as credentials a target
// reads back, and release whole, host id lists included.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "authsvcd/hba/client_identity.h"
#include "authsvcd/hba/records.h"
#include "proto/cas/items_codec.h"
#include "proto/cas/records_codec.h"
#include "tests/platform/kz_cas/program_settings.h"

namespace {

sec_buffer_desc text(const char *s) { return {static_cast<kz_int32_t>(std::strlen(s) + 1), strdup(s)}; }

TEST(ServiceRecords, ANewRequestIsOneTheServiceAccepts) {
  hba_request *r = hba__request_new();
  ASSERT_NE(r, nullptr);
  r->hrq_target_name = text("root");
  r->hrq_target_host = text("nodeB");
  sec_buffer_desc wire{};
  ASSERT_EQ(hba_marshal_request(r, &wire), 0);
  ASSERT_GE(wire.length, 2);
  const auto *b = static_cast<const unsigned char *>(wire.value);
  EXPECT_EQ(b[wire.length - 2], 0xB0);  // the request's end label closes it
  EXPECT_EQ(b[wire.length - 1], 0xAF);
  hba_request checked{};
  EXPECT_EQ(hba__request_create(&wire, &checked), 0);
  EXPECT_STREQ(static_cast<const char *>(checked.hrq_target_host.value), "nodeB");
  hba__request_delete(&checked);
  hba__free_buffer(&wire);
  hba__request_delete(r);
  std::free(r);
}

TEST(ServiceRecords, NewCredentialsAndEncryptedDataOfVersion2RoundTripAndReleaseWhole) {
  hba_creds *cr = hba__creds_new();
  hba_encdata *ed = hba__encdata_new();
  ASSERT_NE(cr, nullptr);
  ASSERT_NE(ed, nullptr);
  EXPECT_EQ(cr->hcr_magic, cas::kCredsMagic);
  EXPECT_EQ(cr->hcr_version, cas::HBA_C_CREDS_V1);
  EXPECT_EQ(ed->hed_magic, cas::kEncdataMagic);
  EXPECT_EQ(ed->hed_version, cas::HBA_C_CREDS_V1);

  auto list = [](const char *name) {
    auto *l = static_cast<hba_hostidlist *>(std::calloc(1, sizeof(hba_hostidlist)));
    EXPECT_EQ(hba__add_host_to_list(name, cas::HBA_C_IDV_TYPE_IPADDR, l), 0);
    return sec_buffer_desc{static_cast<kz_int32_t>(l->hil_count * 12), l};
  };
  ed->hed_version = cas::HBA_C_CREDS_V2;
  ed->hed_timestamp = 1234;
  ed->hed_client_host = list("10.0.0.5");
  ed->hed_client_user = text("alice");
  ed->hed_target = list("root@10.0.0.6");
  sec_buffer_desc sealed{};
  ASSERT_EQ(hba_marshal_encdata(ed, &sealed), 0);
  cr->hcr_version = cas::HBA_C_CREDS_V2;
  cr->hcr_flags = 2;
  cr->hcr_client = list("10.0.0.5");
  cr->hcr_encdata = sealed;
  sec_buffer_desc wire{};
  ASSERT_EQ(hba_marshal_creds(cr, &wire), 0);

  hba_creds back{};
  ASSERT_EQ(hba_unmarshal_creds(&wire, &back), 0);
  hba_encdata inner{};
  ASSERT_EQ(hba_unmarshal_encdata(&back.hcr_encdata, &inner), 0);
  EXPECT_EQ(inner.hed_timestamp, 1234u);
  const auto *target = static_cast<const hba_hostidlist *>(inner.hed_target.value);
  ASSERT_EQ(target->hil_count, 1u);
  EXPECT_STREQ(target->hil_entries[0].hid_name, "root@10.0.0.6");
  hba_release_encdata(&inner);
  hba_release_creds(&back);
  hba__free_buffer(&wire);
  hba__creds_release(cr);    // the list and the sealed bytes with it
  hba__encdata_release(ed);  // both lists and the user
  hba__creds_release(nullptr);
  hba__encdata_release(nullptr);
}

}  // namespace
