// What updater-fleet shows: the terminal block redrawn in place, plain lines for a log, JSON
// tagged with the device, and the summary table.

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FleetView.h"
#include "remote/RemoteTestSupport.h"

namespace {

// A stream into memory.
class Output {
  public:
    // The buffer_, size_ and taken_ fields are declared before file_, so they already hold their
    // initial values when their addresses go to open_memstream. That call rewrites buffer_ and
    // size_ on each flush.
    Output() : file_(::open_memstream(&buffer_, &size_)) {}
    // The stream is closed before its buffer is freed, because fclose finalizes buffer_. Freeing
    // it first would leave the stream pointing at freed memory.
    ~Output() {
        std::fclose(file_);
        std::free(buffer_);
    }
    std::FILE* File() { return file_; }
    // Everything written since the last call.
    std::string Take() {
        // Without the flush, buffer_ and size_ may not yet cover the latest writes. For example,
        // with 10 bytes taken and 4 more written, the flush makes size_ 14 and the call returns
        // those 4 bytes.
        std::fflush(file_);
        std::string text(buffer_ + taken_, size_ - taken_);
        taken_ = size_;
        return text;
    }

  private:
    char* buffer_ = nullptr;
    size_t size_ = 0;
    // This counts the bytes already returned by Take, so each call yields only what came after
    // them.
    size_t taken_ = 0;
    std::FILE* file_;
};

// Index is fixed at 3, which the JSON test reads back as "index". Status is empty unless given.
TDeviceRow Row(const std::string& name, TDeviceRow::TState state, const std::string& status = "") {
    TDeviceRow row;
    row.Name = name;
    row.State = state;
    row.Status = status;
    row.Index = 3;
    return row;
}

// A fixed 80 by 24 screen and a clock that always returns the same time keep the output the same
// on every machine and run.
TFleetView::TOptions Options(TFleetView::TMode mode) {
    TFleetView::TOptions options;
    options.Mode = mode;
    options.Width = 80;
    options.Height = 24;
    options.Clock = [] { return QStringLiteral("2024-05-06T07:08:09.010Z"); };
    return options;
}

}  // namespace

TEST(FleetView, TerminalRedrawsItsBlockInPlace) {
    Output out;
    TFleetView view(out.File(), Options(TFleetView::TMode::Terminal));
    const std::vector<TDeviceRow> rows = {Row("a", TDeviceRow::TState::Running, "Device : X"),
                                          Row("b", TDeviceRow::TState::Waiting)};
    view.Draw(rows);
    const std::string first = out.Take();
    // The first escape sequence written must be the erase-to-end-of-line. A cursor move before it
    // would make find("\033[") land earlier than find("\033[K").
    EXPECT_EQ(first.find("\033["), first.find("\033[K")) << "no cursor move on the first draw";
    EXPECT_EQ(CompleteLines(first).size(), 2u);
    view.Draw(rows);
    const std::string second = out.Take();
    // Up over the two lines drawn, each line rewritten and cleared to its end, then the rest
    // of the screen cleared.
    EXPECT_EQ(second.rfind("\033[2A\r", 0), 0u);
    EXPECT_EQ(CompleteLines(second).size(), 2u);
    for (const std::string& line : CompleteLines(second))
        EXPECT_EQ(line.substr(line.size() - 3), "\033[K");
    // Clearing from the cursor to the end of the screen erases rows left from an earlier, longer
    // block.
    EXPECT_EQ(second.substr(second.size() - 3), "\033[J");
}

// Here the second argument to RowLine is 8 and the width is 80. The name "bench-1" is padded and
// followed by the status, which is too long and is cut.
TEST(FleetView, TerminalRowShowsNameStatusBarsAndElapsedTimeWithinTheWidth) {
    TDeviceRow row = Row("bench-1", TDeviceRow::TState::Running,
                         "Device : Video processor VP-14 (14) in the rack by the window");
    row.Transfer = 50;
    row.Components = 100;
    row.ElapsedMs = 65400;
    const QString line = TFleetView::RowLine(row, 8, 80);
    // The line is one character shorter than the width of 80, and the cut status makes up the
    // difference.
    EXPECT_EQ(line.size(), 79);
    EXPECT_TRUE(line.startsWith(QStringLiteral("bench-1   Device : Video"))) << line.toStdString();
    // A Transfer of 50 fills five of the ten cells and Components of 100 fills all ten. The
    // percentages are right-aligned, so " 50%" and "100%" take the same room. The ellipsis marks
    // where the status was cut.
    EXPECT_TRUE(line.contains(QStringLiteral("\u2026  [#####.....]  50%  [##########] 100%")))
        << line.toStdString();
    // An ElapsedMs of 65400 reads as minutes and seconds: 1:05.
    EXPECT_TRUE(line.endsWith(QStringLiteral("  1:05"))) << line.toStdString();

    row.State = TDeviceRow::TState::Done;
    row.Result = "failed";
    row.Message = "Too many transmission errors.\r\nPlease check your cable.";
    // Once the row is Done, it shows the result and message in place of the status. The CR LF in
    // the message becomes a single space, and a width of 120 leaves room for all of it.
    EXPECT_TRUE(TFleetView::RowLine(row, 8, 120)
                    .contains(QStringLiteral(
                        "failed: Too many transmission errors. Please check your cable.")));
}

