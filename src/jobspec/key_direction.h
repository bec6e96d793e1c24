// The direction of a key segment's order: ascending, or descending by its /D switch.
#pragma once

namespace quilvex {

enum class KeyDirection { Ascending, Descending };

}  // namespace quilvex
