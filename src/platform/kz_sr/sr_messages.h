// Catalog of the registry library's own messages (set 1 of "kzsr.cat").
#pragma once

#define SR_CATALOG "kzsr.cat"
