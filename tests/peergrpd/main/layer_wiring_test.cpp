// Guards how the program ties the broadcast layer to the daemon: the layer
// reads the daemon's code level and domain information (a level no daemon
// speaks is refused without stopping the daemon), and the controller's
// broadcast-layer status answers from the layer once it runs, and says that it
// does not run before.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "layer_fixture.h"
#include "peergrpd/broadcast/context/pb_domain_context.h"
#include "peergrpd/broadcast/wire/pb_container.h"
#include "peergrpd/broadcast/wire/pb_payload_converters.h"
#include "peergrpd/messages/msg_byte_order.h"
#include "peergrpd/daemon/code_level.h"
#include "peergrpd/daemon/daemon_layer_hooks.h"
#include "peergrpd/daemon/domain_info.h"
#include "peergrpd/main/upper_layers.h"
#include "peergrpd/runtime/daemon_hooks.h"
#include "peergrpd/runtime/trace_stream.h"

namespace {

std::string gReply;

class Wiring : public pbtest::LayerTest {
 public:
  void SetUp() override {
    LayerTest::SetUp();
    RegisterUpperLayers();
  }
  // The status entry as the controller's request 778 runs it: information
  // tracing on, trace lines into the reply.
  std::string Status() {
    gReply.clear();
    DaemonHooks saved = GetDaemonHooks();
    DaemonHooks capture = saved;
    capture.informPuts = [](const char* text) { gReply += text; };
    SetDaemonHooks(capture);
    TraceLevel level = _traceStream.GetGlobalTraceLevel();
    _traceStream.SetGlobalTraceLevel(TraceLevel(level.level | TRACE_FYI));
    _traceStream.StartOPCTLOutput();
    GetDaemonLayerHooks().pbsStatus();
    _traceStream.StopOPCTLOutput();
    _traceStream.SetGlobalTraceLevel(level);
    SetDaemonHooks(saved);
    return gReply;
  }
};

TEST_F(Wiring, LayerReadsTheDaemonsCodeLevelAndDomain) {
  ::setenv("HA_DOMAIN_TYPE", "CLUSTER", 1);
  ::setenv("COHORT_ENVIRONMENT", "KAPT", 1);
  ::setenv("COHORTD_CODELEVEL", "11", 1);
  ASSERT_TRUE(gDomainInfo.SetDomain());
  EXPECT_EQ(PBDomain::CodeLevel(), 11) << "the broadcast layer does not see the domain's code level";
  EXPECT_EQ(PBDomain::TrueDaemonLevel(), static_cast<int>(gkTrueDaemonLevel.GetCodeLevel()));
  EXPECT_TRUE(PBDomain::IsDomainCLUSTER());
  EXPECT_FALSE(PBDomain::IsDomainFELK());
  EXPECT_FALSE(PBDomain::IsDomainMgrEnv());
  EXPECT_FALSE(PBDomain::IsPeerDomainEnv());
  auto* c = new PBContainer(0);
  EXPECT_EQ(c->codeLevel, 11) << "messages are not stamped with the domain's level";
  c->DecrementReferenceCount();

  // A level announced by another daemon.
  PBDomain::SetCodeLevel(9, 2048, "gCodeLevel");
  EXPECT_EQ(gCodeLevel.GetCodeLevel(), 9);
  PBDomain::SetCodeLevel(16, 2048, "gCodeLevel");
  EXPECT_EQ(gCodeLevel.GetCodeLevel(), 9) << "a level no daemon speaks was adopted";
  EXPECT_EQ(LogCount("Refusing invalid codeLevel 16"), 1);

  PBDomain::SetDomainMix(false);
  EXPECT_FALSE(gDomainInfo.IsDomainMixed());
  PBDomain::SetDomainMix(true);
  EXPECT_TRUE(gDomainInfo.IsDomainMixed());
}

TEST_F(Wiring, BroadcastStatusBeforeAndAfterTheLayerStarts) {
  EXPECT_EQ(Status(), "The broadcast layer is not running.\n");
  StartLayer(1);
  Group({1, 2, 3});
  std::string status = Status();
  EXPECT_NE(status.find("1.1 group1: HWM 0 LWM 0 weAreTheGL  \n"), std::string::npos) << status;
  EXPECT_NE(status.find("\t2: HWM=0: lastType1="), std::string::npos) << status;
  EXPECT_EQ(status.find("not running"), std::string::npos) << status;
}

}  // namespace

namespace {
void otherConverter(PBContainer*) {}
}  // namespace

TEST(GroupLayerWiring, TheGroupLayerAddsItsConverterAndKeepsTheOthers) {
  PBPayloadConverters before = PBGetPayloadConverters();
  PBPayloadConverters withOthers = before;
  withOthers.metagroupBroadcast = otherConverter;
  PBSetPayloadConverters(withOthers);
  RegisterUpperLayers();
  const PBPayloadConverters& now = PBGetPayloadConverters();
  EXPECT_EQ(now.supplicantBroadcastOrMessage, &decodeEndian_kSupplicantBroadcastOrMessage);
  EXPECT_EQ(now.metagroupBroadcast, &otherConverter);
  PBSetPayloadConverters(before);
}
