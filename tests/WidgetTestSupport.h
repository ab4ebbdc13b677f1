#pragma once
// Helpers for tests of real widgets: message boxes recorded instead of shown, and modal dialogs
// answered from the event loop they run. WaitUntil serves the event loop while waiting.

#include <QApplication>
#include <QDialog>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

#include "app/ShowMessageBox.h"
#include "comm/QtTestSupport.h"

// Every box that reaches the screen while it lives, answered OK.
class BoxRecorder {
  public:
    struct Box {
        std::string Text;
        TMsgDlgType Kind;
    };
    BoxRecorder() {
        SetMessageBoxPresenter([this](const std::string& text, TMsgDlgType kind, unsigned) {
            Boxes.push_back({text, kind});
            if (OnBox)
                OnBox();
            return TModalResult::OK;
        });
    }
    ~BoxRecorder() { SetMessageBoxPresenter({}); }
    BoxRecorder(const BoxRecorder&) = delete;
    BoxRecorder& operator=(const BoxRecorder&) = delete;

    std::vector<Box> Boxes;
    // Runs while a box is "open" (inside ShowMessageBox).
    std::function<void()> OnBox;
};

// Runs answer with the first modal dialog that appears, from inside the dialog's own loop.
inline void WhenModal(std::function<void(QDialog&)> answer) {
    auto* poll = new QTimer;
    poll->setInterval(1);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, answer] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        poll->stop();
        poll->deleteLater();
        answer(*dialog);
    });
    poll->start();
}
