/*
 * Writes time-stamped lines to standard error or to a file created by Open. Each line is flushed
 * at once, so the log is complete up to the last event written.
 */
#include "DeviceLog.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

// Only a file that Open created is closed; standard error is left open.
TDeviceLog::~TDeviceLog() {
    if (owned_)
        std::fclose(file_);
}

bool TDeviceLog::Open(const std::string& path, std::string& error) {
    if (path.empty())
        return true;
    FILE* file = std::fopen(path.c_str(), "w");
    if (!file) {
        error = "cannot create log file \"" + path + "\": " + std::strerror(errno);
        return false;
    }
    file_ = file;
    owned_ = true;
    return true;
}

void TDeviceLog::Write(const std::string& line) {
    if (enabled_)
        WriteAlways(line);
}

void TDeviceLog::WriteAlways(const std::string& line) {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    // Milliseconds within the current second, for the .mmm part of the stamp; hours, minutes and
    // seconds are printed in UTC.
    const int ms =
        static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    std::fprintf(file_, "%02d:%02d:%02d.%03d %s\n", utc.tm_hour, utc.tm_min, utc.tm_sec, ms,
                 line.c_str());
    std::fflush(file_);
}
