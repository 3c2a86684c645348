// The host-membership group's manager: runs of joins and of failures in the
// unsent queue become one protocol each on the sent queue (the run queue),
// from which the group takes them in order. Nothing goes over the network.
#include "peergrpd/group/s_group.h"
#include "peergrpd/protocol/protocol_kinds.h"
#include "peergrpd/protocol/s_protocol_mgr.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/trace_stream.h"

// Takes from the sent queue alone, so the base class's ranking of announcements, failures and
// joins does not apply: protocols run in the order SendToGL filed them.
SVProtocol* SProtocolMgrHostMbr::GetNextProtocol() { return sent.Take(); }

SVProtocol* SProtocolMgrHostMbr::GetNextSubscribeProtocol() { return subscribe.Take(); }

// Batches only neighbours of the same type, which keeps joins and failures in their relative
// order. Unsent join A, join B, failure C, join D become three sent protocols: join A+B, failure
// C, join D, and 3 is returned. The result counts batches, not the proposals that went into them.
int SProtocolMgrHostMbr::SendToGL() {
  if (unsent.entries == 0) {
    GS_TRACE(TRACE_DEBUG3) << "In ProtocolMgrHostMbr::SendToGL - no protocols to be sent." << endl;
    return 0;
  }
  int moved = 0;
  int runType = -1;
  SJoinProtocol* joinBatch = nullptr;
  SFailureProtocol* failureBatch = nullptr;
  // Files the open batch, if there is one. The initial runType of -1 matches neither type, so the
  // call made at the first protocol does nothing.
  auto closeRun = [&]() {
    if (runType == SVProtocol::kProtJoin && joinBatch) {
      SaveSentProtocol(joinBatch);
      joinBatch = nullptr;
      ++moved;
    } else if (runType == SVProtocol::kProtFailureLeave && failureBatch) {
      SaveSentProtocol(failureBatch);
      failureBatch = nullptr;
      ++moved;
    }
  };
  int n = unsent.entries;
  for (int i = 0; i < n; ++i) {
    SVProtocol* p = unsent.Take();
    if (!(p->GetState() & SVProtocol::kPrStatUnsubmitted))
      Fatal("Unsent protocol is not in unsent state!", p, "SVProtocol::kPrStatUnsubmitted & pState", __FILE__,
            __LINE__);
    // An invalid protocol is dropped before the type is looked at, so it does not split a run: two
    // joins with an invalid failure between them still form one batch.
    if (!p->IsProtocolValid()) {
      p->ProtocolIsInvalid();
      delete p;
      continue;
    }
    int type = p->GetType();
    if (type != SVProtocol::kProtJoin && type != SVProtocol::kProtFailureLeave) {
      GS_TRACE(TRACE_FYI) << "Unsupported unsent protocol type for host membership group!" << endl;
      p->WriteDataLevel(_traceStream, TraceLevel(TRACE_FYI));
      ha_assert("(_pType == SVProtocol::kProtJoin) || (_pType == SVProtocol::kProtFailureLeave)", __FILE__,
                __LINE__, HA_BUILD_STAMP, nullptr);
    }
    // The type has changed, so the finished batch is filed before the new one starts.
    if (runType != type) {
      closeRun();
      runType = type;
    }
    if (type == SVProtocol::kProtJoin) {
      auto* j = static_cast<SJoinProtocol*>(p);
      if (joinBatch == nullptr) {
        joinBatch = j;
      } else {
        joinBatch->BatchTogether(j);
        j->DisownProtocol();
        delete j;
      }
    } else {
      auto* f = static_cast<SFailureProtocol*>(p);
      if (failureBatch == nullptr) {
        failureBatch = f;
      } else {
        failureBatch->BatchTogether(f);
        f->DisownProtocol();
        delete f;
      }
    }
  }
  // No change of type follows the last run, so it has to be closed here.
  closeRun();
  GS_TRACE(TRACE_DEBUG3) << "Sent [" << moved << "] protocols to the GL!" << endl;
  return moved;
}

// Works on the subscribe queue, where the base class goes through the unsent queue. Each
// subscription is given one Execute and then deleted, whether or not it reports completion.
void SProtocolMgrHostMbr::RejectUnsentSubscriptions() {
  int n = subscribe.entries;
  for (int i = 0; i < n; ++i) {
    SVProtocol* p = subscribe.Take();
    if (p->GetType() != SVProtocol::kProtSubscribe)
      Fatal("Rejecting pending subscriptions, should be nothing but subscribe protocols here!", p,
            "SVProtocol::kProtSubscribe == _protPtr->GetType()", __FILE__, __LINE__);
    p->Execute();
    delete p;
  }
}

