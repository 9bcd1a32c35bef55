#pragma once
// The control socket's client side: one request, one answer, as lines of JSON. Errors
// come back as a sentence in `why` (no server there, no permission, no answer).
#include <nlohmann/json.hpp>
#include <string>

namespace vesparo::ctl {

// The socket's path when none is given: $XDG_RUNTIME_DIR/vesparo.sock when that
// variable is set and the socket is there, else /run/vesparo/vesparo.sock.
std::string defaultSocketPath();

// Sends the request to the server at `path` and reads its answer; false with `why`
// when there is no answer.
bool exchange(const std::string& path, const nlohmann::json& request, nlohmann::json& answer, std::string& why);

}  // namespace vesparo::ctl
