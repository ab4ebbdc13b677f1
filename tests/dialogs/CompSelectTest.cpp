/*
 * Drives the component selection dialog with real mouse events on a shown instance. The fixture
 * fills its list with headings and components, and each test clicks buttons or rows and then reads
 * the list back as a string of marks. The tests cover select all and deselect all, double clicks
 * on headings and rows, the check box hit area, heading colours, the minimum size, the close
 * button's position, and closing. Each is checked against that string or against the widget
 * geometry.
 */
#include "dialogs/FormCompSelect.h"

#include <gtest/gtest.h>

#include <QGroupBox>
#include <QImage>
#include <QListView>
#include <QPushButton>
#include <QTest>

#include <string>
#include <vector>

namespace {

// Two groups and two headings without rows: "Empty" (followed by a heading) and "Last".
class CompSelectTest : public ::testing::Test {
  protected:
    // The second argument of Add marks a heading. In this order the list reads H..HH.H, so Boot
    // heads ExtBoot and MiniBoot, and Firmware heads Main. Empty and Last head nothing.
    CompSelectTest() {
        auto& list = dialog.Components();
        list.Add("Boot", true);
        list.Add("ExtBoot", false);
        list.Add("MiniBoot", false);
        list.Add("Empty", true);
        list.Add("Firmware", true);
        list.Add("Main", false);
        list.Add("Last", true);
        // Refresh comes after all seven adds, and the tests then index the view's model rows 0 to
        // 6 in this same order.
        dialog.Refresh();
        dialog.show();
    }

    // Writes one character per entry, in list order: H for a heading whatever its checked flag, x
    // for a ticked component and . for an unticked one.
    std::string Marks() {
        std::string marks;
        for (const auto& e : dialog.Components().Items())
            marks += e.Header ? 'H' : (e.Checked ? 'x' : '.');
        return marks;
    }

    // Clicks and then double-clicks the centre of a row. The centre lies away from the check box
    // at the row's start, so the click alone ticks nothing, as the row 2 case of the no-change
    // test shows.
    void DoubleClickRow(int row) {
        QListView* view = dialog.LstComponents;
        const QRect rect = view->visualRect(view->model()->index(row, 0));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rect.center());
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, rect.center());
    }

    TCompSelect dialog;
};

}  // namespace

// Only positions 1, 2 and 5 are components, so only they change, from . to x and back again.
TEST_F(CompSelectTest, SelectAllAndDeselectAllTouchOnlyComponentRows) {
    QTest::mouseClick(dialog.BtnSelectAll, Qt::LeftButton);
    EXPECT_EQ(Marks(), "HxxHHxH");
    QTest::mouseClick(dialog.BtnDeselectAll, Qt::LeftButton);
    EXPECT_EQ(Marks(), "H..HH.H");
}

// With ExtBoot alone ticked, the Boot group is partly ticked. The first double click on Boot ticks
// MiniBoot too, the second unticks both, and Main in the other group never moves.
TEST_F(CompSelectTest, DoubleClickOnAHeadingTicksItsGroupThenUnticksIt) {
    dialog.Components().SetChecked(1, true);
    DoubleClickRow(0);
    EXPECT_EQ(Marks(), "HxxHH.H");
    DoubleClickRow(0);
    EXPECT_EQ(Marks(), "H..HH.H");
}

TEST_F(CompSelectTest, DoubleClickOnAHeadingWithoutRowsOrOnAComponentChangesNothing) {
    // Row 3 is Empty, which is directly followed by the Firmware heading. Row 6 is Last, the final
    // row, and row 2 is the component MiniBoot. SCOPED_TRACE tags any failure with its row.
    for (int row : {3, 6, 2}) {
        SCOPED_TRACE(row);
        DoubleClickRow(row);
        EXPECT_EQ(Marks(), "H..HH.H");
    }
}

TEST_F(CompSelectTest, ClickingAComponentsBoxTicksIt) {
    QListView* view = dialog.LstComponents;
    const QRect rect = view->visualRect(view->model()->index(5, 0));
    // The check box sits at the start of the row.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                      QPoint(rect.left() + 10, rect.center().y()));
    // Only Main, at position 5, turns to x.
    EXPECT_EQ(Marks(), "H..HHxH");
}

TEST_F(CompSelectTest, HeadingsAreDrawnWhiteOnBlack) {
    QListView* view = dialog.LstComponents;
    const QImage image = view->viewport()->grab().toImage();
    // Row 4 is the Firmware heading and row 5 is its component Main.
    const QRect heading = view->visualRect(view->model()->index(4, 0));
    const QRect component = view->visualRect(view->model()->index(5, 0));
    // The right end of a row holds no text: only the row's background.
    EXPECT_EQ(QColor(image.pixel(heading.right() - 2, heading.center().y())), QColor(Qt::black));
    EXPECT_NE(QColor(image.pixel(component.right() - 2, component.center().y())),
              QColor(Qt::black));
    // Some of the heading's text is white.
    bool white = false;
    // Scans the heading's rectangle column by column and stops at the first pure white pixel.
    for (int x = heading.left(); x < heading.right() && !white; ++x)
        for (int y = heading.top(); y <= heading.bottom() && !white; ++y)
            white = QColor(image.pixel(x, y)) == QColor(Qt::white);
    EXPECT_TRUE(white);
}

TEST_F(CompSelectTest, CannotShrinkBelowItsDesignAndKeepsCloseCentred) {
    // A 100 by 100 request is smaller than the design size, so the dialog must end up at least
    // kDesignWidth by kDesignHeight.
    dialog.resize(100, 100);
    EXPECT_GE(dialog.width(), TCompSelect::kDesignWidth);
    EXPECT_GE(dialog.height(), TCompSelect::kDesignHeight);
    // The odd width 301 checks the rounding: for a close button 75 wide, the left edge must be 150
    // - 37 = 113. The group box must stay 16 pixels narrower than the dialog.
    for (QSize size : {QSize(400, 300), QSize(301, 500)}) {
        dialog.resize(size);
        const QRect close = dialog.BtnClose->geometry();
        EXPECT_EQ(close.left(), size.width() / 2 - close.width() / 2);
        EXPECT_GT(close.top(), dialog.Grp->geometry().bottom());
        EXPECT_EQ(dialog.Grp->width(), size.width() - 16);
    }
}

TEST_F(CompSelectTest, CloseKeepsTheMarks) {
    // Ticks MiniBoot, at position 2. Close must hide the dialog, report Accepted and leave that
    // tick in place.
    dialog.Components().SetChecked(2, true);
    QTest::mouseClick(dialog.BtnClose, Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(Marks(), "H.xHH.H");
}
