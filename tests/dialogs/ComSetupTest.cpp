/*
 * Tests the connection setup dialog against a private serial device map: the port list and its
 * refresh, the group shown for each connection type, the defaults, the checks OK makes before it
 * accepts, and how OK and Cancel treat the edits. The fixture points UPDATER_DEVICEMAP at its own
 * folder and fills it with symlinks before the dialog is built, and ShowWith sets the five
 * properties as the main window would before showing it. BoxRecorder collects message boxes, so
 * refusals can be checked with no user present.
 */
#include "dialogs/FormComSetup.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "WidgetTestSupport.h"

namespace {

// A serial device map of the test's own, with the given port names.
class ComSetupTest : public ::testing::Test {
  protected:
    // The variable is saved and changed and the ports linked before the dialog is made, because
    // the first test reads the list straight after construction, with no refresh.
    ComSetupTest() {
        // The test program's own empty map is given back afterwards, for the tests after this.
        if (const char* old = ::getenv("UPDATER_DEVICEMAP"))
            savedMap_ = old;
        ::setenv("UPDATER_DEVICEMAP", map.path().c_str(), 1);
        SetPorts({"COM1", "COM3", "COM10"});
        dialog = std::make_unique<TComSetup>();
    }
    // Restores the saved value, or unsets the variable when there was none, so later tests see
    // what they had.
    ~ComSetupTest() override {
        if (savedMap_)
            ::setenv("UPDATER_DEVICEMAP", savedMap_->c_str(), 1);
        else
            ::unsetenv("UPDATER_DEVICEMAP");
    }

    // Every entry is removed first, so the folder holds exactly the given names; /dev/null is only
    // a link target.
    void SetPorts(const std::vector<std::string>& ports) {
        for (const auto& entry : std::filesystem::directory_iterator(map.path()))
            std::filesystem::remove(entry.path());
        for (const auto& port : ports)
            std::filesystem::create_symlink("/dev/null", map / port);
    }

    std::vector<std::string> ListedPorts() {
        std::vector<std::string> names;
        for (int i = 0; i < dialog->CboCOMPort->count(); ++i)
            names.push_back(dialog->CboCOMPort->itemText(i).toStdString());
        return names;
    }

    // Shows the dialog as the main window does, with all five properties set.
    void ShowWith(TConnectionType type, const std::string& port, const std::string& address) {
        dialog->SetComPort(port);
        dialog->SetConType(type);
        dialog->SetRemoteIPAddress(address);
        dialog->SetLocalIPPort(10502);
        dialog->SetRemoteIPPort(10501);
        dialog->show();
    }

    TempDir map;
    BoxRecorder boxes;
    std::unique_ptr<TComSetup> dialog;

  private:
    std::optional<std::string> savedMap_;
};

}  // namespace

TEST(ComSetupFixture, GivesTheDeviceMapItFoundBackToTheTestsAfterIt) {
    const char* before = ::getenv("UPDATER_DEVICEMAP");
    ASSERT_NE(before, nullptr);  // the test program's own empty map
    const std::string expected = before;
    {
        // Probe gives the fixture a test body, so it can be built and destroyed here, running its
        // constructor and destructor outside a test.
        struct Probe : ComSetupTest {
            void TestBody() override {}
        } probe;
    }
    const char* after = ::getenv("UPDATER_DEVICEMAP");
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after, expected);
}

TEST_F(ComSetupTest, ListsThePortsOfTheDeviceMapInNaturalOrder) {
    EXPECT_EQ(ListedPorts(), (std::vector<std::string>{"COM1", "COM3", "COM10"}));
    // Names match without regard to case and are stored as listed (COM3); a name that is not
    // listed stores an empty port and selects nothing.
    dialog->SetComPort("com3");
    EXPECT_EQ(dialog->ComPort(), "COM3");
    EXPECT_EQ(dialog->CboCOMPort->currentText(), QStringLiteral("COM3"));
    dialog->SetComPort("COM7");
    EXPECT_EQ(dialog->ComPort(), "");
    EXPECT_EQ(dialog->CboCOMPort->currentIndex(), -1);
}

