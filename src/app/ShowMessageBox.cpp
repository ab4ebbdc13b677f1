/*
 * Message boxes pass through one routing point: ShowMessageBox reads the shared mode first, then
 * an installed presenter, and only then builds a real box in ShowOnScreen. ShowOnScreen maps the
 * kind to a title, an icon and a beep, and maps the button bits to standard buttons. The mode and
 * the presenter are function-local statics, so they exist from first use whatever the order of
 * static initialisation.
 */
#include "app/ShowMessageBox.h"

#include <cstdio>

#include <QApplication>
#include <QMessageBox>

#include "dialogs/UiText.h"

namespace {

TMessageBoxPresenter& Presenter() {
    static TMessageBoxPresenter presenter;
    return presenter;
}

// Custom has no fixed title, so it falls back to the application's display name.
QString Title(TMsgDlgType kind) {
    switch (kind) {
        case TMsgDlgType::Warning:
            return QStringLiteral("Warning");
        case TMsgDlgType::Error:
            return QStringLiteral("Error");
        case TMsgDlgType::Information:
            return QStringLiteral("Information");
        case TMsgDlgType::Confirmation:
            return QStringLiteral("Confirm");
        case TMsgDlgType::Custom:
            break;
    }
    return QGuiApplication::applicationDisplayName();
}

QMessageBox::Icon IconOf(TMsgDlgType kind) {
    switch (kind) {
        case TMsgDlgType::Warning:
            return QMessageBox::Warning;
        case TMsgDlgType::Error:
            return QMessageBox::Critical;
        case TMsgDlgType::Information:
            return QMessageBox::Information;
        case TMsgDlgType::Confirmation:
            return QMessageBox::Question;
        case TMsgDlgType::Custom:
            break;
    }
    return QMessageBox::NoIcon;
}

// The X bell has a single sound, so every kind rings the same bell here.
void Beep(TBeepSound) {
    QApplication::beep();
}

// Each mb bit adds one standard button; mbOK|mbCancel (3) gives Ok and Cancel. A set of 0 still
// gets Ok so the box has a button to close it.
TModalResult ShowOnScreen(const std::string& text, TMsgDlgType kind, unsigned buttons) {
    Beep(SoundOf(kind));
    QMessageBox::StandardButtons standard;
    if (buttons & mbOK)
        standard |= QMessageBox::Ok;
    if (buttons & mbCancel)
        standard |= QMessageBox::Cancel;
    if (buttons & mbYes)
        standard |= QMessageBox::Yes;
    if (buttons & mbNo)
        standard |= QMessageBox::No;
    if (!standard)
        standard = QMessageBox::Ok;
    QMessageBox box(IconOf(kind), Title(kind), UiText(text), standard,
                    QApplication::activeWindow());
    // Without PlainText, Qt's automatic detection could show text that looks like markup as rich
    // text.
    box.setTextFormat(Qt::PlainText);
    switch (box.exec()) {
        case QMessageBox::Ok:
            return TModalResult::OK;
        case QMessageBox::Cancel:
            return TModalResult::Cancel;
        case QMessageBox::Yes:
            return TModalResult::Yes;
        case QMessageBox::No:
            return TModalResult::No;
        // Any answer outside the four mapped buttons comes back as None.
        default:
            return TModalResult::None;
    }
}

}  // namespace

TBeepSound SoundOf(TMsgDlgType kind) {
    switch (kind) {
        case TMsgDlgType::Warning:
            return TBeepSound::Exclamation;
        case TMsgDlgType::Error:
            return TBeepSound::Hand;
        // Information, Confirmation and Custom all share the Asterisk sound.
        default:
            return TBeepSound::Asterisk;
    }
}

TMessageBoxMode& MessageBoxMode() {
    static TMessageBoxMode mode;
    return mode;
}

void SetMessageBoxPresenter(TMessageBoxPresenter presenter) {
    Presenter() = std::move(presenter);
}

TModalResult ShowMessageBox(const std::string& text, TMsgDlgType kind, unsigned buttons) {
    const TMessageBoxMode& mode = MessageBoxMode();
    // Silent with Information sends the text to the remote channel only. Headless without silent
    // writes every non-empty text to the console. Both cases answer OK without waiting.
    if (mode.Silent || mode.Headless) {
        if (mode.Silent && mode.RemoteText)
            mode.RemoteText(text);
        const bool toConsole = !mode.Silent || kind != TMsgDlgType::Information;
        if (toConsole && !text.empty()) {
            if (mode.ErrorOutput)
                mode.ErrorOutput(text);
            else
                WriteConsoleLine(true, text);
        }
        return TModalResult::OK;
    }
    if (Presenter())
        return Presenter()(text, kind, buttons);
    return ShowOnScreen(text, kind, buttons);
}

void WriteConsoleLine(bool error, const std::string& text) {
    const QByteArray line = UiText(text).toUtf8() + '\n';
    std::FILE* stream = error ? stderr : stdout;
    // The line is flushed at once, so lines on the two streams keep their order when both go to
    // one terminal.
    std::fwrite(line.data(), 1, static_cast<size_t>(line.size()), stream);
    std::fflush(stream);
}
