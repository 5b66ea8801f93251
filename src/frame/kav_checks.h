// The checking layer of every exported operation: one call's own run of
// argument and state checks, each failure reported through the one reporter.
//
// Whether a call goes on is decided by the checks of that call alone, never
// by the stored status: the status keeps the code of the last report in the
// process, made perhaps by an earlier call (one refused before an exit
// handler runs) or by another thread, and reading it back would refuse a
// valid call or let a refused one go on.
//
// Two kinds of check:
//  - fails: the call ends at its first failure. The check is reported only
//    when no earlier check of this call has failed, and chains with ||, so
//    that a later condition is not even evaluated (it may read through a
//    pointer an earlier check found null).
//  - inRun: one of a run of checks that are all reported, one after another,
//    before the call tests failed() at the end of the run (the low-level
//    IIR operations).
// With the library's settings the first report ends the process, so both
// kinds report exactly the first failed check in the listed order.
#ifndef KAV_FRAME_CHECKS_H
#define KAV_FRAME_CHECKS_H

#include "frame/kav_status.h"

class KavChecks {
public:
    explicit KavChecks(const char* operation) : operation_(operation) {}
    KavChecks(const KavChecks&) = delete;
    KavChecks& operator=(const KavChecks&) = delete;

    // Reports `message` with `status` when `failed` holds and no earlier
    // check of this call has failed. True when the call has failed.
    bool fails(bool failed, const char* message, KavStatus status = kavStsBadArg, int line = __builtin_LINE()) {
        if (failed && !failed_) report(status, message, line);
        return failed_;
    }

    // A check of a run: reported whenever `failed` holds, also after an
    // earlier failure of the run.
    void inRun(bool failed, const char* message, int line = __builtin_LINE()) {
        if (failed) report(kavStsBadArg, message, line);
    }

    // A failure found after work has begun (an allocation, a value of the
    // data): reported, and the call has failed.
    void failWith(KavStatus status, const char* message, int line = __builtin_LINE()) {
        report(status, message, line);
    }

    // Traces an exported operation called from this one that has failed: a
    // kavStsBacktrace report with a null message under this operation's name,
    // which leaves the stored status with the nested failure's code.
    void traceNested(int line = __builtin_LINE()) { report(kavStsBacktrace, nullptr, line); }

    bool failed() const { return failed_; }
    const char* operation() const { return operation_; }

private:
    void report(KavStatus status, const char* message, int line) {
        failed_ = true;
        kavReportError(status, operation_, message, kavReportModule, line);
    }

    const char* operation_;
    bool failed_ = false;
};

#endif