TEST_F(ComSetupTest, EachConnectionTypeShowsItsGroupAndEnablesTheLocalPortOnlyForUdp) {
    struct Case {
        int item;
        bool com, lan, localPort;
    } cases[] = {
        {0, false, false, false},
        {1, true, false, false},
        {2, false, true, true},
        {3, false, true, false},
    };
    ShowWith(ctRS232, "COM1", "127.0.0.1");
    // The item index equals the ConType value: item 1 shows the COM group, items 2 and 3 the LAN
    // group, item 0 neither; the local port is shown with the LAN group but enabled only for item
    // 2.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        QTest::mouseClick(dialog->RdoItems[c.item], Qt::LeftButton);
        EXPECT_EQ(dialog->ConType(), c.item);
        EXPECT_EQ(dialog->GrpCOM->isVisible(), c.com);
        EXPECT_EQ(dialog->GrpLAN->isVisible(), c.lan);
        EXPECT_TRUE(dialog->EdtLocalPort->isVisible() == c.lan);
        EXPECT_EQ(dialog->EdtLocalPort->isEnabled(), c.localPort);
        EXPECT_TRUE(dialog->RdoItems[c.item]->isChecked());
    }
}

TEST_F(ComSetupTest, LoadDefaultsGivesRs232Com1AndTheStandardAddressAndPorts) {
    ShowWith(ctTCP, "COM3", "127.0.0.1");
    QTest::mouseClick(dialog->BtnDefaults, Qt::LeftButton);
    EXPECT_EQ(dialog->ConType(), ctRS232);
    EXPECT_EQ(dialog->ComPort(), "COM1");
    EXPECT_EQ(dialog->EdtRemoteAddr->text(), QStringLiteral("192.168.0.10"));
    EXPECT_EQ(dialog->EdtRemotePort->value(), 10500);
    EXPECT_EQ(dialog->EdtLocalPort->value(), 10500);  // not the design's 10100

    // Without a COM1 in the list no port is selected.
    SetPorts({"COM2"});
    // The list is refreshed before Defaults, so that COM1 is really gone from the combo.
    QTest::mouseClick(dialog->BtnUpdateCOMList, Qt::LeftButton);
    QTest::mouseClick(dialog->BtnDefaults, Qt::LeftButton);
    EXPECT_EQ(dialog->ComPort(), "");
    EXPECT_EQ(dialog->CboCOMPort->currentIndex(), -1);
}

TEST_F(ComSetupTest, OkRefusesAnIncompleteSettingWithItsMessageAndStaysOpen) {
    struct Case {
        TConnectionType type;
        std::string port;
        std::string address;
        const char* message;  // nullptr: accepted
    } cases[] = {
        {ctRS232, "COM7", "192.168.0.10", "COM Port is invalid"},
        {ctRS232, "COM10", "no address", nullptr},
        {ctUDP, "", "192.168.0", "Remote IP address is not valid"},
        {ctUDP, "", "192.168.0.10.", "Remote IP address is not valid"},
        {ctTCP, "", "192..0.10", "Remote IP address is not valid"},
        {ctTCP, "", "192.168.0.256", "Remote IP address is not valid"},
        {ctTCP, "", "192.168.0.10", nullptr},
        {ctNONE, "", "not checked", nullptr},
    };
    // COM7 is not in the map, so RS232 refuses it, while COM10 passes whatever the address text;
    // UDP and TCP need four dot-separated numbers from 0 to 255, with no empty part and no
    // trailing dot; ctNONE checks neither.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        boxes.Boxes.clear();
        ShowWith(c.type, c.port, c.address);
        QTest::mouseClick(dialog->BtnOK, Qt::LeftButton);
        // A refusal shows one error box and leaves the dialog open; reject closes it so that the
        // next case starts from a hidden dialog.
        if (c.message) {
            ASSERT_EQ(boxes.Boxes.size(), 1u);
            EXPECT_EQ(boxes.Boxes[0].Text, c.message);
            EXPECT_EQ(boxes.Boxes[0].Kind, TMsgDlgType::Error);
            EXPECT_TRUE(dialog->isVisible());
            dialog->reject();
        } else {
            EXPECT_TRUE(boxes.Boxes.empty());
            EXPECT_FALSE(dialog->isVisible());
            EXPECT_EQ(dialog->result(), QDialog::Accepted);
            EXPECT_EQ(dialog->RemoteIPAddress(), c.address);
        }
    }
}

