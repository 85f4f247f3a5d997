// Inside common: what naming a thread and measuring its stack take on each system.
#pragma once

#include <cstddef>
#include <string>

namespace vesk {

// Gives the calling thread its name where the system's tools show it.
void name_this_thread(const std::string& name);
// The stack size the calling thread was given (0 when unknown).
size_t this_thread_stack_bytes();
// The largest stack a new thread may be asked for: beyond it the system would not refuse but
// give another size (Windows takes 32 bits of it).
size_t largest_thread_stack();

}  // namespace vesk
