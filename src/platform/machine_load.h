// What the machine's other work leaves of its cores at this moment, for deciding how many worker
// threads are worth starting: work handed to a thread that then gets no core is work the
// program's own thread ends up waiting for.
#pragma once

#include <cstdint>
#include <string_view>

namespace quilvex::platform {

// The threads runnable on the whole machine now, the calling one included (the first number
// of the fourth field of a /proc/loadavg text, "2/237"); 0 when the text holds none.
[[nodiscard]] uint64_t RunnableThreadsIn(std::string_view loadavg);

// Unknown: the machine's load could not be read.
inline constexpr uint32_t UnknownIdleCores = UINT32_MAX;

// The cores of the machine that no runnable thread but the calling one wants now: the online
// cores less the other runnable threads, never below 0. UnknownIdleCores where /proc/loadavg
// cannot be read.
[[nodiscard]] uint32_t IdleCoresBesideThisThread();

}  // namespace quilvex::platform
