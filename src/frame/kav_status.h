// Status codes, the context record's error fields and the one reporting path.
#ifndef KAV_FRAME_STATUS_H
#define KAV_FRAME_STATUS_H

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
    KavStatus status;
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

// Reports a failed check of the calling operation, naming this source file and line.
#define KAV_REPORT(status, operationName, message) \
    kavReportError((status), (operationName), (message), __FILE__, __LINE__)

#endif
