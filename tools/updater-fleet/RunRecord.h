#pragma once
// The record of one run of one device: a JSON Lines file in the records folder, one object a
// line, each line written to the file as soon as it is known, in one write, so that a record
// holds everything up to the moment anything dies. updater-fleet ends every record it began
// with an "end" line (also after a failure, an idle time-out, a crash of the program or an
// interruption); a record without one was cut short by the end of updater-fleet itself.
//
// The file is named after the UTC start time and the device: "20240506-070809-bench-1.jsonl";
// a name already taken gets "-2", "-3", ... before ".jsonl". A record is never overwritten.

#include <QDateTime>
#include <QJsonObject>

#include <string>

class TRunRecord {
  public:
    TRunRecord() = default;
    ~TRunRecord();
    TRunRecord(const TRunRecord&) = delete;
    TRunRecord& operator=(const TRunRecord&) = delete;

    // The file name for the nth try (1 first) of a start time and a device name.
    static std::string FileName(const QDateTime& startUtc, const std::string& device, int attempt);

    // Creates a new record file in folder; false with the reason in Error().
    bool Create(const std::string& folder, const QDateTime& startUtc, const std::string& device);
    // Adds one line; false when it could not be written (the first reason stays in Error()).
    bool Write(const QJsonObject& line);
    void Close();

    bool IsOpen() const { return fd_ >= 0; }
    const std::string& Path() const { return path_; }
    const std::string& Error() const { return error_; }

  private:
    bool Fail(const std::string& error);

    int fd_ = -1;
    std::string path_;
    std::string error_;
};
