// For the helpers that are the bodies of hot loops: a call would take the
// vectors they pass around through memory.
#ifndef KAV_FRAME_ALWAYS_INLINE_H
#define KAV_FRAME_ALWAYS_INLINE_H

#define KAV_ALWAYS_INLINE inline __attribute__((always_inline))

#endif
