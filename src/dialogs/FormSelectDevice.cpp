/*
 * Builds the device type chooser: one button per machine of a machine list, stacked under a fixed
 * caption. Each button stores its machine's type in SelectedType and accepts the dialog. Any other
 * close sets SelectedType to 0, and the form's height follows the number of buttons.
 */
#include "dialogs/FormSelectDevice.h"

#include <QFont>
#include <QLabel>
#include <QPushButton>

#include <algorithm>

#include "dialogs/Controls.h"
#include "dialogs/UiText.h"
#include "script/MachineList.h"

TSelectDevice::TSelectDevice(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName(QStringLiteral("SelectDevice"));
    setWindowTitle(QStringLiteral("Select device type"));
    QFont formFont = font();
    formFont.setPointSize(8);
    setFont(formFont);

    LblChooseDev = new QLabel(QStringLiteral("Please choose device type"), this);
    SetFontPixels(LblChooseDev, 16, true);
    // The design's 213 pixels fitted the original font; a wider sans font gets the width it
    // needs, centred over the buttons as the design's label was.
    const int width = std::max(213, LblChooseDev->sizeHint().width());
    LblChooseDev->setGeometry(width > 213 ? (kFormWidth - width) / 2 : 64, 8, width, 20);

    SetMachineList(nullptr);
}

void TSelectDevice::SetMachineList(const TMachineList* list) {
    // Old buttons are deleted before the new list is laid out, so a second call replaces them, and
    // nullptr leaves no button at all.
    for (QPushButton* button : Buttons)
        delete button;
    Buttons.clear();
    const int count = list ? list->Count() : 0;
    const int width = kFormWidth - 40;
    const int left = kFormWidth / 2 - width / 2;
    for (int a = 0; a < count; ++a) {
        const TMachine& machine = list->Items(a);
        auto* button = new QPushButton(UiText(machine.Name), this);
        button->setAutoDefault(false);
        button->setGeometry(left, a * (kButtonHeight + kButtonGap) + kFirstTop, width,
                            kButtonHeight);
        // The type is captured by value, so each button reports its own machine even after the
        // list is gone.
        const int32_t type = machine.MachineType;
        connect(button, &QPushButton::clicked, this, [this, type] { DeviceButtonClick(type); });
        button->show();
        Buttons.push_back(button);
    }
    // With no list the form is 90 pixels high, and each machine adds one button height and one
    // gap.
    setFixedSize(kFormWidth, count * (kButtonHeight + kButtonGap) + 90);
}

void TSelectDevice::DeviceButtonClick(int32_t type) {
    SelectedType = type;
    accept();
}

void TSelectDevice::done(int result) {
    // Closed otherwise than by a device button (Escape, the window manager): no choice.
    if (result != QDialog::Accepted)
        SelectedType = 0;
    QDialog::done(result);
}
