#include "dialogs/FormAbout.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>

#include "dialogs/Controls.h"
#include "dialogs/ProgramIcon.h"
#include "dialogs/UiText.h"
#include "platform/Text.h"

const int TAboutBox::kFileMajor = UPDATER_VERSION_MAJOR;

std::string AboutVersionText(uint16_t version, uint16_t dataVersion, int fileMajor) {
    // The high byte holds the major number with bit 7 as the beta flag, and the low byte holds the
    // minor number. For example, 0x8103 gives major 1, minor 3 and the beta mark, and 0x0103 gives
    // the same numbers without it.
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
    SetFontPixels(this, 11);

    Pnl = new QFrame(this);
    Pnl->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Pnl->setGeometry(8, 8, 264, 96);

    ImgProgram = new QLabel(Pnl);
    ImgProgram->setGeometry(10, 10, 41, 41);
    ImgProgram->setPixmap(ProgramIcon().pixmap(41, 41));
    ImgProgram->setScaledContents(true);

    LblTitle = PlaceLabel(QStringLiteral("Product"), Pnl, QRect(62, 10, 194, 24));
    SetFontPixels(LblTitle, 15, true);

    // Two lines of caption, colon and value.
    QLabel** lines[2][3] = {{&LblVersion, &Lbl2PointsVersion, &LblVersionValue},
                            {&LblCopyright, &Lbl2PointsCopyright, &LblCopyrightValue}};
    // Each pointer in lines is filled in place, so the member labels exist after the loop. Rows
    // sit 22 pixels apart from top 42, and the columns use the lefts and widths below.
    const char* texts[2][3] = {{"Version", ":", "0.00.00.00"}, {"Copyright", ":", "(c)"}};
    const int lefts[3] = {62, 119, 127};
    const int widths[3] = {56, 6, 134};
    for (int line = 0; line < 2; ++line)
        for (int column = 0; column < 3; ++column)
            *lines[line][column] =
                PlaceLabel(QString::fromLatin1(texts[line][column]), Pnl,
                           QRect(lefts[column], 42 + line * 22, widths[column], 20));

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
    // The title joins company and product as they stand now. Calling SetCompanyName after
    // SetProductName shows both in the caption and window title, while SetProductName called later
    // overwrites them with the product alone.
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
