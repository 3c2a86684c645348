/*
 * Ties the generated attribute and action tables into one constant class record and registers its
 * address under kObjNetworkInterface.
 */
#include "domainmgrd/netif/netif_defs.h"

#include "domainmgrd/records/domain_objects.h"

namespace dmg {

// The fields are filled by position, and each table is followed by its own count, so a table and
// its count have to be changed together.
const RMClassDef networkInterfaceClassDef = {kNetworkInterfaceClass,
                                             0x24,
                                             {0xf7, 0x04},
                                             {0x00, 0x00},
                                             {0x27, 0x00},
                                             netIfPersClassAttrs,
                                             kNicCount,
                                             netIfPersResAttrs,
                                             kNiCount,
                                             netIfDynClassAttrs,
                                             kNidCount,
                                             netIfDynResAttrs,
                                             kNirCount,
                                             netIfClassActions,
                                             kNiActionCount,
                                             nullptr,
                                             0};

// Only the address is handed over; the record has static storage, so the pointer stays good until
// exit.
void register_network_interface_class() { register_domain_class(kObjNetworkInterface, &networkInterfaceClassDef); }

}  // namespace dmg
