/*
 * Tests ShowMessageBox through its global mode, which the fixture resets before and after each
 * test while it collects standard-error text in errors. One test checks the beep chosen for each
 * message kind. One runs a table of silent and headless cases, in which no box may appear and the
 * text goes to the remote hook, to standard error, to both or nowhere. The last answers a real
 * modal box with Return and checks its text and icon.
 */
#include "app/ShowMessageBox.h"

#include <gtest/gtest.h>

#include <QMessageBox>
#include <QTest>

#include <string>
#include <vector>

#include "WidgetTestSupport.h"

namespace {

// The box mode of one test, reset afterwards.
class ShowMessageBoxTest : public ::testing::Test {
  protected:
    ShowMessageBoxTest() {
        // Reset first so that hooks or flags left by an earlier test cannot leak in; the
        // destructor resets again for the next one.
        MessageBoxMode() = TMessageBoxMode{};
        MessageBoxMode().ErrorOutput = [this](const std::string& text) { errors.push_back(text); };
    }
    ~ShowMessageBoxTest() override { MessageBoxMode() = TMessageBoxMode{}; }

    // Every text the ErrorOutput hook received during this test, in order.
    std::vector<std::string> errors;
    // Every text the RemoteText hook received; it stays empty unless a case installs that hook.
    std::vector<std::string> remote;
};

}  // namespace

TEST_F(ShowMessageBoxTest, EachKindSoundsItsBeep) {
    EXPECT_EQ(SoundOf(TMsgDlgType::Warning), TBeepSound::Exclamation);
    EXPECT_EQ(SoundOf(TMsgDlgType::Error), TBeepSound::Hand);
    EXPECT_EQ(SoundOf(TMsgDlgType::Information), TBeepSound::Asterisk);
    EXPECT_EQ(SoundOf(TMsgDlgType::Confirmation), TBeepSound::Asterisk);
    EXPECT_EQ(SoundOf(TMsgDlgType::Custom), TBeepSound::Asterisk);
}

TEST_F(ShowMessageBoxTest, WithoutABoxTheTextGoesToTheRemoteChannelAndStandardError) {
    struct Case {
        const char* what;
        bool silent, headless, remote;
        TMsgDlgType kind;
        std::vector<std::string> toRemote, toError;
    } cases[] = {
        {"silent error", true, false, false, TMsgDlgType::Error, {}, {"Text"}},
        {"silent information", true, false, false, TMsgDlgType::Information, {}, {}},
        {"silent remote", true, false, true, TMsgDlgType::Information, {"Text"}, {}},
        {"silent remote error", true, false, true, TMsgDlgType::Error, {"Text"}, {"Text"}},
        {"headless information", false, true, true, TMsgDlgType::Information, {}, {"Text"}},
    };
    // BoxRecorder notes any box that would appear; the final check requires that no case, whatever
    // its mode, showed one.
    BoxRecorder boxes;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        errors.clear();
        remote.clear();
        TMessageBoxMode& mode = MessageBoxMode();
        mode.Silent = c.silent;
        mode.Headless = c.headless;
        // Cleared in each case so a hook from the previous row cannot carry over; the headless row
        // sets remote true and still expects nothing remote.
        mode.RemoteText = nullptr;
        if (c.remote)
            mode.RemoteText = [this](const std::string& text) { remote.push_back(text); };
        // Every case must return OK at once, with nobody answering.
        EXPECT_EQ(ShowMessageBox("Text", c.kind, mbOK), TModalResult::OK);
        EXPECT_EQ(remote, c.toRemote);
        EXPECT_EQ(errors, c.toError);
    }
    EXPECT_TRUE(boxes.Boxes.empty());
}

TEST_F(ShowMessageBoxTest, OnScreenAModalBoxOfTheKindShowsTheTextLineByLine) {
    QString shownText;
    QMessageBox::Icon shownIcon = QMessageBox::NoIcon;
    WhenModal([&](QDialog& dialog) {
        auto& box = static_cast<QMessageBox&>(dialog);
        shownText = box.text();
        shownIcon = box.icon();
        // Return presses the default button, which for mbOK is OK, so the blocked ShowMessageBox
        // call can return.
        QTest::keyClick(&box, Qt::Key_Return);
    });
    // The byte \xE9 must come back as the two-byte UTF-8 sequence C3 A9, and CR LF must come back
    // as a single LF.
    EXPECT_EQ(ShowMessageBox("First line\r\nSecond \xE9", TMsgDlgType::Warning, mbOK),
              TModalResult::OK);
    EXPECT_EQ(shownText, QString::fromUtf8("First line\nSecond \xC3\xA9"));
    EXPECT_EQ(shownIcon, QMessageBox::Warning);
    EXPECT_TRUE(errors.empty());
}
