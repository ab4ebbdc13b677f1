/*
 * Checks TRegistryFile. ValueExists reads an exported registry file and tells whether a named
 * value is set under one key, across text encodings, letter case, value types and later deletions.
 * Path takes the file from an environment variable or else a fixed default. Each case rewrites the
 * same file and opens a new TRegistryFile on it.
 */
#include "platform/RegistryFile.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "TestSupport.h"

namespace {

// The key every case asks about; the cases spell it in other letter cases or put the value under
// other keys.
const char kKey[] = "HKEY_LOCAL_MACHINE\\Software\\Quellmark\\Updater";

// Makes a little-endian UTF-16 file from ASCII text: the byte order mark, then each character
// followed by a zero byte.
std::string Utf16WithBom(const std::string& ascii) {
    std::string bytes = "\xFF\xFE";
    for (char c : ascii) {
        bytes += c;
        bytes += '\0';
    }
    return bytes;
}

}  // namespace

TEST(RegistryFile, ADebugValueOfAnyTypeUnderTheKeyExists) {
    TempDir dir;
    struct Case {
        const char* what;
        std::string file;
        bool exists;
    } cases[] = {
        {"dword",
         "Windows Registry Editor Version "
         "5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Quellmark\\Updater]\r\n\"Debug\"=dword:"
         "00000000\r\n",
         true},
        {"empty string, other case",
         "REGEDIT4\n[hkey_local_machine\\SOFTWARE\\quellmark\\updater]\n\"debug\"=\"\"\n", true},
        {"UTF-16 export",
         Utf16WithBom("Windows Registry Editor Version "
                      "5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quellmark\\Updater]\r\n\"Debug\"="
                      "\"1\"\r\n"),
         true},
        {"UTF-8 with BOM",
         "\xEF\xBB\xBF[HKEY_LOCAL_MACHINE\\Software\\Quellmark\\Updater]\n\"Debug\"=hex:01,\\\n  "
         "02\n",
         true},
        {"other value",
         "[HKEY_LOCAL_MACHINE\\Software\\Quellmark\\Updater]\n\"Debugger\"=\"1\"\n@=\"Debug\"\n",
         false},
        {"other key",
         "[HKEY_LOCAL_MACHINE\\Software\\Quellmark\\Updater\\Sub]\n\"Debug\"=\"1\"\n[HKEY_CURRENT_"
         "USER\\Software\\Quellmark\\Updater]\n\"Debug\"=\"1\"\n",
         false},
        {"value deleted",
         "[HKEY_LOCAL_MACHINE\\Software\\Quellmark\\Updater]\n\"Debug\"=\"1\"\n\"Debug\"=-\n",
         false},
        {"key deleted",
         "[HKEY_LOCAL_MACHINE\\Software\\Quellmark\\Updater]\n\"Debug\"=\"1\"\n[-HKEY_LOCAL_"
         "MACHINE\\Software\\Quellmark\\Updater]\n",
         false},
        {"continuation line is no value",
         "[HKEY_LOCAL_MACHINE\\Software\\Quellmark\\Updater]\n\"Data\"=hex:01,\\\n\"Debug\"=1\n",
         false},
        {"empty file", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteTextFile(dir / "registry.reg", c.file);
        // A value set and then deleted counts as absent, whether by "Debug"=- or by a [-key] line.
        // So does a line that continues a hex value, a longer name such as Debugger, and a default
        // value whose data is Debug.
        EXPECT_EQ(TRegistryFile(dir / "registry.reg").ValueExists(kKey, "Debug"), c.exists);
    }
    // A missing file means no value, not an error.
    EXPECT_FALSE(TRegistryFile(dir / "missing.reg").ValueExists(kKey, "Debug"));
}

TEST(RegistryFile, PathIsTheEnvironmentsOrTheMachineWideFile) {
    ::setenv("UPDATER_REGISTRY", "/tmp/x.reg", 1);
    EXPECT_EQ(TRegistryFile::Path(), "/tmp/x.reg");
    ::setenv("UPDATER_REGISTRY", "", 1);
    // An empty variable counts as unset.
    EXPECT_EQ(TRegistryFile::Path(), TRegistryFile::kDefaultPath);
    ::unsetenv("UPDATER_REGISTRY");
    EXPECT_EQ(TRegistryFile::Path(), TRegistryFile::kDefaultPath);
}
