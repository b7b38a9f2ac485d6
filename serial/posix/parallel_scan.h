#pragma once

#include <cstddef>

// Calls work(index, context) once for every index below count, spread over a few threads that
// run on static stacks (no heap), and returns once every call has returned. A call that returns
// false keeps the others from starting on further indexes. Where a thread cannot be started,
// the calling thread does its share, so every index is still worked on. work must be safe to
// call from several threads at once. The threads inherit the caller's signal mask.
void runInParallel(std::size_t count, bool (*work)(std::size_t index, void* context),
                   void* context);
