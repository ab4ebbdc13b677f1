/*
 * Builds the communication setup dialog at fixed positions and keeps each setting in a member. The
 * setters write both member and control, and user clicks on the radio items and the port list
 * update their members at once. The address and port fields reach the members only when OK passes
 * CanClose inside done. The serial and network groups share one rectangle, and SetConType shows at
 * most one of them.
 */
#include "dialogs/FormComSetup.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

#include <algorithm>
#include <vector>

#include "app/ShowMessageBox.h"
#include "comm/SerialDeviceMap.h"
#include "dialogs/Controls.h"
#include "dialogs/UiText.h"
#include "platform/Text.h"
#include "sequencer/Installation.h"

namespace {

// Where a caption and its control go on a line of a group.
QRect LabelAt(int top) {
    return QRect(10, top, 124, 24);
}
QRect EditAt(int top) {
    return QRect(136, top, 99, 24);
}

QSpinBox* PortEdit(QWidget* parent, int value, const QRect& geometry) {
    auto* edit = new QSpinBox(parent);
    edit->setRange(0, 65535);
    edit->setValue(value);
    edit->setGeometry(geometry);
    return edit;
}

}  // namespace

TComSetup::TComSetup(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("ComSetup"));
    setWindowTitle(QStringLiteral("Communication setup"));
    // The design's controls were laid out for a small dialog font.
    SetFontPixels(this, 12);

    RdoConnectionType = new QGroupBox(QStringLiteral("Connection type"), this);
    RdoConnectionType->setGeometry(8, 8, 247, 46);
    RdoConnectionTypeItems = new QButtonGroup(this);
    // Button ids 0 to 3 are the item positions, and SetConType and RdoConnectionTypeClick take
    // each position as the TConnectionType value it stands for.
    const char* items[4] = {"None", "RS232", "UDP", "TCP"};
    const int lefts[4] = {8, 66, 134, 192};
    for (int i = 0; i < 4; ++i) {
        RdoItems[i] = new QRadioButton(QString::fromLatin1(items[i]), RdoConnectionType);
        RdoItems[i]->setGeometry(lefts[i], 20, i == 1 ? 66 : 56, 20);
        RdoConnectionTypeItems->addButton(RdoItems[i], i);
    }
    connect(RdoConnectionTypeItems, &QButtonGroup::idClicked, this,
            &TComSetup::RdoConnectionTypeClick);

    GrpCOM = new QGroupBox(QStringLiteral("COM Port settings"), this);
    GrpCOM->setGeometry(8, 62, 247, 146);
    LblComPortNumber = PlaceLabel(QStringLiteral("COM Port number :"), GrpCOM, LabelAt(30));
    CboCOMPort = new QComboBox(GrpCOM);
    CboCOMPort->setEditable(false);
    CboCOMPort->setGeometry(EditAt(30));
    connect(CboCOMPort, &QComboBox::activated, this, &TComSetup::CboCOMPortChange);
    BtnUpdateCOMList = new QPushButton(QStringLiteral("&Update COM list"), GrpCOM);
    BtnUpdateCOMList->setGeometry(116, 66, 119, 28);
    BtnUpdateCOMList->setAutoDefault(false);
    connect(BtnUpdateCOMList, &QPushButton::clicked, this, &TComSetup::RefreshPortList);

    GrpLAN = new QGroupBox(QStringLiteral("LAN Setup"), this);
    // Same rectangle as the COM group: the two overlap, and only the visibility set by SetConType
    // decides which one is seen.
    GrpLAN->setGeometry(GrpCOM->geometry());
    LblRemoteAddress = PlaceLabel(QStringLiteral("Remote IP Address :"), GrpLAN, LabelAt(30));
    EdtRemoteAddr = new QLineEdit(QString::fromLatin1(kDefaultRemoteIP), GrpLAN);
    EdtRemoteAddr->setGeometry(EditAt(30));
    LblRemotePort = PlaceLabel(QStringLiteral("Remote Port :"), GrpLAN, LabelAt(66));
    EdtRemotePort = PortEdit(GrpLAN, static_cast<int>(remoteIPPort_), EditAt(66));
    LblLocalPort = PlaceLabel(QStringLiteral("Local Port :"), GrpLAN, LabelAt(102));
    EdtLocalPort = PortEdit(GrpLAN, static_cast<int>(localIPPort_), EditAt(102));

    BtnDefaults = new QPushButton(QStringLiteral("Load defaults"), this);
    BtnDefaults->setGeometry(8, 220, 87, 28);
    BtnDefaults->setAutoDefault(false);
    connect(BtnDefaults, &QPushButton::clicked, this, &TComSetup::BtnDefaultsClick);
    BtnOK = new QPushButton(QStringLiteral("&OK"), this);
    BtnOK->setGeometry(103, 220, 72, 28);
    BtnOK->setDefault(true);
    connect(BtnOK, &QPushButton::clicked, this, &QDialog::accept);
    BtnCancel = new QPushButton(QStringLiteral("&Cancel"), this);
    BtnCancel->setGeometry(183, 220, 72, 28);
    BtnCancel->setAutoDefault(false);
    connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);

    setFixedSize(263, 257);
    // Nothing is selected yet, so the first fill leaves the selection empty, and ComPort stays
    // empty until a port is chosen or set.
    RefreshPortList();
    SetConType(conType_);
}

