// An error's text as one line of a terminal shows it.
#pragma once

#include <string_view>

#include "text.hpp"

namespace zav {

// The text as it can be shown on one line of a terminal: C0 controls but
// tab, DEL and the C1 controls become \xNN, one per byte, as does a stray
// byte that an 8-bit terminal would take for a C1 control. Everything else,
// any other invalid UTF-8 included, is kept as it is.
Text printable(std::string_view text);

}  // namespace zav
