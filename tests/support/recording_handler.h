// Records every report that reaches the handler, in order, while the error
// mode is non-zero so that reports return instead of ending the process.
#ifndef KAV_TESTS_RECORDING_HANDLER_H
#define KAV_TESTS_RECORDING_HANDLER_H

#include <string>
#include <vector>

#include "frame/kav_status.h"

struct Report {
    KavStatus status;
    std::string operation;
    std::string message;  // "(null)" for a null message
    bool operator==(const Report& other) const {
        return status == other.status && operation == other.operation && message == other.message;
    }
};

std::ostream& operator<<(std::ostream& out, const Report& report);

// RAII: installs mode 1, the recording handler and a cleared status;
// restores the library defaults (mode 0, default handler, status 0) on exit.
class RecordingErrors {
public:
    RecordingErrors();
    ~RecordingErrors();
    RecordingErrors(const RecordingErrors&) = delete;
    RecordingErrors& operator=(const RecordingErrors&) = delete;

    const std::vector<Report>& reports() const;
    void clear();  // forgets the reports and stores status 0 again
};

#endif