void TComSetup::SetConType(TConnectionType type) {
    conType_ = type;
    GrpCOM->setVisible(type == ctRS232);
    GrpLAN->setVisible(type == ctUDP || type == ctTCP);
    // A type without a radio item (a settings file may hold any number) selects none.
    RdoConnectionTypeItems->setExclusive(false);
    for (int i = 0; i < 4; ++i)
        RdoItems[i]->setChecked(i == type);
    RdoConnectionTypeItems->setExclusive(true);
    EdtLocalPort->setEnabled(type == ctUDP);
}

void TComSetup::SetComPort(const std::string& name) {
    // Compares without regard to letter case and takes the first match. comPort_ gets the list's
    // own spelling, or stays empty when nothing matches, which then makes OK fail under RS232.
    int index = -1;
    for (int i = 0; i < CboCOMPort->count(); ++i)
        if (SameText(ProgramText(CboCOMPort->itemText(i)), name)) {
            index = i;
            break;
        }
    CboCOMPort->setCurrentIndex(index);
    comPort_ = index >= 0 ? ProgramText(CboCOMPort->itemText(index)) : std::string();
}

void TComSetup::SetRemoteIPAddress(const std::string& address) {
    remoteIPAddress_ = address;
    EdtRemoteAddr->setText(UiText(address));
}

void TComSetup::SetRemoteIPPort(uint32_t port) {
    remoteIPPort_ = port;
    // The member keeps the full value while the spin box shows it capped at 65535. CanClose later
    // overwrites the member with the box's capped value.
    EdtRemotePort->setValue(static_cast<int>(std::min<uint32_t>(port, 65535)));
}

void TComSetup::SetLocalIPPort(uint32_t port) {
    localIPPort_ = port;
    EdtLocalPort->setValue(static_cast<int>(std::min<uint32_t>(port, 65535)));
}

void TComSetup::RefreshPortList() {
    // The selection is kept by position, not name: after a refill the same index may show another
    // port, and an index past the new end clears it. comPort_ is not touched here.
    const int selected = CboCOMPort->currentIndex();
    std::vector<std::string> ports;
    EnumComPorts(ports);
    // Only the user's choice changes ComPort, never a refill.
    const QSignalBlocker blocker(CboCOMPort);
    CboCOMPort->clear();
    for (const std::string& port : ports)
        CboCOMPort->addItem(UiText(port));
    CboCOMPort->setCurrentIndex(selected < CboCOMPort->count() ? selected : -1);
}

void TComSetup::showEvent(QShowEvent* event) {
    SetConType(conType_);
    QDialog::showEvent(event);
}

void TComSetup::RdoConnectionTypeClick(int index) {
    SetConType(static_cast<TConnectionType>(index));
}

void TComSetup::CboCOMPortChange(int index) {
    // activated fires only on the user's picks, so refills and SetComPort never reach this method.
    if (index >= 0)
        comPort_ = ProgramText(CboCOMPort->itemText(index));
}

void TComSetup::BtnDefaultsClick() {
    SetConType(ctRS232);
    SetComPort(kDefaultCOMPort);
    SetRemoteIPAddress(kDefaultRemoteIP);
    SetRemoteIPPort(kDefaultPort);
    SetLocalIPPort(kDefaultPort);
}

bool TComSetup::CanClose() {
    // Under RS232 an empty comPort_ blocks OK, and for UDP and TCP the address text must be valid
    // IPv4. A failed check shows a message and returns before any member changes.
    if (conType_ == ctRS232 && comPort_.empty()) {
        ShowMessageBox("COM Port is invalid", TMsgDlgType::Error, mbOK);
        return false;
    }
    if ((conType_ == ctUDP || conType_ == ctTCP) &&
        !IsValidIPv4(ProgramText(EdtRemoteAddr->text()))) {
        ShowMessageBox("Remote IP address is not valid", TMsgDlgType::Error, mbOK);
        return false;
    }
    localIPPort_ = static_cast<uint32_t>(EdtLocalPort->value());
    remoteIPPort_ = static_cast<uint32_t>(EdtRemotePort->value());
    remoteIPAddress_ = ProgramText(EdtRemoteAddr->text());
    return true;
}

void TComSetup::done(int result) {
    // Returning without calling QDialog::done keeps the dialog open after a failed check, and
    // rejection skips the check entirely.
    if (result == QDialog::Accepted && !CanClose())
        return;
    QDialog::done(result);
}
