/*
 * Stands in for a connected client: it owns copies of its script and directory names, and turns
 * each notice sent to it into text that is counted, remembered and passed to the sink if one is
 * set.
 */
#include "test_client.h"

#include "peergrpd/protocol/supp_notice.h"
#include "peergrpd/runtime/trace_stream.h"

namespace grptest {

TestClient::TestClient(pid_t pid, uid_t uid, gid_t gid, std::string name)
    : pid_(pid), uid_(uid), gid_(gid), name_(std::move(name)) {}

TestClient::~TestClient() {
  delete script_;
  delete dir_;
}

void TestClient::SetScript(const std::string& path) {
  // Replacing the script frees the old one, so a pointer got earlier from GetDeactivateScript()
  // dangles.
  delete script_;
  script_ = new STSuppNames(path.c_str(), static_cast<unsigned int>(path.size()));
}

void TestClient::SetDirectory(const std::string& dir) {
  delete dir_;
  dir_ = new STSuppNames(dir.c_str(), static_cast<unsigned int>(dir.size()));
}

void TestClient::SendMessage(SSuppNotice* notice) {
  ++notices;
  auto* rec = dynamic_cast<SRecordedNotice*>(notice);
  // Notices other than SRecordedNotice are described by their type number alone.
  lastNotice = rec ? rec->Describe() : std::string("type=") + std::to_string(notice->NoticeType());
  if (sink) sink("notice " + name_ + " " + lastNotice);
}

TraceStream& TestClient::WriteId(TraceStream& ts) const { return ts << "[client " << name_.c_str() << "]"; }

}  // namespace grptest
