#pragma once
// The communication setup dialog: no link, a serial port, UDP or TCP, with the port name, the
// device's address and port and the local port. The main window sets the five properties,
// shows the dialog modally and, after OK, reads them back into the sequencer.

#include <QDialog>

#include <cstdint>
#include <string>

#include "comm/ComDriverTypes.h"

class QButtonGroup;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

class TComSetup : public QDialog {
    Q_OBJECT
  public:
    explicit TComSetup(QWidget* parent = nullptr);

    // --- Properties ---
    TConnectionType ConType() const { return conType_; }
    // Shows the matching group, selects the radio item, enables the local port only for UDP.
    void SetConType(TConnectionType type);
    // The selected port name; empty when none is selected.
    const std::string& ComPort() const { return comPort_; }
    // Selects the entry of that name (letter case ignored); none when the list lacks it.
    void SetComPort(const std::string& name);
    const std::string& RemoteIPAddress() const { return remoteIPAddress_; }
    void SetRemoteIPAddress(const std::string& address);
    uint32_t RemoteIPPort() const { return remoteIPPort_; }
    void SetRemoteIPPort(uint32_t port);
    uint32_t LocalIPPort() const { return localIPPort_; }
    void SetLocalIPPort(uint32_t port);

    // Refills the port list from the serial device map, keeping the selected position.
    void RefreshPortList();

    // --- Controls ---
    QGroupBox* RdoConnectionType;
    QButtonGroup* RdoConnectionTypeItems;
    QRadioButton* RdoItems[4];
    QGroupBox* GrpCOM;
    QLabel* LblComPortNumber;
    QComboBox* CboCOMPort;
    QPushButton* BtnUpdateCOMList;
    QGroupBox* GrpLAN;
    QLabel* LblRemoteAddress;
    QLineEdit* EdtRemoteAddr;
    QLabel* LblRemotePort;
    QSpinBox* EdtRemotePort;
    QLabel* LblLocalPort;
    QSpinBox* EdtLocalPort;
    QPushButton* BtnDefaults;
    QPushButton* BtnOK;
    QPushButton* BtnCancel;

    // OK checks the settings of the chosen link first and keeps the dialog open when they are
    // incomplete; Cancel and the close box close without a check.
    void done(int result) override;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void RdoConnectionTypeClick(int index);
    void CboCOMPortChange(int index);
    void BtnDefaultsClick();
    // FormCloseQuery for OK: true when the dialog may close.
    bool CanClose();

    TConnectionType conType_ = ctRS232;
    std::string comPort_;
    std::string remoteIPAddress_;
    uint32_t remoteIPPort_ = 10500;
    uint32_t localIPPort_ = 10100;
};
