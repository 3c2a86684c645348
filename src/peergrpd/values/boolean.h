// The group layer's integer Boolean and its two constants.
#pragma once

using Boolean = int;
constexpr Boolean gkTRUE = 1;
constexpr Boolean gkFALSE = 0;
