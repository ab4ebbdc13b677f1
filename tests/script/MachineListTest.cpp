/*
 * Checks that TMachineList reads "type,info,name" lines from a list file saved with
 * TCryptedStringList under kListKey, finds entries by type, stops at the first bad line, and
 * empties itself when the file is missing or fails its check. It also checks that Add and Clear
 * manage the entries. Each test builds its input with the fixture's Load, which writes the lines
 * and loads them back.
 */
#include "script/MachineList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "script/CryptedStringList.h"

namespace {

class MachineListTest : public ::testing::Test {
  protected:
    TempDir dir;
    std::string file = dir / "Dev.lst";
    TMachineList machines;

    // Saves the lines encrypted to the same Dev.lst on each call, so a later call replaces the
    // file, and returns what LoadFromFile reports.
    bool Load(const std::vector<std::string>& lines) {
        TCryptedStringList list;
        list.Lines = lines;
        list.SaveToFile(file, kListKey);
        return machines.LoadFromFile(file, kListKey);
    }
};

TEST_F(MachineListTest, LoadsTypeInfoAndNameOfEachLine) {
    // Fields after the third are dropped, an empty info field is kept, and 65535 is the largest
    // type accepted.
    ASSERT_TRUE(Load({"12,abc,Model twelve", "0,,Model zero,ignored,fields", "65535, x , y "}))
        << machines.LastError();
    ASSERT_EQ(machines.Count(), 3);
    EXPECT_EQ(machines.Items(0).MachineType, 12);
    EXPECT_EQ(machines.Items(0).Info, "abc");
    EXPECT_EQ(machines.Items(0).Name, "Model twelve");
    EXPECT_EQ(machines.Items(1).MachineType, 0);
    EXPECT_EQ(machines.Items(1).Info, "");
    EXPECT_EQ(machines.Items(1).Name, "Model zero");
    EXPECT_EQ(machines.Items(2).MachineType, 65535);
    EXPECT_EQ(machines.Items(2).Info, " x ") << "fields are not trimmed";
    EXPECT_EQ(machines.Items(2).Name, " y ");

    EXPECT_EQ(machines.IndexOfType(12), 0);
    EXPECT_EQ(machines.IndexOfType(0), 1);
    EXPECT_EQ(machines.IndexOfType(65535), 2);
    EXPECT_EQ(machines.IndexOfType(13), -1);
}

TEST_F(MachineListTest, IndexOfTypeFindsTheFirstOfEqualTypes) {
    // With two entries of type 5, IndexOfType must return 0, the position of the first one in the
    // file.
    ASSERT_TRUE(Load({"5,a,First", "7,b,Other", "5,c,Second"}));
    EXPECT_EQ(machines.IndexOfType(5), 0);
}

TEST_F(MachineListTest, BadLineFailsTheLoadAndKeepsTheEntriesBeforeIt) {
    // Too few fields, a type above 65535, a negative or non-numeric type, and a space before or
    // after the number each make a line bad.
    const char* badLines[] = {"12,abc", "65536,a,b", "-1,a,b", "x,a,b", " 12,a,b", "12 ,a,b"};
    for (const char* bad : badLines) {
        SCOPED_TRACE(bad);
        // The bad line is third, so "One" and "Two" stay loaded and "Three" after it is never
        // read.
        EXPECT_FALSE(Load({"1,a,One", "2,b,Two", bad, "3,c,Three"}));
        EXPECT_FALSE(machines.LastError().empty());
        ASSERT_EQ(machines.Count(), 2);
        EXPECT_EQ(machines.Items(1).Name, "Two");
        EXPECT_EQ(machines.IndexOfType(3), -1);
    }
}

TEST_F(MachineListTest, LeadingLineEndMakesAnEmptyFirstLineThatFailsTheLoad) {
    EXPECT_FALSE(Load({"", "1,a,One"}));
    EXPECT_EQ(machines.Count(), 0);
}

TEST_F(MachineListTest, MissingOrCorruptFileFailsWithAnEmptyList) {
    ASSERT_TRUE(Load({"1,a,One"}));
    // A failed load also drops the entry that the previous load left.
    EXPECT_FALSE(machines.LoadFromFile(dir / "none.lst", kListKey));
    EXPECT_EQ(machines.Count(), 0);

    std::string bytes = ReadTextFile(file);
    // Flipping the low bit of the first stored byte is enough for the load to report the file as
    // corrupt.
    bytes[0] = static_cast<char>(bytes[0] ^ 0x01);
    WriteTextFile(file, bytes);
    EXPECT_FALSE(machines.LoadFromFile(file, kListKey));
    EXPECT_EQ(machines.Count(), 0);
    EXPECT_EQ(machines.LastError(), "File '" + file + "' is corrupt");
}

TEST_F(MachineListTest, EmptyListFileLoadsNoEntries) {
    EXPECT_TRUE(Load({}));
    EXPECT_EQ(machines.Count(), 0);
}

TEST_F(MachineListTest, AddAndClearManageTheEntries) {
    // Add returns the index the new entry gets, counting up from 0.
    EXPECT_EQ(machines.Add(std::make_unique<TMachine>(4, "Four", "")), 0);
    EXPECT_EQ(machines.Add(std::make_unique<TMachine>(9, "Nine", "")), 1);
    EXPECT_EQ(machines.IndexOfType(9), 1);
    machines.Clear();
    EXPECT_EQ(machines.Count(), 0);
    EXPECT_EQ(machines.IndexOfType(4), -1);
}

}  // namespace
