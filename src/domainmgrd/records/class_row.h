// The one row of a domain class's class table ("/ZEQ/<class>/Class"). A new
// domain writes every attribute that has a default into it, so that each node
// lists the same values from its first start. Rows stored by earlier builds
// were written without them: their key column Variety is still 0 (the value
// a row takes when it is made empty), and every value such a row holds empty
// (0, or no text) stands for the attribute's default.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/norq_rmf/rm_defs.h"
#include "platform/norq_rmf/rm_table.h"
#include "platform/norq_rmf2v/rm_rccp.h"
#include "platform/norq_rmf2v/rm_responses.h"
#include "platform/norq_rmf2v/rm_verupd.h"

namespace dmg {

// Every attribute of `defs` that has a default, with it, in id order. Text
// values point at the definitions' own constants.
std::vector<rm_attribute_value> classRowDefaults(const RMPersAttrDefs* defs, unsigned ndefs);

// Whether a row with this Variety was stored without its defaults.
inline bool classRowLacksDefaults(std::uint32_t storedVariety) { return storedVariety == 0; }

// Row 0's Variety (0 when the table has no row).
std::uint32_t storedClassVariety(norq_rmf::RMTable* classTable);

// Gives each of `values` that holds the empty value of its type the
// attribute's default, when the row lacks its defaults. With `owned` the
// pointer values came from malloc: a replaced one is freed and the default
// copied with malloc; else replaced pointers point at the definitions.
void fillClassRowDefaults(const RMPersAttrDefs* defs, unsigned ndefs, std::uint32_t storedVariety,
                          rm_attribute_value* values, unsigned count, bool owned);

// The values of `ids` in row 0 of `classTable`, each with its default where
// the row lacks it; pointer values come from malloc (freeClassRowValues).
std::vector<rm_attribute_value> readClassRowValues(norq_rmf::RMTable* classTable, const RMPersAttrDefs* defs,
                                                   unsigned ndefs, const std::vector<int>& ids);
void freeClassRowValues(std::vector<rm_attribute_value>& values);

// A class attribute read over the class row: an unknown id is answered with
// the framework's common error, an id asked twice once (or, with
// `repeatedFn`, its second time with error 0x18004, 2632-002 naming it), the
// others read (readClassRowValues), passed to `adjust` when given, and
// answered; the response is completed.
void answerClassRowRead(norq_rmf2v::RMAttributeValueResponse* rsp, norq_rmf::RMTable* classTable,
                        const RMPersAttrDefs* defs, unsigned ndefs, const rm_attribute_id_t* ids, unsigned count,
                        const std::function<void(std::vector<rm_attribute_value>&)>& adjust = {},
                        const char* repeatedFn = nullptr);
// A reader's guards on a class's versioned update (none without one): the
// update's read lock, then its read lock for updates.
class VuReadGuards {
 public:
  explicit VuReadGuards(norq_rmf2v::RMVerUpd* vu) {
    if (!vu) return;
    rd_ = std::make_unique<norq_rmf2v::RMVerUpdRdLock>(vu);
    rdvu_ = std::make_unique<norq_rmf2v::RMVerUpdRdLockForVU>(vu);
  }

 private:
  std::unique_ptr<norq_rmf2v::RMVerUpdRdLock> rd_;
  std::unique_ptr<norq_rmf2v::RMVerUpdRdLockForVU> rdvu_;
};

// A resource's attributes read from its row (keyed by `handle`): an id that
// `check` refuses (its common error number) is answered with that error, the
// others are read in one step and answered in request order, as often as
// they are asked; `handleId` gives the handle itself; `adjust` may change a
// value before it is answered. A failed read answers its error for as many
// ids as were read. The response is completed.
void answerResourceRowRead(norq_rmf2v::RMAttributeValueResponse* rsp, norq_rmf::RMTable* table,
                           const kz_resource_handle_t* handle, const RMPersAttrDefs* defs,
                           const rm_attribute_id_t* ids, unsigned count, const std::function<int(int id)>& check,
                           int handleId, const std::function<void(rm_attribute_value&)>& adjust, const char* fn);

// The same read of a class whose values exist only in an online domain,
// while this node is in none: an unknown id the common error, an id asked
// again 2632-002, every other id error 6, 2632-012.
// A class's reported attribute values while the node is in no domain: each
// distinct id of `ids` below `ndefs` for which `notified` holds, with the
// empty value of its type (initialize_empty_kz_value); into `rsp` when given,
// else as the class's change notification.
void reportEmptyClassValues(norq_rmf2v::RMRccp* c, const RMPersAttrDefs* defs, unsigned ndefs,
                            const rm_attribute_id_t* ids, unsigned count,
                            const std::function<bool(rm_attribute_id_t)>& notified,
                            norq_rmf2v::RMAttributeValueResponse* rsp);
void answerClassReadWithoutDomain(norq_rmf2v::RMAttributeValueResponse* rsp, const RMPersAttrDefs* defs,
                                  unsigned ndefs, const rm_attribute_id_t* ids, unsigned count, const char* fn);

}  // namespace dmg
