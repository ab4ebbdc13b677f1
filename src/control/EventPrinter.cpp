/*
 * Turns each TRemoteEvent into output. With the Json option it writes one compact JSON object per
 * line, carrying the time, the index, an optional device and an event name with its fields;
 * otherwise it writes a plain line of text. Plain mode keeps the latest percent of both bars and,
 * on a terminal, draws them as one line redrawn in place. barShown_ records that this bar line is
 * on screen, so every other line first erases it and then draws it again below itself. Print
 * flushes after each event, and Close, which the destructor also runs, ends the bar line.
 */
#include "control/EventPrinter.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

#include "platform/Windows1252.h"

namespace {

// Bar 0 is the transfer bar and any other value is the components bar, matching the percent_ slot
// that PrintPlain stores into.
const char* BarName(int bar) {
    return bar == 0 ? "transfer" : "components";
}

// Any text other than "quit" is reported as Start.
const char* ButtonOf(const std::string& text) {
    return text == "quit" ? "Quit" : "Start";
}

QString PlainText(const std::string& bytes) {
    return VisibleText(bytes);
}

QString Bar(int percent) {
    constexpr int kWidth = 20;
    // Clamped to 0..100 and scaled to 20 cells by integer division, which rounds down: 57 gives
    // 1140 / 100 = 11 '#' and 9 '.', and 99 gives 19 filled cells.
    const int filled = std::clamp(percent, 0, 100) * kWidth / 100;
    return QString(filled, QLatin1Char('#')) + QString(kWidth - filled, QLatin1Char('.'));
}

}  // namespace

QString FromWindows1252(std::string_view bytes) {
    return QString::fromStdString(Windows1252ToUtf8(bytes));
}

QString VisibleText(std::string_view bytes, bool oneLine) {
    QString text = FromWindows1252(bytes);
    // CR LF is turned into one LF before lone CRs are converted, so a CR LF pair gives one line
    // end, not two.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    if (oneLine)
        text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        const char16_t code = c.unicode();
        // C0 and C1 controls and DEL (Windows-1252's unassigned bytes arrive as C1 controls).
        const bool control = code < 0x20 || (code >= 0x7F && code < 0xA0);
        if (!control || code == u'\n')
            shown += c;
        else if (code == u'\t')
            shown += QStringLiteral("\\t");
        else
            shown +=
                QStringLiteral("\\u%1").arg(static_cast<unsigned>(code), 4, 16, QLatin1Char('0'));
    }
    return shown;
}

