// The exceptions with which the audit classes report bad template
// definitions. Each carries an error object of the manager's catalog with its
// error code; the request that meets one answers that error.
#pragma once

#include "platform/norq_base/c_exception.h"

namespace recordkeeper {

class RkException : public norq_base::CErrorException {
 protected:
  RkException(const char* name, const char* function, unsigned line, const char* file, int code, int msg, ...);
};

#define RK_EXCEPTION_0(Name)                                                \
  class Name : public RkException {                                         \
   public:                                                                  \
    Name(const char* function, unsigned line, const char* file);            \
  };
#define RK_EXCEPTION_1(Name, Type)                                          \
  class Name : public RkException {                                         \
   public:                                                                  \
    Name(const char* function, unsigned line, const char* file, Type insert); \
  };

RK_EXCEPTION_0(InvFieldDefCnt)                       // 1, 2639-017
RK_EXCEPTION_0(InvFieldDefType)                      // 2, 2639-018
RK_EXCEPTION_1(InvFieldName, unsigned)               // 4, 2639-020 (field number)
RK_EXCEPTION_1(InvFieldType, const char*)            // 5, 2639-021 (field name)
RK_EXCEPTION_1(InvFieldProp, const char*)            // 5, 2639-022
RK_EXCEPTION_1(InvFieldDef, const char*)             // 7, 2639-023
RK_EXCEPTION_1(NonExistentSubsystem, const char*)    // 8, 2639-019 (subsystem name)
#undef RK_EXCEPTION_0
#undef RK_EXCEPTION_1

}  // namespace recordkeeper
