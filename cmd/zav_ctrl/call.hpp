// The one exchange of a run with the control server: the request sent, the
// reply read, and what it says.
#pragma once

#include <string_view>

#include "error.hpp"
#include "json_request.hpp"

namespace zav {

// The text to print (possibly empty) or an error. The request's values are
// wiped once sent, or once the run cannot send them. The text lies in
// storage of the process's own, which the next call reuses.
Expected<std::string_view> call(std::string_view socketPath, request req);

}  // namespace zav
