/*
 * Collects error reports in one file-wide list, which a RecordingErrors object empties at both
 * ends of its life. The constructor restores the library defaults before setting mode and handler,
 * since the reverse order would undo both settings.
 */
#include "recording_handler.h"

#include <ostream>

#include "frame/kav_error_seam.h"

namespace {

std::vector<Report> recorded;

int32_t recordReport(KavStatus status, const char* operationName, const char* message, const char*, int32_t) {
    // A std::string cannot be built from a null pointer, hence the substitute text.
    recorded.push_back({status, operationName ? operationName : "(null)", message ? message : "(null)"});
    return status;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const Report& report) {
    return out << "{" << report.status << ", \"" << report.operation << "\", \"" << report.message << "\"}";
}

RecordingErrors::RecordingErrors() {
    recorded.clear();
    kavRestoreErrorDefaults();
    kavSetErrorMode(1);
    kavSetErrorHandler(&recordReport);
}

RecordingErrors::~RecordingErrors() {
    kavRestoreErrorDefaults();
    recorded.clear();
}

const std::vector<Report>& RecordingErrors::reports() const { return recorded; }

void RecordingErrors::clear() {
    recorded.clear();
    kavSetStatus(kavStsNoErr);
}
