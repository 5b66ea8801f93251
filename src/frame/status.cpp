#include <cstdio>
#include <cstdlib>

#include "frame/kav_context.h"
#include "frame/kav_error_seam.h"

// Constant-initialised: valid before any operation runs, no start-up code.
KavContext kavContextRecord = {{kavStsNoErr, 0, &kavDefaultErrorHandler}, {}};

const char* kavStatusText(KavStatus status) {
    static const char* const texts[] = {
        "No Error",                      //   0
        "Backtrace",                     //  -1
        nullptr,                         //  -2
        "Internal error (bad state)",    //  -3
        "Out of memory",                 //  -4
        "Bad argument",                  //  -5
        "Unsupported function",          //  -6
        "Iteration convergence failed",  //  -7
        "Autotrace call",                //  -8
        nullptr,                         //  -9
        "Null pointer",                  // -10
        nullptr,                         // -11
        "Bad pointer",                   // -12
        "Bad data structure",            // -13
        "Bad vector length",             // -14
    };
    static const char unknown[] = "Unknown error or status code";
    // Negated codes index the table: -14 reads the last entry, while 1 and -15 are turned away
    // here. A lower code needs both a new entry and a new bound.
    if (status > 0 || status < kavStsBadLen) return unknown;
    const char* text = texts[-status];
    return text ? text : unknown;
}

// Relaxed: the stored status orders nothing; it is a record of the last
// report, whole but not synchronised with anything else.
KavStatus kavGetStatus() { return kavGetContext()->error.status.load(std::memory_order_relaxed); }

void kavSetStatus(KavStatus status) { kavGetContext()->error.status.store(status, std::memory_order_relaxed); }

int32_t kavGetErrorMode() { return kavGetContext()->error.mode; }

int32_t kavReportError(KavStatus status, const char* operationName, const char* message, const char* module,
                       int32_t line) {
    // Trace codes travel to the handler but never overwrite the stored code of
    // the failure they trace.
    if (status != kavStsBacktrace && status != kavStsAutoTrace) {
        kavSetStatus(status);
        // Reporting success clears the stored status and never reaches the handler, which in mode
        // 0 would end the process.
        if (status == kavStsNoErr) return 0;
    }
    return kavGetContext()->error.handler(status, operationName, message, module, line);
}

int32_t kavDefaultErrorHandler(KavStatus status, const char* operationName, const char* message, const char*,
                               int32_t) {
    if (kavGetErrorMode() == 0) {
#ifdef KAV_DIAGNOSTICS
        // A diagnostics build names the refused call; the default build prints nothing.
        std::fprintf(stderr, "kav: %s: %s\n", operationName, message ? message : kavStatusText(status));
#endif
        std::exit(1);
    }
    (void)operationName, (void)message;
    return status;
}

void kavSetErrorMode(int32_t mode) { kavGetContext()->error.mode = mode; }

void kavSetErrorHandler(KavErrorHandler handler) {
    // Null is never stored, so kavReportError can call the handler unchecked.
    kavGetContext()->error.handler = handler ? handler : &kavDefaultErrorHandler;
}

void kavRestoreErrorDefaults() {
    KavErrorContext& error = kavGetContext()->error;
    kavSetStatus(kavStsNoErr);
    error.mode = 0;
    error.handler = &kavDefaultErrorHandler;
}