// A height of 5 leaves room for two device rows and one count line.
TEST(FleetView, TerminalCountsTheRowsThatDoNotFitTheScreen) {
    Output out;
    TFleetView::TOptions options = Options(TFleetView::TMode::Terminal);
    options.Height = 5;
    TFleetView view(out.File(), options);
    std::vector<TDeviceRow> rows;
    for (int i = 0; i < 6; ++i)
        rows.push_back(Row("d" + std::to_string(i),
                           i < 3 ? TDeviceRow::TState::Done : TDeviceRow::TState::Waiting));
    // The six rows are three done (d0 to d2), two waiting (d3, d5) and one running (d4).
    rows[4].State = TDeviceRow::TState::Running;
    view.Draw(rows);
    const std::vector<std::string> lines = CompleteLines(out.Take());
    ASSERT_EQ(lines.size(), 3u);
    // The four hidden rows are one running, two waiting and one done, so both rows shown are done
    // ones. The count line starts with a carriage return and ends with erase-to-end-of-line, like
    // a device row.
    EXPECT_EQ(lines[2], "\r... 4 more: 1 running, 2 waiting, 1 done\033[K");
}

TEST(FleetView, PlainWritesALineForEachStatusAndEachTenthOfABar) {
    Output out;
    TFleetView view(out.File(), Options(TFleetView::TMode::Plain));
    TDeviceRow row = Row("bench-1", TDeviceRow::TState::Running);
    view.Event(row, TRemoteEvent(TRemoteEvent::TKind::Status, "Device ID : 0102"));
    // A progress line is written only when a bar reaches a new tenth. Here 0, 10 and 20 are
    // written, while 3, 9 and 15 are not.
    for (int percent : {0, 3, 9, 10, 15, 20}) {
        row.Transfer = percent;
        TRemoteEvent progress{TRemoteEvent::TKind::Progress};
        progress.Percent = percent;
        view.Event(row, progress);
    }
    row.State = TDeviceRow::TState::Done;
    row.Result = "completed";
    row.Success = true;
    row.Message = "Program operation completed";
    // An ElapsedMs of 12340 reads as "12.3 s". The Record path does not appear in the plain end
    // line.
    row.ElapsedMs = 12340;
    row.Record = "/records/x.jsonl";
    view.Ended(row);
    EXPECT_EQ(out.Take(),
              "bench-1: Device ID : 0102\n"
              "bench-1: transfer 0%, components 0%\n"
              "bench-1: transfer 10%, components 0%\n"
              "bench-1: transfer 20%, components 0%\n"
              "bench-1: completed in 12.3 s: Program operation completed\n");
}

TEST(FleetView, PlainAndTerminalShowControlCharactersOfTheTextsInsteadOfPassingThemOn) {
    // The explicit length keeps the bytes after the embedded NUL, where a plain const char*
    // constructor would stop.
    const std::string text = std::string("ID \x1b[2J\0!", 10);
    for (const TFleetView::TMode mode : {TFleetView::TMode::Plain, TFleetView::TMode::Terminal}) {
        SCOPED_TRACE(static_cast<int>(mode));
        Output out;
        TFleetView view(out.File(), Options(mode));
        TDeviceRow row = Row("bench-1", TDeviceRow::TState::Running);
        row.Status = text;
        view.Event(row, TRemoteEvent(TRemoteEvent::TKind::Status, text));
        view.Draw({row});
        const std::string shown = out.Take();
        EXPECT_NE(shown.find("ID \\u001b[2J\\u0000!"), std::string::npos) << shown;
        EXPECT_EQ(shown.find('\0'), std::string::npos);
        EXPECT_EQ(shown.find("\x1b[2J"), std::string::npos);
    }
}

