/*
 * Creates each record with O_EXCL under the first free name and appends each JSON object as one
 * compact line through an unbuffered O_APPEND descriptor. Only the first failure reason is kept.
 */
#include "RunRecord.h"

#include <fcntl.h>
#include <unistd.h>

#include <QJsonDocument>

#include <cerrno>
#include <cstring>

#include "platform/FileNames.h"
#include "platform/Text.h"

namespace {
// Distinct names for runs of one device that start within the same second.
constexpr int kMaxAttempts = 1000;
}  // namespace

TRunRecord::~TRunRecord() {
    Close();
}

std::string TRunRecord::FileName(const QDateTime& startUtc, const std::string& device,
                                 int attempt) {
    const std::string stamp =
        startUtc.toUTC().toString(QStringLiteral("yyyyMMdd-HHmmss")).toStdString();
    return stamp + "-" + device + (attempt > 1 ? Format("-%d", attempt) : std::string()) + ".jsonl";
}

bool TRunRecord::Create(const std::string& folder, const QDateTime& startUtc,
                        const std::string& device) {
    // A second Create closes the previous file and clears the old error, so one object can serve
    // run after run.
    Close();
    error_.clear();
    // Attempt 1 gives "stamp-device.jsonl" and attempt 2 gives "stamp-device-2.jsonl"; O_EXCL
    // moves on only when the name exists.
    for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
        const std::string path = JoinPath(folder, FileName(startUtc, device, attempt));
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0644);
        if (fd_ >= 0) {
            path_ = path;
            return true;
        }
        // Any other open error, such as a missing or read-only folder, ends the search at once.
        if (errno != EEXIST)
            return Fail(Format("cannot create the run record \"%s\": %s", path.c_str(),
                               std::strerror(errno)));
    }
    return Fail(Format("cannot create a run record for %s in \"%s\": every name is taken",
                       device.c_str(), folder.c_str()));
}

bool TRunRecord::Write(const QJsonObject& line) {
    if (fd_ < 0)
        return false;
    // Compact output keeps the object on a single line, and the appended newline ends the JSON
    // Lines entry.
    QByteArray bytes = QJsonDocument(line).toJson(QJsonDocument::Compact);
    bytes.append('\n');
    const char* data = bytes.constData();
    size_t left = static_cast<size_t>(bytes.size());
    // Short writes continue from where they stopped and EINTR retries. A return of 0 is treated as
    // failure so the loop cannot spin.
    while (left > 0) {
        const ssize_t n = ::write(fd_, data, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return Fail(Format("cannot write the run record \"%s\": %s", path_.c_str(),
                               n < 0 ? std::strerror(errno) : "nothing written"));
        data += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

void TRunRecord::Close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

// Keeps the first reason only, since later failures on the same record usually follow from it.
bool TRunRecord::Fail(const std::string& error) {
    if (error_.empty())
        error_ = error;
    return false;
}
