/*
 * Tests TEventPrinter, which turns remote events into JSON lines, plain text or, on a terminal, a
 * progress line that is redrawn in place. Printed owns two in-memory streams from open_memstream,
 * one standing in for standard output and one for standard error. It fixes the clock and the index
 * at 3, so each expected text can be written out in full. Events go in through operator<<, and
 * Out() closes the printer before reading, so it should be called only after the last event.
 */
#include "control/EventPrinter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Prints into memory with a fixed clock.
class Printed {
  public:
    // Builds the streams before the printer so that the printer is handed open FILE pointers;
    // terminal selects the redrawn progress-line layout.
    explicit Printed(bool json, bool terminal = false) {
        out_ = ::open_memstream(&outBuffer_, &outSize_);
        err_ = ::open_memstream(&errBuffer_, &errSize_);
        TEventPrinter::TOptions options;
        options.Json = json;
        options.Terminal = terminal;
        options.Index = 3;
        options.Clock = [] { return QStringLiteral("2024-05-06T07:08:09.010Z"); };
        printer_ = std::make_unique<TEventPrinter>(out_, err_, options);
    }
    // The printer is destroyed before the streams it writes to are closed, and the memstream
    // buffers may only be freed after fclose.
    ~Printed() {
        printer_.reset();
        std::fclose(out_);
        std::fclose(err_);
        std::free(outBuffer_);
        std::free(errBuffer_);
    }
    Printed& operator<<(const TRemoteEvent& event) {
        printer_->Print(event);
        return *this;
    }
    // Close comes before the flush so that whatever the printer writes on closing is included in
    // the returned text.
    std::string Out() {
        printer_->Close();
        std::fflush(out_);
        // open_memstream updates outBuffer_ and outSize_ only on flush or close, which is why the
        // flush comes first.
        return std::string(outBuffer_, outSize_);
    }
    std::string Err() {
        std::fflush(err_);
        return std::string(errBuffer_, errSize_);
    }

  private:
    // Set by open_memstream and freed by the destructor.
    char* outBuffer_ = nullptr;
    char* errBuffer_ = nullptr;
    size_t outSize_ = 0, errSize_ = 0;
    std::FILE* out_;
    std::FILE* err_;
    std::unique_ptr<TEventPrinter> printer_;
};

TRemoteEvent Event(TRemoteEvent::TKind kind, std::string text = {}) {
    return TRemoteEvent(kind, std::move(text));
}

// Bar 0 prints as "transfer" and bar 1 as "components" in every layout below.
TRemoteEvent ProgressEvent(int bar, int percent) {
    TRemoteEvent e(TRemoteEvent::TKind::Progress);
    e.Bar = bar;
    e.Percent = percent;
    return e;
}

}  // namespace

// Each object has its keys in alphabetical order, with index 3 and the fixed time last. Only the
// fields set on an event appear: exitCode shows only "code" and exitSignal only "signal". A result
// with status 1 is "failed". A result whose status is left at 0 is "completed" and still prints
// status and an empty text.
TEST(EventPrinterTest, JsonWritesOneObjectPerEventWithTimeAndIndex) {
    using K = TRemoteEvent::TKind;
    TRemoteEvent exitCode(K::Exit), exitSignal(K::Exit), result(K::Result), stalled(K::Stalled),
        launched(K::Launched, "./updater"), incomplete(K::Result);
    exitCode.Code = 2;
    exitSignal.Signal = 9;
    result.Status = 1;
    result.Text = "Checksum error";
    stalled.IdleSeconds = 1.5;
    launched.Pid = 4242;
    incomplete.RecordsIncomplete = true;
    // Keys come in alphabetical order.
    const std::string t = "\"time\":\"2024-05-06T07:08:09.010Z\"}\n";
    struct Case {
        TRemoteEvent event;
        std::string json;
    } cases[] = {
        {Event(K::Status, "Programming \"boot\"\r\n"),
         "{\"event\":\"status\",\"index\":3,\"text\":\"Programming \\\"boot\\\"\\r\\n\"," + t},
        {ProgressEvent(0, 42),
         "{\"bar\":\"transfer\",\"event\":\"progress\",\"index\":3,\"percent\":42," + t},
        {ProgressEvent(1, 100),
         "{\"bar\":\"components\",\"event\":\"progress\",\"index\":3,\"percent\":100," + t},
        {Event(K::EndOfRun), "{\"event\":\"end\",\"index\":3," + t},
        {Event(K::Message, "Program operation completed"),
         "{\"event\":\"message\",\"index\":3,\"text\":\"Program operation completed\"," + t},
        {Event(K::Pressed, "start"),
         "{\"button\":\"start\",\"event\":\"pressed\",\"index\":3," + t},
        {stalled, "{\"event\":\"stalled\",\"idle_seconds\":1.5,\"index\":3," + t},
        {launched,
         "{\"event\":\"launched\",\"index\":3,\"pid\":4242,\"program\":\"./updater\"," + t},
        {exitCode, "{\"code\":2,\"event\":\"exit\",\"index\":3," + t},
        {exitSignal, "{\"event\":\"exit\",\"index\":3,\"signal\":9," + t},
        {result,
         "{\"event\":\"result\",\"index\":3,\"outcome\":\"failed\",\"status\":1,"
         "\"text\":\"Checksum error\"," +
             t},
        {incomplete,
         "{\"event\":\"result\",\"index\":3,\"outcome\":\"completed\",\"records_incomplete\":true,"
         "\"status\":0,\"text\":\"\"," +
             t},
        {Event(K::Error, "No updater"),
         "{\"event\":\"error\",\"index\":3,\"text\":\"No updater\"," + t},
    };
    // Uses a fresh printer per case so that each Out() holds exactly one object.
    for (const auto& c : cases) {
        Printed printed(true);
        printed << c.event;
        EXPECT_EQ(printed.Out(), c.json);
    }
}