QString UtcTimeStamp() {
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

TEventPrinter::TEventPrinter(std::FILE* out, std::FILE* err, TOptions options)
    : out_(out), err_(err), options_(std::move(options)) {
    // An empty Clock falls back to the real UTC time; a caller can pass a fixed clock instead.
    if (!options_.Clock)
        options_.Clock = UtcTimeStamp;
}

TEventPrinter::~TEventPrinter() {
    Close();
}

void TEventPrinter::Print(const TRemoteEvent& event) {
    if (options_.Json)
        PrintJson(event);
    else
        PrintPlain(event);
    // Flushed after every event, so a program reading through a pipe gets each event at once
    // rather than when a buffer fills.
    std::fflush(out_);
}

void TEventPrinter::PrintJson(const TRemoteEvent& event) {
    using K = TRemoteEvent::TKind;
    QJsonObject o;
    o[QStringLiteral("time")] = options_.Clock();
    o[QStringLiteral("index")] = options_.Index;
    if (!options_.Device.empty())
        o[QStringLiteral("device")] = QString::fromStdString(options_.Device);
    const auto set = [&](const char* key, const QJsonValue& value) {
        o[QLatin1String(key)] = value;
    };
    const auto kind = [&](const char* name) { set("event", QLatin1String(name)); };
    // Status, Message and Result texts are channel bytes converted from Windows-1252, while the
    // Pressed, Launched and Error texts are taken as UTF-8 unchanged.
    switch (event.Kind) {
        case K::Status:
            kind("status");
            set("text", FromWindows1252(event.Text));
            break;
        case K::Progress:
            kind("progress");
            set("bar", QLatin1String(BarName(event.Bar)));
            set("percent", event.Percent);
            break;
        case K::EndOfRun:
            kind("end");
            break;
        case K::Message:
            kind("message");
            set("text", FromWindows1252(event.Text));
            break;
        case K::Pressed:
            kind("pressed");
            set("button", QString::fromStdString(event.Text));
            break;
        case K::Stalled:
            kind("stalled");
            set("idle_seconds", event.IdleSeconds);
            break;
        case K::Launched:
            kind("launched");
            set("program", QString::fromStdString(event.Text));
            set("pid", static_cast<qint64>(event.Pid));
            break;
        case K::Exit:
            kind("exit");
            // A nonzero signal replaces the code, so only one of the two keys is written.
            if (event.Signal)
                set("signal", event.Signal);
            else
                set("code", event.Code);
            break;
        case K::Result:
            kind("result");
            set("status", event.Status);
            set("outcome", QLatin1String(StatusName(event.Status)));
            set("text", FromWindows1252(event.Text));
            // The key is written only when it is true and is absent otherwise.
            if (event.RecordsIncomplete)
                set("records_incomplete", true);
            break;
        case K::Error:
            kind("error");
            set("text", QString::fromStdString(event.Text));
            break;
    }
    // The compact form keeps the object on one line, and JSON escapes control characters inside
    // strings, so no text can break the line.
    std::fprintf(out_, "%s\n", QJsonDocument(o).toJson(QJsonDocument::Compact).constData());
}

void TEventPrinter::PrintPlain(const TRemoteEvent& event) {
    using K = TRemoteEvent::TKind;
    switch (event.Kind) {
        case K::Status:
            Line(PlainText(event.Text));
            break;
        case K::Progress:
            // Both percents are kept so that each redraw also shows the other bar's last value;
            // off a terminal, each progress event prints both.
            percent_[event.Bar == 0 ? 0 : 1] = event.Percent;
            if (options_.Terminal)
                DrawBars();
            else
                Line(QStringLiteral("progress: transfer %1%, components %2%")
                         .arg(percent_[0])
                         .arg(percent_[1]));
            break;
        case K::EndOfRun:
            Line(QStringLiteral("-- end of run"));
            break;
        case K::Message:
            Line(QStringLiteral("message: ") + PlainText(event.Text));
            break;
        case K::Pressed:
            Line(QStringLiteral("-- pressed %1").arg(QLatin1String(ButtonOf(event.Text))));
            break;
        // IdleSeconds is shown with one decimal, so 12.34 gives "12.3".
        case K::Stalled:
            Line(QStringLiteral("-- no new status line and no progress for %1 s: pressing Start "
                                "to stop the run")
                     .arg(event.IdleSeconds, 0, 'f', 1));
            break;
        case K::Launched:
            Line(QStringLiteral("-- started %1 (pid %2)")
                     .arg(QString::fromStdString(event.Text))
                     .arg(event.Pid));
            break;
        case K::Exit:
            Line(event.Signal
                     ? QStringLiteral("-- the program was ended by signal %1").arg(event.Signal)
                     : QStringLiteral("-- the program ended with exit code %1").arg(event.Code));
            break;
        case K::Result: {
            // With status 3 and complete records the third argument is empty, giving "result:
            // <name> (status 3)". The text is appended after a colon only when there is one.
            QString line = QStringLiteral("result: %1 (status %2%3)")
                               .arg(QLatin1String(StatusName(event.Status)))
                               .arg(event.Status)
                               .arg(event.RecordsIncomplete
                                        ? QStringLiteral("; the records of the run's end were lost")
                                        : QString());
            if (!event.Text.empty())
                line += QStringLiteral(": ") + PlainText(event.Text);
            Line(line);
            break;
        }
        case K::Error:
            // The error goes to err_, which has its own buffer. So the bar is erased and out_ is
            // flushed first, keeping the error off the bar's line, and the bar is drawn again
            // afterwards.
            if (barShown_) {
                std::fputs("\r\033[K", out_);
                std::fflush(out_);
            }
            std::fprintf(err_, "%s: %s\n", options_.Name.c_str(), event.Text.c_str());
            std::fflush(err_);
            if (barShown_)
                DrawBars();
            break;
    }
}

void TEventPrinter::Line(const QString& text) {
    // A line goes above the bars: they are cleared, then drawn again below it.
    if (barShown_)
        std::fputs("\r\033[K", out_);
    // Off a terminal barShown_ stays false, because DrawBars runs only in Terminal mode, so each
    // line is printed plainly.
    std::fprintf(out_, "%s\n", text.toUtf8().constData());
    if (barShown_)
        DrawBars();
}

void TEventPrinter::DrawBars() {
    // The leading CR returns to the start of the line, and the trailing erase-to-end clears
    // whatever a longer earlier draw left behind. Percents are padded to width 3, so 7 is written
    // as "  7%". No newline is written, and the flush is left to the caller.
    const QString bars = QStringLiteral("\rtransfer [%1] %2%  components [%3] %4%\033[K")
                             .arg(Bar(percent_[0]))
                             .arg(percent_[0], 3)
                             .arg(Bar(percent_[1]))
                             .arg(percent_[1], 3);
    std::fputs(bars.toUtf8().constData(), out_);
    barShown_ = true;
}

void TEventPrinter::Close() {
    // Writes the newline that the bar line lacks, so later output starts on a fresh line. Clearing
    // barShown_ makes a second call, such as the destructor's after an explicit one, do nothing.
    if (barShown_) {
        std::fputs("\n", out_);
        std::fflush(out_);
        barShown_ = false;
    }
}
