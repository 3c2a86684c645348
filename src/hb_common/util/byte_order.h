// The topology programs' records use the shared explicit byte-order helpers.
#pragma once

#include "proto/wire/byte_order.h"