TEST(EventPrinterTest, TextsFromTheChannelAreWindows1252AndWrittenAsUtf8) {
    // Every high byte is read as Windows-1252 and written in UTF-8: 0xE9 becomes C3 A9, 0x80
    // becomes E2 82 AC, and 0x93 and 0x94 become the curly quotes E2 80 9C and E2 80 9D.
    const std::string bytes = "caf\xe9 \x80 \x93x\x94";
    const std::string utf8 = "caf\xc3\xa9 \xe2\x82\xac \xe2\x80\x9cx\xe2\x80\x9d";
    Printed json(true);
    json << Event(TRemoteEvent::TKind::Status, bytes);
    EXPECT_NE(json.Out().find("\"text\":\"" + utf8 + "\""), std::string::npos) << json.Out();
    Printed plain(false);
    plain << Event(TRemoteEvent::TKind::Message, bytes);
    EXPECT_EQ(plain.Out(), "message: " + utf8 + "\n");
}

// Status text is printed without a prefix, with CRLF turned into LF. Each progress line shows both
// bars, so components reads 0% until its first event. The error goes only to the error stream,
// with the program prefix, and never to Out().
TEST(EventPrinterTest, PlainLinesAreForAPerson) {
    using K = TRemoteEvent::TKind;
    TRemoteEvent result(K::Result, "Checksum error");
    result.Status = 1;
    Printed printed(false);
    printed << Event(K::Status, "Bad command line.\r\nUsage :") << ProgressEvent(0, 42)
            << ProgressEvent(1, 7) << Event(K::EndOfRun) << Event(K::Message, "Checksum error")
            << result << Event(K::Error, "oops");
    EXPECT_EQ(printed.Out(),
              "Bad command line.\nUsage :\n"
              "progress: transfer 42%, components 0%\n"
              "progress: transfer 42%, components 7%\n"
              "-- end of run\n"
              "message: Checksum error\n"
              "result: failed (status 1): Checksum error\n");
    EXPECT_EQ(printed.Err(), "updater-remote: oops\n");
}

TEST(EventPrinterTest, PlainLinesShowControlCharactersInsteadOfPassingThemToTheTerminal) {
    using K = TRemoteEvent::TKind;
    // The length is given because the text holds a BEL byte; it counts 4 + 1 + 8 + 1 = 14 bytes.
    TRemoteEvent result(K::Result, std::string("done\x1b]0;title\x07", 14));
    Printed printed(false);
    printed << Event(K::Status, "\x1b[2J\x1b[31mred") << Event(K::Status, std::string("a\0b\tc", 5))
            << Event(K::Message, "del\x7f \x9d") << result;
    EXPECT_EQ(printed.Out(),
              "\\u001b[2J\\u001b[31mred\n"
              "a\\u0000b\\tc\n"
              "message: del\\u007f \\u009d\n"
              "result: completed (status 0): done\\u001b]0;title\\u0007\n");
}

// Each bar is 20 cells, so 50% draws 10 '#', and the line starts with \r and ends with ESC[K to
// erase what is left of it. A status first clears the bar line with \r ESC[K, prints its own line,
// then redraws the bars below it. The last redraw is ended by a newline when the printer is
// closed.
TEST(EventPrinterTest, OnATerminalTheBarsAreOneLineRedrawnBelowTheText) {
    Printed printed(false, true);
    printed << ProgressEvent(0, 50) << Event(TRemoteEvent::TKind::Status, "Programming")
            << ProgressEvent(1, 100);
    const std::string bars50 =
        "\rtransfer [##########..........]  50%  components [....................]   0%\033[K";
    const std::string bars100 =
        "\rtransfer [##########..........]  50%  components [####################] 100%\033[K";
    EXPECT_EQ(printed.Out(), bars50 + "\r\033[KProgramming\n" + bars50 + bars100 + "\n");
}
