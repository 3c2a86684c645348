// The rules a tie-breaker's definition and change are checked by, apart from
// the framework: ids, repeats, data types, attributes not allowed at define,
// unique names, known types, the 30-second limit of the periods, heartbeat
// only for modules that renew, NodeInfo's node names, and who may give a
// tie-breaker the texts its module acts on (DeviceInfo, NodeInfo, Type: the
// EXEC module runs the program they name as root, so only root may set them).
// Also NodeInfo's two forms: node names from clients, node ids stored.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/kz_cu/cu_error.h"
#include "platform/norq_rmf/rm_values.h"
#include "tiebreaker/tb_module.h"

namespace dmg {

using TbNodeInfo = std::vector<std::pair<std::uint64_t, std::string>>;

struct TbRulesContext {
  const TieBreakerType* types = nullptr;  // the definable types
  unsigned numTypes = 0;
  std::function<bool(const std::string&)> nameExists;
  // The node id of a node name of the domain; false when none has it.
  std::function<bool(const std::string&, std::uint64_t*)> nodeIdOf;
  bool callerIsRoot = false;
};

// What a definition that passed the checks carries.
struct TbDefinition {
  norq_rmf::RMValueList values;  // the values as given, NodeInfo in its stored form
  const TieBreakerType* type = nullptr;
  std::string name, deviceInfo, reprobeData;
  bool hasDeviceInfo = false, hasReprobeData = false, hasNodeInfo = false;
  TbNodeInfo nodeInfo;
};

// Null when the definition may go ahead (`out` filled), else the error of the
// first failure (the caller releases it).
cu_error_t* check_definition(const rm_attribute_value* values, unsigned count, const TbRulesContext& c,
                             TbDefinition* out);

// The checks of a change of a tie-breaker whose stored type's module is `ft`
// (null: a type without module): one error per value (null: passed), and the
// values to enter (NodeInfo converted) when all passed.
std::vector<cu_error_t*> check_change(const rm_attribute_value* values, unsigned count, const TbRulesContext& c,
                                      const tb_func_table* ft, norq_rmf::RMValueList* out);

// NodeInfo given by a client (node names, or node ids kept as they are) in
// its stored form; throws DMGError 2632-098 for an unknown name.
TbNodeInfo convert_node_info(const kz_array_t* a, const std::function<bool(const std::string&, std::uint64_t*)>& nodeIdOf);
// The stored form read back.
TbNodeInfo read_node_info(const kz_array_t* a);
// NodeInfo as one allocation (std::free): header, elements, two-field
// structured values, texts. Node ids as KZ_UINT64, or names as KZ_CHAR_PTR
// when `names` is given (the client form; its entries pair with `info`).
kz_array_t* make_node_info(const TbNodeInfo& info, const std::vector<std::string>* names = nullptr);
// This node's entry; false when it has none.
bool own_node_info(const TbNodeInfo& info, std::uint64_t nodeId, std::string* out);

// The delay of a quorum re-evaluation after a tie the device did not decide:
// 2 x heartbeat + post-reserve wait + 3 seconds, 5 when that is not positive.
int reeval_seconds(unsigned heartbeatPeriod, unsigned postReserveWaitTime);

}  // namespace dmg
