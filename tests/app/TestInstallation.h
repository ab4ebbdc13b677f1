/*
 * Writes every file of the installation into its TempDir during construction. A test can then call
 * WriteSettings or WriteScript to overwrite or add files. Path and operator/ give the folder and
 * the paths inside it.
 */
#pragma once
// A small but complete installation in a private folder: product description, device and
// revision lists, settings on 127.0.0.1, a main script and a read-ID script.

#include <string>

#include "TestLists.h"
#include "TestSupport.h"

class TestInstallation {
  public:
    TestInstallation() {
        WriteTextFile(dir / "Product.ini",
                      "[INFO]\r\nCompanyName=Test Co\r\nProductName=Test product\r\n"
                      "Version=1.10\r\n");
        WriteList(dir / "Dev.lst", {"12,info,Alpha", "13,info,Beta"});
        WriteList(dir / "Rev.lst", {"[S1]", "Grp=A,B", "Other=X"});
        // ConType 2 with remote port 10501 and local port 10502 on loopback; a test needing other
        // values calls WriteSettings again.
        WriteSettings(2, "127.0.0.1", 10501, 10502);
        WriteScript("[MAIN]\r\n;1=Hello\r\n");
        WriteTextFile(dir / "ReadID.ini", "[MAIN]\r\n;1=Reading the ID\r\n");
    }

    void WriteSettings(int conType, const std::string& ip, int remotePort, int localPort,
                       const std::string& file = "Updater.ini") {
        // Each line ends in CR LF like the other files here; COMPort is always COM250, since only
        // the connection fields are parameters.
        WriteTextFile(dir / file,
                      "[Config]\r\nCOMPort=COM250\r\nConType=" + std::to_string(conType) +
                          "\r\nRemoteIP=" + ip + "\r\nRemotePort=" + std::to_string(remotePort) +
                          "\r\nLocalPort=" + std::to_string(localPort) + "\r\n");
    }
    void WriteScript(const std::string& text, const std::string& name = "script.ini") {
        WriteTextFile(dir / name, text);
    }
    std::string Path() const { return dir.path(); }
    std::string operator/(const std::string& name) const { return dir / name; }

    TempDir dir;
};
