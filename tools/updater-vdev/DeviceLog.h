#pragma once
// The virtual device's readable log: one time-stamped line per event, to standard error or to
// a file.

#include <cstdio>
#include <string>

class TDeviceLog {
  public:
    TDeviceLog() = default;
    ~TDeviceLog();
    TDeviceLog(const TDeviceLog&) = delete;
    TDeviceLog& operator=(const TDeviceLog&) = delete;

    // Empty path: standard error. False with the reason when the file cannot be created.
    bool Open(const std::string& path, std::string& error);
    void SetEnabled(bool enabled) { enabled_ = enabled; }
    void Write(const std::string& line);
    // Written even when the log is disabled.
    void WriteAlways(const std::string& line);

  private:
    FILE* file_ = stderr;
    bool owned_ = false;
    bool enabled_ = true;
};
