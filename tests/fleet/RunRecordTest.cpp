// Run records: file names, never overwriting one, and every line in the file as it is written.

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include <string>

#include "RunRecord.h"
#include "TestSupport.h"

namespace {

// The date is fixed, so only the time of day varies between the names.
QDateTime Utc(int h, int m, int s) {
    return QDateTime(QDate(2024, 5, 6), QTime(h, m, s), QTimeZone::utc());
}

QJsonObject Line(const char* event) {
    QJsonObject o;
    o[QStringLiteral("event")] = QLatin1String(event);
    return o;
}

}  // namespace

TEST(RunRecord, IsNamedAfterTheUtcStartTimeAndTheDevice) {
    // The name is YYYYMMDD-HHMMSS, then the device, then "-n" only when n is above 1.
    EXPECT_EQ(TRunRecord::FileName(Utc(7, 8, 9), "bench-1", 1), "20240506-070809-bench-1.jsonl");
    EXPECT_EQ(TRunRecord::FileName(Utc(7, 8, 9), "bench-1", 3), "20240506-070809-bench-1-3.jsonl");
    const QDateTime cet(QDate(2024, 5, 6), QTime(9, 8, 9), QTimeZone(2 * 3600));
    // A start time of 09:08:09 at UTC+2 is 07:08:09 UTC, so it gives the same name as the first
    // case.
    EXPECT_EQ(TRunRecord::FileName(cet, "b", 1), "20240506-070809-b.jsonl");
}

TEST(RunRecord, NeverOverwritesARecordThatStartedInTheSameSecond) {
    TempDir dir;
    WriteTextFile(dir / "20240506-070809-b.jsonl", "kept\n");
    TRunRecord record;
    ASSERT_TRUE(record.Create(dir.path(), Utc(7, 8, 9), "b")) << record.Error();
    // Because the name with no number is taken, the record moves on to "-2" and leaves the
    // existing file as it was.
    EXPECT_EQ(record.Path(), dir / "20240506-070809-b-2.jsonl");
    EXPECT_EQ(ReadTextFile(dir / "20240506-070809-b.jsonl"), "kept\n");
}

TEST(RunRecord, HasEachLineInTheFileOnceWritten) {
    TempDir dir;
    TRunRecord record;
    ASSERT_TRUE(record.Create(dir.path(), Utc(7, 8, 9), "b"));
    ASSERT_TRUE(record.Write(Line("start")));
    ASSERT_TRUE(record.Write(Line("status")));
    // Still open: a process that dies now leaves these lines.
    EXPECT_EQ(ReadTextFile(record.Path()), "{\"event\":\"start\"}\n{\"event\":\"status\"}\n");
}

TEST(RunRecord, SaysWhyItCannotBeCreated) {
    TempDir dir;
    TRunRecord record;
    EXPECT_FALSE(record.Create(dir / "missing", Utc(7, 8, 9), "b"));
    // The error names the full path that was tried, and a Write after a failed Create also fails.
    EXPECT_NE(record.Error().find(dir / "missing/20240506-070809-b.jsonl"), std::string::npos)
        << record.Error();
    EXPECT_FALSE(record.Write(Line("start")));
}
