// The caller's x87 control word decides the precision of every value the
// library holds in long double. Tests of x87-evaluated paths run under both
// settings a caller may have: 0x037F (64-bit mantissa, Linux default) and
// 0x027F (53-bit mantissa, Windows default).
#ifndef KAV_TESTS_X87_CONTROL_H
#define KAV_TESTS_X87_CONTROL_H

#include <xmmintrin.h>

#include <cstdint>
#include <initializer_list>

constexpr uint16_t x87Extended = 0x037F;
constexpr uint16_t x87Double = 0x027F;

inline uint16_t readX87ControlWord() {
    uint16_t word;
    __asm__ __volatile__("fnstcw %0"
                         : "=m"(word));
    return word;
}

inline void writeX87ControlWord(uint16_t word) { __asm__ __volatile__("fldcw %0"
                                                                      :
                                                                      : "m"(word)); }

// RAII: sets a control word for a scope and restores the previous one.
class ScopedX87ControlWord {
public:
    explicit ScopedX87ControlWord(uint16_t word) : saved_(readX87ControlWord()) { writeX87ControlWord(word); }
    ~ScopedX87ControlWord() { writeX87ControlWord(saved_); }
    ScopedX87ControlWord(const ScopedX87ControlWord&) = delete;
    ScopedX87ControlWord& operator=(const ScopedX87ControlWord&) = delete;

private:
    uint16_t saved_;
};

// RAII: sets the x87 control word and MXCSR for a scope and restores both,
// for tests of paths chosen by the two units' settings together.
class ScopedFpSettings {
public:
    ScopedFpSettings(uint16_t x87Word, uint32_t mxcsr) : x87_(x87Word), savedMxcsr_(_mm_getcsr()) { _mm_setcsr(mxcsr); }
    ~ScopedFpSettings() { _mm_setcsr(savedMxcsr_); }
    ScopedFpSettings(const ScopedFpSettings&) = delete;
    ScopedFpSettings& operator=(const ScopedFpSettings&) = delete;

private:
    ScopedX87ControlWord x87_;
    uint32_t savedMxcsr_;
};

// Runs body(controlWord) once under each precision setting.
template <class Body>
void forEachX87Precision(Body body) {
    for (uint16_t word : {x87Extended, x87Double}) {
        ScopedX87ControlWord scope(word);
        body(word);
    }
}

#endif
