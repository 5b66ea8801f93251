// Internal entry points of the vector subsystem used by other subsystems.
#ifndef KAV_VECTOR_VECTOR_H
#define KAV_VECTOR_VECTOR_H

#include "kav.h"

// Copies n floats bit for bit (NaN payloads included); src and dst must not
// overlap. Checks: n<=0 "n<=0", src null "src==0", dst null "dst==0",
// reported as "kavsbCopy".
void kavsbCopy(const float* src, float* dst, int n);

#endif
