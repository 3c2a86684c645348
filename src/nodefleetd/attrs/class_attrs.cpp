/*
 * Supplies the error callbacks that norq_rmf2v uses for a fleet class, so that each kind of failed
 * attribute request yields an error built from a fleet code and the request's name.
 */
#include "nodefleetd/attrs/class_attrs.h"

#include "nodefleetd/common/fleet_messages.h"

namespace nodefleet {

namespace {

cu_error_t* no_attribute(const char* request) { return pkg_common_error(kErrNoAttribute, request); }
// Also names the attribute, so it passes its own message to pkg_error() instead of using
// pkg_common_error().
cu_error_t* repeated(const char* request, const char* attribute) {
  return pkg_error(kErrRepeated, kMsgRepeated, request, nullptr, attribute);
}
cu_error_t* read_only(const char* request) { return pkg_common_error(kErrReadOnly, request); }
cu_error_t* no_resource(const char* request) { return pkg_common_error(kErrNoResource, request); }
cu_error_t* wrong_variety(const char* request) { return pkg_common_error(kErrWrongVariety, request); }

}  // namespace

// The initializers must keep the member order of RMTableClassErrors; a callback left out would
// silently take its default.
const norq_rmf2v::RMTableClassErrors kFleetClassErrors = {.noAttribute = no_attribute,
                                                          .wrongVariety = wrong_variety,
                                                          .repeated = repeated,
                                                          .notSettable = read_only,
                                                          .noResource = no_resource,
                                                          .failed = nodefleetlog_error,
                                                          .traced = trace_record_value};

}  // namespace nodefleet
