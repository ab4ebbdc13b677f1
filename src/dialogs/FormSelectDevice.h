#pragma once
// The select-device dialog: one button per device type of the installation's device list. A
// script line "Dp=" shows it (through the sequencer's AskDeviceType) and takes the type of the
// pressed button; closing it without a choice leaves type 0.
//
// A widget, so it lives with the other dialogs in the program's widget library, never in the
// core libraries.

#include <QDialog>

#include <cstdint>
#include <vector>

class QLabel;
class QPushButton;
class TMachineList;

class TSelectDevice : public QDialog {
    Q_OBJECT
  public:
    static constexpr int kFormWidth = 366;
    static constexpr int kButtonHeight = 50;
    static constexpr int kButtonGap = 10;
    static constexpr int kFirstTop = 50;

    explicit TSelectDevice(QWidget* parent = nullptr);

    // Rebuilds the buttons from list (null for none); the list is read now, not kept.
    void SetMachineList(const TMachineList* list);

    // The device type of the pressed button; 0 when none was pressed.
    int32_t SelectedType = 0;

    QLabel* LblChooseDev;
    // In list order.
    std::vector<QPushButton*> Buttons;

    void done(int result) override;

  private:
    void DeviceButtonClick(int32_t type);
};
