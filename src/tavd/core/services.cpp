/*
 * Defines the single service table; every entry starts out empty.
 */
#include "tavd/core/services.h"

tavd_services_t tavd_services;
