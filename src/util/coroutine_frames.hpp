#pragma once
// Included by sources that define coroutines: GCC 12 pairs the coroutine frame's sized operator
// delete with the wrong allocation function in some inlined frames and warns about a mismatch
// that is not there. The pragma holds for the rest of the including source.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
