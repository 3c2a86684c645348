// The host manager's control point: the table of the classes it serves (each
// class control point is built when the framework first asks for it), the
// timed-operation queue every class shares, the code-set converters between
// UTF-8 and the process code set, and the management scopes the monitoring
// daemon reports. The registry tree is the framework's.
//
// Threads: createRCCP and asyncError arrive on request threads; the
// converters, the schedule and the scopes may be used from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/kz_cu/cu_iconv.h"
#include "platform/norq_rmf2v/rm_class_table.h"
#include "platform/norq_rmf2v/rm_schedule.h"

namespace sysgauge {

class SysgaugeRmcp : public norq_rmf2v::RMClassTableRmcp {
 public:
  // `classes` (the caller's constant table) is searched in order.
  SysgaugeRmcp(const char* rmName, std::span<const norq_rmf2v::RMClassEntry> classes);
  ~SysgaugeRmcp() override;

  // A class of the table: its new control point, or null with 0x18001 (message
  // 9) when it cannot be built; any other name: null with 0x10007 (message 8).
  norq_rmf2v::RMRccp* createRCCP(const char* className, cu_error_t** err) override;
  // Level 2 with 0x1000..0x1007: the management scopes change (the host
  // resource reports ActiveMgtScopes); level 1: the process ends.
  void asyncError(rm_async_error_level level, int code, cu_error_t* err) override;

  // Stops the timed operations, then lets the framework destroy the classes.
  // Called by the destructor too; a second call does nothing.
  void cleanup();

  // Conversions into a new text in *out (the caller frees it): 0, 17 when the
  // converter is not open (then *out stays as it was), or the converter's code.
  int convUtf8ToSys(const char* text, char** out);
  int convSysToUtf8(const char* text, char** out);

  // The shared timed-operation queue; null once cleanup has begun.
  norq_rmf2v::RMSchedule* getSchedule();
  std::uint32_t getActiveMgtScopes() const { return activeMgtScopes_.load(); }
  bool stopping() const { return stopping_.load(); }

 protected:
  cu_error_t* classFailed(const char* className, const char* why) override;
  cu_error_t* classUnknown(const char* className) override;

 private:
  int convert(cu_iconv_t conv, bool open, const char* text, char** out);

  std::mutex schedule_mu_;
  std::unique_ptr<norq_rmf2v::RMSchedule> schedule_;
  cu_iconv_t utf8ToSysConv_ = 0, sysToUtf8Conv_ = 0;
  bool utf8ToSysOpen_ = false, sysToUtf8Open_ = false;
  std::atomic<std::uint32_t> activeMgtScopes_{0};
  std::atomic<bool> stopping_{false};
  bool cleaned_ = false;
};

}  // namespace sysgauge
