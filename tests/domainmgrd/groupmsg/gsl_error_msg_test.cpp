// The error a voter attaches to its reject vote: what one node builds the
// proposer reads back (the node, the catalog message and its inserts), and a
// message cut or tampered with yields nothing rather than a wild read.
#include <gtest/gtest.h>

#include <cstring>

#include "domainmgrd/groupmsg/gsl_error_format.h"
#include "domainmgrd/groupmsg/gsl_error_msg.h"

namespace {

using namespace dmg;

TEST(RejectErrorMessage, CarriesTheRefusingNodeAndItsErrorAcross) {
  cu_error_t* e = nullptr;
  ASSERT_EQ(cu_pkg_error_1(&e, 33, nullptr, "ZEQ.DomainMgr.cat", 1, 72, "%1$s on %2$d nodes (%3$lld)", "quorum", 2,
                           1234567890123LL),
            0);
  std::vector<unsigned char> m = buildGSLErrorMsg(0x7a00000000000002ull, 2, e);
  ASSERT_GE(m.size(), kGSLMsgHeaderSize);
  EXPECT_TRUE(isGSLMsgHdr(m.data(), m.size()));
  std::uint64_t node = 0;
  cu_error_t* back = convertGSLMsgToError(m.data(), m.size(), &node);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(node, 0x7a00000000000002ull);
  EXPECT_EQ(back->cu_error_id, 33);
  EXPECT_EQ(back->cu_msg_num, 72);
  EXPECT_STREQ(back->cu_msg_cat, "ZEQ.DomainMgr.cat");
  char* text = nullptr;
  ASSERT_EQ(cu_get_errmsg_1(back, &text), 0);
  EXPECT_STREQ(text, "quorum on 2 nodes (1234567890123)");
  cu_rel_errmsg_1(text);
  cu_rel_error_1(back);

  // Cut anywhere, or with a length or offset pointing outside, it is refused.
  for (std::size_t cut = 0; cut < m.size(); ++cut)
    EXPECT_EQ(convertGSLMsgToError(m.data(), cut, &node), nullptr) << cut;
  std::vector<unsigned char> bad = m;
  bad[44] = bad[45] = bad[46] = bad[47] = 0xff;  // the default text's offset
  EXPECT_EQ(convertGSLMsgToError(bad.data(), bad.size(), &node), nullptr);
  bad = m;
  bad[35] = 200;  // more inserts than the message holds
  EXPECT_EQ(convertGSLMsgToError(bad.data(), bad.size(), &node), nullptr);
  bad = m;
  bad.back() = 'x';  // the last text loses its NUL
  EXPECT_EQ(convertGSLMsgToError(bad.data(), bad.size(), &node), nullptr);
  cu_rel_error_1(e);
}

TEST(RejectErrorMessage, LongTextsAreCutToOneProviderMessage) {
  std::string big(5000, 'z');
  cu_error_t* e = nullptr;
  ASSERT_EQ(cu_pkg_error_1(&e, 1, nullptr, "c.cat", 1, 1, "%1$s", big.c_str()), 0);
  std::vector<unsigned char> m = buildGSLErrorMsg(1, 1, e);
  EXPECT_LE(m.size(), kMaxGSLMsgSize);
  cu_error_t* back = convertGSLMsgToError(m.data(), m.size(), nullptr);
  ASSERT_NE(back, nullptr);
  cu_rel_error_1(back);
  cu_rel_error_1(e);
}

}  // namespace
