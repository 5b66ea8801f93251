// Test seam for the error frame. The library itself never calls these: with
// its fixed settings (mode 0, default handler) every report ends the process.
#ifndef KAV_FRAME_ERROR_SEAM_H
#define KAV_FRAME_ERROR_SEAM_H

#include "frame/kav_status.h"

void kavSetErrorMode(int32_t mode);
void kavSetErrorHandler(KavErrorHandler handler);  // null restores the default handler
void kavRestoreErrorDefaults();                    // status 0, mode 0, default handler

#endif
