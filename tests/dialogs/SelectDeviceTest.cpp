/*
 * Checks the device type dialog that is built from a machine list. It must show one button per
 * machine, stacked in list order and centred, with the dialog's height following the count.
 * Pressing a button records that machine's type number in SelectedType and accepts. Setting a new
 * list rebuilds the buttons, and closing without a press resets SelectedType to 0.
 */
#include "dialogs/FormSelectDevice.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>

#include <memory>

#include "script/MachineList.h"

namespace {

class SelectDeviceTest : public ::testing::Test {
  protected:
    SelectDeviceTest() {
        list.Add(std::make_unique<TMachine>(12, "Video processor VP-12", "VP12 board"));
        list.Add(std::make_unique<TMachine>(14, "Video processor VP-14", "VP14 board"));
        list.Add(std::make_unique<TMachine>(0, "Type zero", "zero"));
        dialog.SetMachineList(&list);
    }
    // list is declared before dialog, so it is built first and outlives the dialog that points at
    // it.
    TMachineList list;
    TSelectDevice dialog;
};

}  // namespace

TEST_F(SelectDeviceTest, OneButtonPerDeviceTypeBelowEachOtherInListOrder) {
    ASSERT_EQ(dialog.Buttons.size(), 3u);
    // Buttons are 50 high and 60 apart, starting from a top of 50. The dialog height is 90 plus 60
    // per button: 270 for three buttons and 150 for one.
    const int tops[] = {50, 110, 170};
    const char* names[] = {"Video processor VP-12", "Video processor VP-14", "Type zero"};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const QRect r = dialog.Buttons[i]->geometry();
        EXPECT_EQ(r.top(), tops[i]);
        EXPECT_EQ(r.height(), 50);
        EXPECT_EQ(r.width(), TSelectDevice::kFormWidth - 40);
        EXPECT_EQ(r.left(), TSelectDevice::kFormWidth / 2 - r.width() / 2);
        EXPECT_EQ(dialog.Buttons[i]->text(), QString::fromLatin1(names[i]));
    }
    EXPECT_EQ(dialog.height(), 270);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Select device type"));

    // A new list replaces the buttons.
    TMachineList one;
    one.Add(std::make_unique<TMachine>(7, "Seven", ""));
    dialog.SetMachineList(&one);
    ASSERT_EQ(dialog.Buttons.size(), 1u);
    EXPECT_EQ(dialog.height(), 150);
    // Only one push button remains a child, so the three earlier buttons are gone and not merely
    // hidden.
    EXPECT_EQ(dialog.findChildren<QPushButton*>().size(), 1);
}

TEST_F(SelectDeviceTest, PressingADeviceButtonChoosesItsTypeAndCloses) {
    dialog.show();
    // Button 1 belongs to the VP-14, whose type number is 14.
    QTest::mouseClick(dialog.Buttons[1], Qt::LeftButton);
    EXPECT_EQ(dialog.SelectedType, 14);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.isVisible());
}

TEST_F(SelectDeviceTest, ClosingWithoutAChoiceLeavesTypeZero) {
    dialog.SelectedType = 12;  // left over from an earlier question
    dialog.show();
    // Escape, and later close(), must both leave SelectedType at 0 even when an earlier value was
    // set.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.SelectedType, 0);

    dialog.SelectedType = 14;
    dialog.show();
    dialog.close();
    EXPECT_EQ(dialog.SelectedType, 0);
}
