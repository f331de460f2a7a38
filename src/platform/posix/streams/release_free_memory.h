// Gives the memory the allocator holds free back to the system (glibc keeps
// freed heap for reuse otherwise, so a burst's buffers would stay resident).
#pragma once

namespace kavrel {

void ReleaseFreeMemory();

}  // namespace kavrel
