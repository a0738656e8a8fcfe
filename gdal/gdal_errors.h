// GDAL's messages for the GDAL component's exceptions: kept off standard
// error while an operation runs, then quoted in the error it raises.
#ifndef VORRASK_GDAL_GDAL_ERRORS_H
#define VORRASK_GDAL_GDAL_ERRORS_H

#include <cpl_error.h>

#include <string>

namespace vorrask::detail {

// Quiets GDAL's errors on this thread while the object lives, starting from
// no error; the last one stays readable through CPLGetLastErrorMsg.
class QuietErrors {
public:
    QuietErrors() {
        CPLPushErrorHandler(CPLQuietErrorHandler);
        CPLErrorReset();
    }
    ~QuietErrors() { CPLPopErrorHandler(); }
    QuietErrors(const QuietErrors&) = delete;
    QuietErrors& operator=(const QuietErrors&) = delete;
};

// GDAL's last message on this thread, or "GDAL gives no reason".
inline std::string gdal_reason() {
    const char* m = CPLGetLastErrorMsg();
    return m && *m ? m : "GDAL gives no reason";
}

// ": GDAL's last message on this thread", or "".
inline std::string gdal_message() {
    const char* m = CPLGetLastErrorMsg();
    return m && *m ? std::string(": ") + m : std::string();
}

}  // namespace vorrask::detail

#endif
