// IIR tap state: kavsIirlInit (one direct-form transfer function) and
// kavsIirlInitBq (a cascade of biquads). Each is a run of argument checks over
// a set-up that normalises the taps, packs them and, for iirType 2, builds the
// library-owned kernel-table block.
#include <climits>
#include <cstddef>
#include <cstring>

#include "frame/kav_checks.h"
#include "frame/kav_int_pieces.h"
#include "frame/kav_memory.h"
#include "iir/kav_iir.h"
#include "vector/kav_vector.h"

namespace {

const char zeroTapMessage[] = "taps[?] equals zero";

// A leading tap that cannot be divided by: +0, -0 or not a number.
bool cannotDivideBy(float tap) { return tap == 0.0f || tap != tap; }

// For iirType 2 the taps argument is the address of the caller's float*
// variable. It is read and written bytewise: the variable has pointer type,
// not float type, and needs no particular alignment here.
float* readCallerPointer(const float* taps) {
    float* pointer;
    std::memcpy(&pointer, taps, sizeof pointer);
    return pointer;
}

void writeCallerPointer(float* taps, float* pointer) { std::memcpy(taps, &pointer, sizeof pointer); }

// kavsbCopy counts in int; a tap array longer than that is copied in pieces.
void copyTaps(const float* source, float* destination, uint64_t count) {
    kavForEachIntPiece(count,
                       [&](uint64_t first, int length) { kavsbCopy(source + first, destination + first, length); });
}

// ---- the run of checks shared by both initialisers -------------------------

// Reports every failed check of the run, in order. True when the set-up may
// go on.
bool tapArgumentsAreValid(KavChecks& check, int iirType, const float* taps, bool countIsBad,
                          const char* countMessage, const KavIirTapState* tapStPtr) {
    check.inRun(!tapStPtr, "tapStPtr==0");
    check.inRun(!taps, "taps==0");
    check.inRun(countIsBad, countMessage);
    if (iirType == 2)
        check.inRun(taps && !readCallerPointer(taps), "*((float**)taps)==0");
    else
        check.inRun(iirType != 0 && iirType != 1, "iirType out of range");
    return !check.failed();
}

// ---- normalisation ---------------------------------------------------------

// b'k = bk * r and a'k = ak * r with r = 1/a0, one reciprocal and every
// product rounded to single. Each a'k moves one place down (a'1 lands where
// a0 was); reads always run ahead of writes, so no temporary is needed.
// Returns false, leaving the taps untouched, when a0 cannot be divided by.
bool normaliseDirectForm(float* taps, size_t order) {
    const float a0 = taps[order + 1];
    if (cannotDivideBy(a0)) return false;
    const float r = 1.0f / a0;
    taps[0] = taps[0] * r;
    for (size_t k = 1; k <= order; ++k) {
        taps[k] = taps[k] * r;
        taps[order + k] = taps[order + k + 1] * r;
    }
    return true;
}

// Packs six caller values per section into G followed by four per section
// (a1/a0, a2/a0, b1/b0, b2/b0). A section stores at most up to position
// 4k + 4, below its successor's first value at 6k + 6, so the compaction runs
// forward in place. Each section updates G = (G b0) ra, the two products
// formed in long double (the caller's x87 precision) and rounded to single
// before the next section. Returns false at the first section whose b0 or a0
// cannot be divided by; earlier sections are packed.
bool packCascade(float* taps, size_t numQuads) {
    float gain = 1.0f;
    for (size_t k = 0; k < numQuads; ++k) {
        const float* section = taps + 6 * k;
        const float b0 = section[0], b1 = section[1], b2 = section[2];
        const float a0 = section[3], a1 = section[4], a2 = section[5];
        if (cannotDivideBy(b0) || cannotDivideBy(a0)) return false;
        const float rb = 1.0f / b0;
        const float ra = 1.0f / a0;
        gain = (float)(((long double)gain * (long double)b0) * (long double)ra);
        float* packed = taps + 1 + 4 * k;
        packed[0] = a1 * ra;
        packed[1] = a2 * ra;
        packed[2] = b1 * rb;
        packed[3] = b2 * rb;
    }
    taps[0] = gain;
    return true;
}

// ---- kernel tables ---------------------------------------------------------

void fillDirectTables(float* block, size_t order) {
    const KavIirDirectLayout layout = kavIirDirectLayout(order);
    // The slack of the taps region and of the lists is zeroed so that the
    // block's contents never depend on what the heap held before.
    for (size_t i = 2 * order + 2; i < (size_t)layout.numerator4; ++i) block[i] = 0.0f;
    float* numerator4 = block + layout.numerator4;
    float* denominator4 = block + layout.denominator4;
    float* numeratorList = block + layout.numeratorList;
    float* denominatorList = block + layout.denominatorList;
    const size_t listLength = (size_t)(layout.denominatorList - layout.numeratorList);
    for (size_t k = 1; k <= order; ++k) {
        const float b = block[k];
        const float a = block[order + k];
        for (size_t lane = 0; lane < 4; ++lane) {
            numerator4[4 * (k - 1) + lane] = b;
            denominator4[4 * (k - 1) + lane] = a;
        }
        numeratorList[k - 1] = b;
        denominatorList[k - 1] = a;
    }
    for (size_t i = order; i < listLength; ++i) {
        numeratorList[i] = 0.0f;
        denominatorList[i] = 0.0f;
    }
}

void fillCascadeTables(float* block, size_t numQuads) {
    const KavIirCascadeLayout layout = kavIirCascadeLayout(numQuads);
    for (size_t i = 4 * numQuads + 1; i < (size_t)layout.sectionTable; ++i) block[i] = 0.0f;
    float* sectionTable = block + layout.sectionTable;
    float* doubledTable = block + layout.doubledSectionTable;
    for (size_t k = 0; k < numQuads; ++k) {
        const float* packed = block + 1 + 4 * k;
        const float a1 = packed[0], a2 = packed[1], b1 = packed[2], b2 = packed[3];
        // The kernels' form of a section: y = v - (a1' - b1') w1 - (a2' - b2') w2.
        const float values[4] = {a1, a2 - b2, a2, a1 - b1};
        for (size_t i = 0; i < 4; ++i) {
            sectionTable[4 * k + i] = values[i];
            doubledTable[8 * k + 2 * i] = values[i];
            doubledTable[8 * k + 2 * i + 1] = values[i];
        }
    }
}

// ---- set-up after the checks -----------------------------------------------

// What distinguishes the two filter descriptions during set-up.
struct TapDescription {
    int order;                // value of the record's order field
    int plainForm;            // form without kernel tables
    uint64_t callerTapCount;  // floats of the caller's array copied into the block
    uint64_t blockFloats;     // size of the kernel-table block
    size_t count;             // order (direct form) or numQuads (cascade)
    bool (*normalise)(float* taps, size_t count);
    void (*fillTables)(float* block, size_t count);
};

bool initialiseTapState(KavChecks& check, int iirType, float* taps, const TapDescription& description,
                        KavIirTapState* tapStPtr) {
    tapStPtr->order = description.order;
    tapStPtr->taps = taps;
    tapStPtr->iirType = iirType;
    tapStPtr->form = description.plainForm;
    if (iirType != 2) {
        if (description.normalise(taps, description.count)) return true;
        check.failWith(kavStsBadArg, zeroTapMessage);
        return false;
    }

    float* const callerTaps = readCallerPointer(taps);
    float* block = kavsMalloc(description.blockFloats);
    if (!block) {
        // Leave the record uninitialised rather than pointing at the caller's
        // pointer variable.
        tapStPtr->taps = nullptr;
        check.failWith(kavStsNoMem, kavIirNoMemoryMessage);
        return false;
    }
    writeCallerPointer(taps, block);
    copyTaps(callerTaps, block, description.callerTapCount);
    tapStPtr->taps = block;
    if (!description.normalise(block, description.count)) {
        // Nothing may keep the address of the released block.
        kavFree(block);
        writeCallerPointer(taps, callerTaps);
        tapStPtr->taps = nullptr;
        check.failWith(kavStsBadArg, zeroTapMessage);
        return false;
    }
    description.fillTables(block, description.count);
    tapStPtr->form = description.plainForm + 1;
    return true;
}

}  // namespace

