#include "dialogs/FormAbout.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>

#include "dialogs/ProgramIcon.h"
#include "dialogs/UiText.h"
#include "platform/Text.h"

const int TAboutBox::kFileMajor = UPDATER_VERSION_MAJOR;

std::string AboutVersionText(uint16_t version, uint16_t dataVersion, int fileMajor) {
    int major = version >> 8;
    const int minor = version & 0xFF;
    const bool beta = (major & 0x80) != 0;
    major &= 0x7F;
    return Format("%d.%.2d.%.2d.%.2d %s", major, minor, fileMajor, static_cast<int>(dataVersion),
                  beta ? "Beta" : "");
}

TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("AboutBox"));
    setWindowTitle(QStringLiteral("About"));
    // The design's texts were laid out for the original small dialog font.
    QFont formFont = font();
    formFont.setPixelSize(11);
    setFont(formFont);

    Pnl = new QFrame(this);
    Pnl->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Pnl->setGeometry(8, 8, 264, 96);

    ImgProgram = new QLabel(Pnl);
    ImgProgram->setGeometry(10, 10, 41, 41);
    ImgProgram->setPixmap(ProgramIcon().pixmap(41, 41));
    ImgProgram->setScaledContents(true);

    LblTitle = new QLabel(QStringLiteral("Product"), Pnl);
    QFont titleFont = LblTitle->font();
    titleFont.setBold(true);
    titleFont.setPixelSize(15);
    LblTitle->setFont(titleFont);
    LblTitle->setGeometry(62, 10, 194, 24);

    LblVersion = new QLabel(QStringLiteral("Version"), Pnl);
    LblVersion->setGeometry(62, 42, 56, 20);
    Lbl2PointsVersion = new QLabel(QStringLiteral(":"), Pnl);
    Lbl2PointsVersion->setGeometry(119, 42, 6, 20);
    LblVersionValue = new QLabel(QStringLiteral("0.00.00.00"), Pnl);
    LblVersionValue->setGeometry(127, 42, 134, 20);

    LblCopyright = new QLabel(QStringLiteral("Copyright"), Pnl);
    LblCopyright->setGeometry(62, 64, 56, 20);
    Lbl2PointsCopyright = new QLabel(QStringLiteral(":"), Pnl);
    Lbl2PointsCopyright->setGeometry(119, 64, 6, 20);
    LblCopyrightValue = new QLabel(QStringLiteral("(c)"), Pnl);
    LblCopyrightValue->setGeometry(127, 64, 134, 20);

    BtnOk = new QPushButton(QStringLiteral("OK"), this);
    BtnOk->setGeometry(102, 114, 76, 26);
    BtnOk->setDefault(true);
    connect(BtnOk, &QPushButton::clicked, this, &QDialog::accept);

    setFixedSize(280, 147);
    LblCopyright->hide();
    Lbl2PointsCopyright->hide();
    LblCopyrightValue->hide();
    UpdateVersion();
}

void TAboutBox::SetVersion(uint16_t version) {
    version_ = version;
    UpdateVersion();
}

void TAboutBox::SetDataVersion(uint16_t dataVersion) {
    dataVersion_ = dataVersion;
    UpdateVersion();
}

void TAboutBox::UpdateVersion() {
    LblVersionValue->setText(UiText(AboutVersionText(version_, dataVersion_, kFileMajor)));
}

void TAboutBox::SetCompanyName(const std::string& name) {
    companyName_ = name;
    const QString title = UiText(Format("%s %s", companyName_.c_str(), productName_.c_str()));
    LblTitle->setText(title);
    setWindowTitle(title);
    const bool company = !companyName_.empty();
    LblCopyright->setVisible(company);
    Lbl2PointsCopyright->setVisible(company);
    LblCopyrightValue->setVisible(company);
    LblCopyrightValue->setText(UiText("(c) " + companyName_));
}

void TAboutBox::SetProductName(const std::string& name) {
    productName_ = name;
    LblTitle->setText(UiText(productName_));
    setWindowTitle(UiText(Format("About %s", productName_.c_str())));
}
