// File names looked up as the DOS file system does: a name that does not exist as written is
// matched part by part without regard to the case of a to z (the first match in byte order
// wins). A name that matches nothing is returned as written.
#pragma once

#include <string>

namespace quilvex::platform {

[[nodiscard]] std::string ResolveFileName(const std::string& name);

}  // namespace quilvex::platform
