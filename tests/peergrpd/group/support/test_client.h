// A client connection as the group layer sees it, for tests: fixed identity,
// an optional deactivate script and directory, a member table, and a sink
// that receives a line for every notice the layer queues to it.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>

#include "peergrpd/group/supplicant.h"
#include "peergrpd/values/st_supp_names.h"

namespace grptest {

class TestClient : public SSupplicant {
 public:
  TestClient(pid_t pid, uid_t uid, gid_t gid, std::string name);
  ~TestClient() override;

  pid_t GetPid() const override { return pid_; }
  uid_t GetUid() const override { return uid_; }
  gid_t GetGid() const override { return gid_; }
  const STSuppNames* GetDeactivateScript() const override { return script_; }
  const STSuppNames* GetCurrDirectory() const override { return dir_; }
  int StartActiveProtocol() override { return ++active; }
  int EndActiveProtocol() override { return --active; }
  void SendMessage(SSuppNotice* notice) override;
  void AddMember(SVSuppMember* member, int token) override { members[token] = member; }
  void RemoveMember(int token) override { members.erase(token); }
  Boolean IsDomainMasterDaemon() const override { return gkFALSE; }
  TraceStream& WriteId(TraceStream& ts) const override;

  void SetScript(const std::string& path);
  void SetDirectory(const std::string& dir);

  // "notice <client> <description>" for every notice.
  std::function<void(const std::string&)> sink;
  std::map<int, SVSuppMember*> members;
  int active = 0;
  int notices = 0;
  std::string lastNotice;

 private:
  pid_t pid_;
  uid_t uid_;
  gid_t gid_;
  std::string name_;
  STSuppNames* script_ = nullptr;
  STSuppNames* dir_ = nullptr;
};

}  // namespace grptest
