// IIR filter objects: a KavIirState that owns a tap block with kernel tables
// and a delay line. Each operation is a layer of checks over the low-level IIR
// operations; a failure inside one of those is traced back under the outer
// operation's name with kavStsBacktrace.
#include <cstddef>
#include <cstdint>

#include "frame/kav_checks.h"
#include "frame/kav_memory.h"
#include "iir/kav_iir.h"

namespace {

const char notInitialisedMessage[] = "IIR filter wasn't initialized";

enum class SampleKind {
    real,
    complex
};

// What distinguishes the four initialisers.
struct ObjectDescription {
    const char* operation;
    SampleKind samples;
    bool biquads;              // tapVals holds numQuads sections, else one direct form
    const char* countMessage;  // the check of order or numQuads
};

// Checks that end the call at the first failure.
bool objectArgumentsAreValid(KavChecks& check, const ObjectDescription& d, int iirType, const float* tapVals,
                             int count, const KavIirState* statePtr) {
    return !(check.fails(!statePtr, "statePtr==0") || check.fails(!tapVals, "tapVals==0") ||
             check.fails(d.biquads ? count <= 0 : count < 0, d.countMessage) ||
             check.fails(iirType != 0 && iirType != 1, "iirType is out of range") ||
             check.fails(statePtr->initMark == KAV_IIR_INIT_MARK,
                         "IIR filter state structure is already initialized! Use kavIirFree to free it"));
}

// Every object's delay line has room for `order` complex samples, real
// objects included, and all of it starts cleared. The record keeps no mark of
// the sample kind, so a real object passed to kavcsbIir (which reads and
// writes 2 order floats) stays inside its own block instead of running past
// it; it filters with a meaningless state, but touches no other memory.
void clearSpareHalf(float* line, size_t order) {
    for (size_t i = order; i < 2 * order; ++i) line[i] = 0.0f;
}

void initialiseObject(const ObjectDescription& d, int iirType, const float* tapVals, int count,
                      KavIirState* statePtr) {
    KavChecks check(d.operation);
    if (!objectArgumentsAreValid(check, d, iirType, tapVals, count, statePtr)) return;
    // Counted in 64 bits: 2 numQuads cannot wrap, and a line larger than the
    // address space is an allocation that fails.
    const uint64_t order = d.biquads ? 2 * (uint64_t)count : (uint64_t)count;
    KavCplxFloat* const line = kavcMalloc(order);
    if (!line) {
        check.failWith(kavStsNoMem, kavIirNoMemoryMessage);
        return;
    }
    // iirType 2 through a variable of our own: the library copies the taps
    // into a block it allocates and leaves the address here, so neither the
    // caller's array nor any pointer of the caller's is written.
    float* tapsPointer = (float*)tapVals;
    const bool tapsSet = d.biquads ? kavIirInitCascade(2, (float*)&tapsPointer, count, &statePtr->tapSt)
                                   : kavIirInitDirect(2, (float*)&tapsPointer, count, &statePtr->tapSt);
    if (!tapsSet) {
        // The nested operation has released its own block.
        check.traceNested();
        kavFree(line);
        statePtr->initMark = 0;
        return;
    }
    statePtr->tapSt.iirType = iirType;
    if (d.samples == SampleKind::complex) {
        kavcIirlInitDlyl(&statePtr->tapSt, line, &statePtr->dlySt);
    } else {
        kavsIirlInitDlyl(&statePtr->tapSt, (float*)line, &statePtr->dlySt);
        clearSpareHalf((float*)line, (size_t)order);
    }
    statePtr->initMark = KAV_IIR_INIT_MARK;
}

// The two checks of an object that filters or is freed.
bool objectIsInitialised(KavChecks& check, const KavIirState* statePtr) {
    return !(check.fails(!statePtr, "statePtr==0") ||
             check.fails(statePtr->initMark != KAV_IIR_INIT_MARK, notInitialisedMessage));
}

}  // namespace

void kavsIirInit(int iirType, const float* tapVals, int order, KavIirState* statePtr) {
    initialiseObject({"kavsIirInit", SampleKind::real, false, "order < 0"}, iirType, tapVals, order, statePtr);
}

void kavcsIirInit(int iirType, const float* tapVals, int order, KavIirState* statePtr) {
    initialiseObject({"kavcsIirInit", SampleKind::complex, false, "order < 0"}, iirType, tapVals, order, statePtr);
}

void kavsIirInitBq(int iirType, const float* tapVals, int numQuads, KavIirState* statePtr) {
    initialiseObject({"kavsIirInitBq", SampleKind::real, true, "numQuads <= 0"}, iirType, tapVals, numQuads,
                     statePtr);
}

void kavcsIirInitBq(int iirType, const float* tapVals, int numQuads, KavIirState* statePtr) {
    initialiseObject({"kavcsIirInitBq", SampleKind::complex, true, "numQuads <= 0"}, iirType, tapVals, numQuads,
                     statePtr);
}

void kavsbIir(KavIirState* statePtr, const float* inSamps, float* outSamps, int numIters) {
    KavChecks check("kavsbIir");
    if (!objectIsInitialised(check, statePtr)) return;
    if (!kavIirFilterReal(&statePtr->tapSt, &statePtr->dlySt, inSamps, outSamps, numIters)) check.traceNested();
}

void kavcsbIir(KavIirState* statePtr, const KavCplxFloat* inSamps, KavCplxFloat* outSamps, int numIters) {
    KavChecks check("kavcsbIir");
    if (!objectIsInitialised(check, statePtr)) return;
    if (!kavIirFilterComplex(&statePtr->tapSt, &statePtr->dlySt, inSamps, outSamps, numIters)) check.traceNested();
}

void kavIirFree(KavIirState* statePtr) {
    KavChecks check("kavIirFree");
    if (!objectIsInitialised(check, statePtr)) return;
    kavFree(statePtr->tapSt.taps);
    kavFree(statePtr->dlySt.dlyl);
    statePtr->initMark = 0;
}
