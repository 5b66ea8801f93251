// From a value known at run time to the instance of a kernel that fixes it at
// compile time (an order, a number of sections, a factor), so that loops over
// it unroll and what it indexes stays in registers.
#ifndef KAV_FRAME_DISPATCH_H
#define KAV_FRAME_DISPATCH_H

#include <type_traits>

#include "frame/kav_always_inline.h"

// body(std::integral_constant<int, N>()) for the N in First..Last that equals
// value, otherwise() when none does; returns what the call returns (body and
// otherwise return the same type). A body that returns a function pointer
// instead of calling the instance keeps each instance a function of its own,
// where calling it would let the compiler merge them all into the caller.
template <int First, int Last, class Body, class Otherwise>
KAV_ALWAYS_INLINE decltype(auto) kavDispatch(int value, Body body, Otherwise otherwise) {
    if constexpr (First > Last)
        return otherwise();
    else if (value == First)
        return body(std::integral_constant<int, First>());
    else
        return kavDispatch<First + 1, Last>(value, body, otherwise);
}

// The same, doing nothing for a value outside First..Last.
template <int First, int Last, class Body>
KAV_ALWAYS_INLINE void kavDispatch(int value, Body body) {
    kavDispatch<First, Last>(value, body, [] {});
}

#endif
