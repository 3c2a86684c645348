// The text of a client's responsiveness result (1 is a good answer), shared
// by the provider records and the client layer's responsiveness checks.
#pragma once

inline const char* ResponsivenessValueText(int rc) { return rc == 1 ? "OK" : "Not OK"; }
