#include <cstdlib>
#include <cstring>

#include "platform/kz_tavac/tavac.h"

void TAVACTrace::initializeTAVACTrace() {}

namespace {
cu_error_t* oper_error(const char* operation, int code) {
  cu_error_t* e = nullptr;
  cu_pkg_error_1(&e, 0x40000 | (code & 0xFFFF), "", "kztavac.cat", 1, 1,
                 "2610-650 The call %2$s failed with code %1$d.\n", code, operation ? operation : "?");
  return e;
}
}  // namespace

TAVACOperErrorV1::TAVACOperErrorV1(const char* operation, int code)
    : CErrorException("TAVACOperErrorV1", 0, "", oper_error(operation, code), "TAVACOperErrorV1"), code_(code) {
  setErrorCode(code);
}

TAVACSessionV1::TAVACSessionV1(unsigned char traceLevel, const char* host, unsigned int port,
                               mc_session_opts_t options)
    : trace_(traceLevel) {
  int rc;
  if (host && *host) {
    kz_contact_t c{KZ_CONTACT_HOST, static_cast<int>(port), host};
    rc = mc_start_session_2(&c, 1, options, &s_);
  } else {
    rc = mc_start_session_2(nullptr, 0, options, &s_);
  }
  if (rc != 0) throw TAVACOperErrorV1("mc_start_session", rc);
}

TAVACSessionV1::~TAVACSessionV1() { endSession(); }

void TAVACSessionV1::endSession() {
  std::lock_guard<std::mutex> lock(end_mu_);
  if (ended_) return;
  ended_ = true;
  mc_end_session(s_);
}

void TAVACSessionV1::submitRequest(TAVACRequestBaseV1* request, TAVACCallbackBaseV1* callback) {
  if (!request) return;
  std::lock_guard<std::mutex> lock(submit_mu_);
  if (callback) callback->setRequest(request);
  request->run(s_, callback, nullptr);
}

void TAVACSessionV1::submitRequest(TAVACRequestBaseV1* request, TAVACResponseBaseV1* response) {
  if (!request) return;
  std::lock_guard<std::mutex> lock(submit_mu_);
  request->run(s_, nullptr, response);
}

TAVACRequestBaseV1::~TAVACRequestBaseV1() { clear(); }

void TAVACRequestBaseV1::fail(int code, const char* call) {
  clear();
  code_ = code;
  err_ = oper_error(call, code);
}

void TAVACRequestBaseV1::clear() {
  code_ = 0;
  cu_rel_error_1(err_);
  err_ = nullptr;
}

TAVACQdefResClassResponseV1::~TAVACQdefResClassResponseV1() { mc_free_response(rsp_); }

void TAVACQdefResClassResponseV1::processResponse(mc_qdef_rsrc_class_rsp_t* rsp, std::uint32_t count) {
  mc_free_response(rsp_);
  rsp_ = rsp;
  count_ = count;
  for (std::uint32_t i = 0; i < count; ++i) processIndividualResponse(rsp + i);
}

void TAVACQdefResClassResponseV1::processIndividualResponse(mc_qdef_rsrc_class_rsp_t*) {}

TAVACQdefActionResponseV1::~TAVACQdefActionResponseV1() { mc_free_response(rsp_); }

void TAVACQdefActionResponseV1::processResponse(mc_qdef_actions_rsp_t* rsp, std::uint32_t count) {
  mc_free_response(rsp_);
  rsp_ = rsp;
  count_ = count;
}