TEST(FleetView, JsonTagsEveryEventWithTheDeviceName) {
    Output out;
    TFleetView view(out.File(), Options(TFleetView::TMode::Json));
    view.Event(Row("a", TDeviceRow::TState::Running),
               TRemoteEvent(TRemoteEvent::TKind::Status, "Caf\xE9"));
    TDeviceRow done = Row("b", TDeviceRow::TState::Done);
    done.Result = "stalled";
    done.DeviceId = "0102";
    done.ElapsedMs = 1500;
    view.Ended(done);
    // The summary becomes one "fleet" object. "completed" is 0 because b has result "stalled" and
    // no Success set.
    view.Summary({done}, 1, "/records");
    const std::vector<std::string> lines = CompleteLines(out.Take());
    ASSERT_EQ(lines.size(), 3u);
    const auto object = [&](size_t i) {
        return QJsonDocument::fromJson(QByteArray::fromStdString(lines[i])).object();
    };
    EXPECT_EQ(object(0)[QStringLiteral("device")].toString(), QStringLiteral("a"));
    EXPECT_EQ(object(0)[QStringLiteral("index")].toInt(), 3);
    EXPECT_EQ(object(0)[QStringLiteral("text")].toString(), QStringLiteral("Caf\u00E9"));
    EXPECT_EQ(object(1)[QStringLiteral("event")].toString(), QStringLiteral("finished"));
    EXPECT_EQ(object(1)[QStringLiteral("device")].toString(), QStringLiteral("b"));
    EXPECT_EQ(object(1)[QStringLiteral("result")].toString(), QStringLiteral("stalled"));
    // An ElapsedMs of 1500 becomes 1.5 in duration_seconds.
    EXPECT_EQ(object(1)[QStringLiteral("duration_seconds")].toDouble(), 1.5);
    EXPECT_EQ(object(2)[QStringLiteral("event")].toString(), QStringLiteral("fleet"));
    EXPECT_EQ(object(2)[QStringLiteral("status")].toInt(), 1);
    EXPECT_EQ(object(2)[QStringLiteral("completed")].toInt(), 0);
}

// Each column is as wide as its widest entry, header included, plus two spaces. For example,
// Result is "not-started" (11) + 2 = 13, and Device ID is 16 + 2 = 18. The Message column, the
// last one, is not padded, and an empty value shows as "-".
TEST(FleetView, SummaryListsEveryDeviceOnALineOfItsOwn) {
    Output out;
    TFleetView view(out.File(), Options(TFleetView::TMode::Plain));
    TDeviceRow ok = Row("bench-1", TDeviceRow::TState::Done);
    ok.Result = "completed";
    ok.Success = true;
    ok.ElapsedMs = 61000;
    ok.DeviceId = "281A2B3C4D5E6FF6";
    ok.Version = "02.00";
    ok.Message = "Program operation completed";
    ok.Record = "r1";
    TDeviceRow bad = Row("b2", TDeviceRow::TState::Done);
    bad.Result = "failed";
    bad.ElapsedMs = 4000;
    bad.Message =
        "Board revision (4) not supported by this version.\r\nPlease download new version.";
    bad.Record = "r2";
    bad.RecordError = "the run record is incomplete: No space left on device";
    TDeviceRow skipped = Row("c", TDeviceRow::TState::Done);
    skipped.Result = "not-started";
    // Only ok counts as completed ("1 of 3"). Record errors follow the table, one per device,
    // prefixed by its name. The r1 and r2 paths are not printed; only the folder is.
    view.Summary({ok, bad, skipped}, 1, "/records");
    EXPECT_EQ(out.Take(),
              "\n"
              "Device   Result       Duration  Device ID         Version  Message\n"
              "bench-1  completed    1:01.0    281A2B3C4D5E6FF6  02.00    Program operation "
              "completed\n"
              "b2       failed       4.0 s     -                 -        Board revision (4) not "
              "supported by this version. Please download new version.\n"
              "c        not-started  -         -                 -        -\n"
              "b2: the run record is incomplete: No space left on device\n"
              "1 of 3 devices completed. Run records: /records\n");
}

TEST(FleetView, DurationsReadAsSecondsThenMinutes) {
    EXPECT_EQ(DurationText(0), QStringLiteral("0.0 s"));
    EXPECT_EQ(DurationText(59949), QStringLiteral("59.9 s"));
    EXPECT_EQ(DurationText(59950), QStringLiteral("1:00.0"));
    EXPECT_EQ(DurationText(754321), QStringLiteral("12:34.3"));
}
