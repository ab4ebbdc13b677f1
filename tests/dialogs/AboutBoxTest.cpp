#include "dialogs/FormAbout.h"

#include <gtest/gtest.h>

#include <QLabel>

#include <string>

TEST(AboutVersionText, ShowsFourNumbersAndTheBetaMark) {
    struct Case {
        uint16_t version;
        uint16_t dataVersion;
        int fileMajor;
        std::string text;
    } cases[] = {
        {0x0102, 4, 3, "1.02.03.04 "},
        {0x8102, 4, 3, "1.02.03.04 Beta"},
        {0x020A, 0, 0, "2.10.00.00 "},
        {0xFFFF, 65535, 1, "127.255.01.65535 Beta"},
    };
    // Going by the cases, the high byte without its top bit is the first number and the low byte
    // the second, with two digits (0x020A gives 2.10); the top bit 0x8000 adds Beta, and file
    // major and data version take at least two digits (04, 65535).
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(AboutVersionText(c.version, c.dataVersion, c.fileMajor), c.text);
    }
}

TEST(AboutBox, TheMainWindowsOrderLeavesTheProductAsTitleAndACopyrightLine) {
    TAboutBox about;
    about.SetCompanyName("Demo Video Systems");
    about.SetProductName("Updater Demo");
    about.SetVersion(0x8205);
    about.SetDataVersion(7);
    EXPECT_EQ(about.LblTitle->text(), QStringLiteral("Updater Demo"));
    EXPECT_EQ(about.windowTitle(), QStringLiteral("About Updater Demo"));
    EXPECT_EQ(about.LblVersionValue->text().toStdString(),
              AboutVersionText(0x8205, 7, TAboutBox::kFileMajor));
    // The same text spelled out: 0x8205 is 2.05 with Beta, data version 7 shows as 07, and
    // kFileMajor gets a leading zero below 10.
    EXPECT_EQ(about.LblVersionValue->text().toStdString(),
              "2.05." + std::string(TAboutBox::kFileMajor < 10 ? "0" : "") +
                  std::to_string(TAboutBox::kFileMajor) + ".07 Beta");
    EXPECT_FALSE(about.LblCopyrightValue->isHidden());
    EXPECT_EQ(about.LblCopyrightValue->text(), QStringLiteral("(c) Demo Video Systems"));

    // A company set afterwards puts it before the product, as the property's rule says.
    about.SetCompanyName("Other Co");
    EXPECT_EQ(about.LblTitle->text(), QStringLiteral("Other Co Updater Demo"));
    EXPECT_EQ(about.windowTitle(), QStringLiteral("Other Co Updater Demo"));
}

TEST(AboutBox, AProductWithoutCompanyHasNoCopyrightLine) {
    TAboutBox about;
    about.SetCompanyName("");
    about.SetProductName("Caf\xE9 Tool");  // the product description is Windows-1252
    EXPECT_TRUE(about.LblCopyright->isHidden());
    EXPECT_TRUE(about.LblCopyrightValue->isHidden());
    EXPECT_EQ(about.LblTitle->text(), QString::fromUtf8("Caf\xC3\xA9 Tool"));
}
