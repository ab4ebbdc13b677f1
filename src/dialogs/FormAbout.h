#pragma once
// The about box: the product's name, its four-part version with the beta mark and, when the
// product has a company, a copyright line. The main window sets the four properties once.

#include <QDialog>

#include <cstdint>
#include <string>

class QFrame;
class QLabel;
class QPushButton;

// "major.minor.fileMajor.dataVersion" and a blank, then "Beta" when bit 15 of version is set.
std::string AboutVersionText(uint16_t version, uint16_t dataVersion, int fileMajor);

class TAboutBox : public QDialog {
    Q_OBJECT
  public:
    // The first number of the program's own version, compiled in.
    static const int kFileMajor;

    explicit TAboutBox(QWidget* parent = nullptr);

    uint16_t Version() const { return version_; }
    void SetVersion(uint16_t version);
    uint16_t DataVersion() const { return dataVersion_; }
    void SetDataVersion(uint16_t dataVersion);
    const std::string& CompanyName() const { return companyName_; }
    void SetCompanyName(const std::string& name);
    const std::string& ProductName() const { return productName_; }
    void SetProductName(const std::string& name);

    QFrame* Pnl;
    QLabel* ImgProgram;
    QLabel* LblTitle;
    QLabel* LblVersion;
    QLabel* Lbl2PointsVersion;
    QLabel* LblVersionValue;
    QLabel* LblCopyright;
    QLabel* Lbl2PointsCopyright;
    QLabel* LblCopyrightValue;
    QPushButton* BtnOk;

  private:
    void UpdateVersion();

    uint16_t version_ = 0;
    uint16_t dataVersion_ = 0;
    std::string companyName_;
    std::string productName_;
};