bool kavIirInitDirect(int iirType, float* taps, int order, KavIirTapState* tapStPtr) {
    KavChecks check("kavsIirlInit");
    if (!tapArgumentsAreValid(check, iirType, taps, order < 0, "Order < 0", tapStPtr)) return false;
    TapDescription description;
    description.order = order;
    description.plainForm = kavIirFormDirect;
    description.callerTapCount = 2 * (uint64_t)order + 2;
    description.blockFloats = kavIirDirectLayout((uint64_t)order).total;
    description.count = (size_t)order;
    description.normalise = &normaliseDirectForm;
    description.fillTables = &fillDirectTables;
    return initialiseTapState(check, iirType, taps, description, tapStPtr);
}

bool kavIirInitCascade(int iirType, float* taps, int numQuads, KavIirTapState* tapStPtr) {
    KavChecks check("kavsIirlInitBq");
    if (!tapArgumentsAreValid(check, iirType, taps, numQuads <= 0, "NumQuads <= 0", tapStPtr)) return false;
    // The record counts delay elements, 2 per section, in an int: a cascade
    // whose state that count cannot describe cannot be set up.
    if (numQuads > INT_MAX / 2) {
        check.failWith(kavStsNoMem, kavIirNoMemoryMessage);
        return false;
    }
    TapDescription description;
    description.order = 2 * numQuads;
    description.plainForm = kavIirFormCascade;
    description.callerTapCount = 6 * (uint64_t)numQuads;
    description.blockFloats = kavIirCascadeLayout((uint64_t)numQuads).total;
    description.count = (size_t)numQuads;
    description.normalise = &packCascade;
    description.fillTables = &fillCascadeTables;
    return initialiseTapState(check, iirType, taps, description, tapStPtr);
}

void kavsIirlInit(int iirType, float* taps, int order, KavIirTapState* tapStPtr) {
    kavIirInitDirect(iirType, taps, order, tapStPtr);
}

void kavsIirlInitBq(int iirType, float* taps, int numQuads, KavIirTapState* tapStPtr) {
    kavIirInitCascade(iirType, taps, numQuads, tapStPtr);
}
