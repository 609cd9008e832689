// The one exchange of a run with the control server: the request sent, the
// reply read, and what it says.
#pragma once

#include <string_view>

#include "error.hpp"
#include "json_request.hpp"
#include "text.hpp"

namespace zav {

// The text to print (possibly empty) or an error. The request's values are
// wiped once sent, or once the run cannot send them. The text lies in
// storage of the process's own, which the next call reuses, or, where a
// string result outgrows its reply, in `spill`. The caller's, not a static:
// a static's destructor is an exit handler, registered at every start.
Expected<std::string_view> call(std::string_view socketPath, request req, Text& spill);

}  // namespace zav
