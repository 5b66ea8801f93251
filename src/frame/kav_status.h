// Status codes, the context record's error fields and the one reporting path.
#ifndef KAV_FRAME_STATUS_H
#define KAV_FRAME_STATUS_H

#include <atomic>
#include <cstdint>

typedef int32_t KavStatus;

enum : KavStatus {
    kavStsNoErr = 0,
    kavStsBacktrace = -1,
    kavStsInternalErr = -3,
    kavStsNoMem = -4,
    kavStsBadArg = -5,
    kavStsUnsupported = -6,
    kavStsNoConvergence = -7,
    kavStsAutoTrace = -8,
    kavStsNullPtr = -10,
    kavStsBadPtr = -12,
    kavStsBadStruct = -13,
    kavStsBadLen = -14,
};

typedef int32_t (*KavErrorHandler)(KavStatus status, const char* operationName, const char* message,
                                   const char* module, int32_t line);

struct KavErrorContext {
    // Written by every report, from whichever thread makes it: one atomic
    // store, so that reports made at once leave one whole code stored. No
    // call decides anything by reading it back (kav_checks.h).
    std::atomic<KavStatus> status;
    int32_t mode;  // 0: a report ends the process; otherwise the handler returns the status
    KavErrorHandler handler;
};

const char* kavStatusText(KavStatus status);

int32_t kavReportError(KavStatus status, const char* operationName, const char* message, const char* module,
                       int32_t line);
int32_t kavDefaultErrorHandler(KavStatus status, const char* operationName, const char* message,
                               const char* module, int32_t line);

KavStatus kavGetStatus();
void kavSetStatus(KavStatus status);
int32_t kavGetErrorMode();

// The module text of every report. No handler reads it; it names the
// library rather than a source path, which would put the build machine's
// folders into the shared library.
constexpr const char kavReportModule[] = "kav";

// One report with the module text above and the line of the report.
#define KAV_REPORT(status, operationName, message) \
    kavReportError((status), (operationName), (message), kavReportModule, __LINE__)

#endif