TEST_F(ComSetupTest, OkStoresTheEditsAndCancelKeepsTheProperties) {
    ShowWith(ctUDP, "", "127.0.0.1");
    dialog->EdtRemoteAddr->setText(QStringLiteral("10.0.0.2"));
    dialog->EdtRemotePort->setValue(2000);
    dialog->EdtLocalPort->setValue(3000);
    // Cancel drops the edits: the properties keep what ShowWith set.
    QTest::mouseClick(dialog->BtnCancel, Qt::LeftButton);
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_EQ(dialog->RemoteIPAddress(), "127.0.0.1");
    EXPECT_EQ(dialog->RemoteIPPort(), 10501u);
    EXPECT_EQ(dialog->LocalIPPort(), 10502u);

    ShowWith(ctUDP, "", "127.0.0.1");
    // selectAll makes the typed text replace the address rather than add to it.
    dialog->EdtRemoteAddr->selectAll();
    QTest::keyClicks(dialog->EdtRemoteAddr, QStringLiteral("10.0.0.2"));
    dialog->EdtRemotePort->setValue(2000);
    dialog->EdtLocalPort->setValue(3000);
    QTest::keyClick(dialog.get(), Qt::Key_Return);  // OK is the default button
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(dialog->RemoteIPAddress(), "10.0.0.2");
    EXPECT_EQ(dialog->RemoteIPPort(), 2000u);
    EXPECT_EQ(dialog->LocalIPPort(), 3000u);
}

TEST_F(ComSetupTest, RefreshKeepsTheSelectedPositionAndThePortNameUntilTheUserPicks) {
    ShowWith(ctRS232, "COM3", "");
    // Before the refresh COM3 was at position 1; afterwards position 1 holds COM10, so the combo
    // shows COM10 while ComPort keeps COM3 until the user picks.
    SetPorts({"COM3", "COM10"});  // COM1 is gone
    QTest::mouseClick(dialog->BtnUpdateCOMList, Qt::LeftButton);
    EXPECT_EQ(ListedPorts(), (std::vector<std::string>{"COM3", "COM10"}));
    EXPECT_EQ(dialog->CboCOMPort->currentText(), QStringLiteral("COM10"));
    EXPECT_EQ(dialog->ComPort(), "COM3");

    // The user's pick is what counts.
    dialog->CboCOMPort->setFocus();
    // Up moves to position 0, COM3, and that pick becomes the port; Down then picks COM10.
    QTest::keyClick(dialog->CboCOMPort, Qt::Key_Up);
    EXPECT_EQ(dialog->ComPort(), "COM3");
    EXPECT_EQ(dialog->CboCOMPort->currentText(), QStringLiteral("COM3"));
    QTest::keyClick(dialog->CboCOMPort, Qt::Key_Down);
    EXPECT_EQ(dialog->ComPort(), "COM10");

    // A position past the end of the new list selects nothing.
    SetPorts({"COM3"});
    // Position 1 is past the end of a one-entry list, so nothing is selected, yet ComPort keeps
    // the last pick, COM10.
    QTest::mouseClick(dialog->BtnUpdateCOMList, Qt::LeftButton);
    EXPECT_EQ(dialog->CboCOMPort->currentIndex(), -1);
    EXPECT_EQ(dialog->ComPort(), "COM10");
}
