// updater-ports on trees that stand for /sys, /dev and /dev/serial: the listing of the map in
// force, permissions, holders, and pinning names across a replug that renumbers the adapters.

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "PortPinner.h"
#include "PortReport.h"
#include "ToolRun.h"

namespace fs = std::filesystem;

namespace {

// A missing or non-string member reads as "", because QJsonValue::toString returns an empty string
// for those.
std::string Str(const QJsonObject& object, const char* key) {
    return object[QLatin1String(key)].toString().toStdString();
}

// The JSON lines of an output by their "com" (or "device" when there is none).
std::map<std::string, QJsonObject> ByPort(const std::string& text) {
    std::map<std::string, QJsonObject> ports;
    size_t begin = 0;
    while (begin < text.size()) {
        // When no '\n' remains, end is npos and substr takes the rest, so a last line with no
        // newline is still parsed. A trailing newline ends the loop, since begin then reaches the
        // size.
        const size_t end = text.find('\n', begin);
        const std::string line = text.substr(begin, end - begin);
        QJsonParseError error;
        const QJsonDocument document =
            QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
        // A line that fails to parse fails the test, but the loop goes on; its empty object is
        // stored under the key "".
        EXPECT_EQ(error.error, QJsonParseError::NoError) << line;
        const QJsonObject object = document.object();
        // When two lines share a key, the later line replaces the earlier one.
        ports[object.contains(QLatin1String("com")) ? Str(object, "com") : Str(object, "device")] =
            object;
        if (end == std::string::npos)
            break;
        begin = end + 1;
    }
    return ports;
}

// One USB serial adapter as Plug lays it out. ByPath drops the first two characters of socket, so
// "1-2" becomes "2".
struct Adapter {
    std::string tty;     // ttyUSB0
    std::string socket;  // the USB port path: 1-2
    std::string serial;  // empty: the adapter reports none
};

// A system of serial devices in a private folder, as the kernel and udev lay them out.
class FakeSystem : public ::testing::Test {
  protected:
    // The tool reports the map named by this variable (the pinning test sets it to the pinned
    // folder). Each test therefore starts without it, and TearDown restores whatever the caller
    // had.
    void SetUp() override {
        if (const char* old = std::getenv("UPDATER_DEVICEMAP"))
            saved_ = old, hadMap_ = true;
        ::unsetenv("UPDATER_DEVICEMAP");
        fs::create_directories(root / "dev/serial");
    }
    void TearDown() override {
        if (hadMap_)
            ::setenv("UPDATER_DEVICEMAP", saved_.c_str(), 1);
        else
            ::unsetenv("UPDATER_DEVICEMAP");
    }

    // A built-in port. The type file decides whether the tool counts it; the "0\n" case is left
    // out of the listing, as ttyS1 shows below.
    void BuiltIn(const std::string& tty, bool uart) {
        fs::create_directories(root / ("sys/devices/platform/serial8250/tty/" + tty));
        WriteTextFile(root / ("sys/devices/platform/serial8250/tty/" + tty + "/type"),
                      uart ? "4\n" : "0\n");
        fs::create_directories(root / "sys/class/tty");
        fs::create_symlink(root / ("sys/devices/platform/serial8250/tty/" + tty),
                           root / ("sys/class/tty/" + tty));
        // Created through the sys/class/tty link, so the device folder lands inside the platform
        // tty folder; there is no USB parent for it.
        fs::create_directories(root / ("sys/class/tty/" + tty + "/device"));
        Node(tty);
    }

    // USB descriptors in the device's folder, the tty below its interface, the /dev/serial
    // links that udev makes (by-id only when the adapter has a serial number).
    void Plug(const Adapter& a) {
        const std::string usb = "sys/devices/pci0000:00/0000:00:14.0/usb1/" + a.socket;
        WriteTextFile(root / (usb + "/idVendor"), "0403\n");
        WriteTextFile(root / (usb + "/idProduct"), "6001\n");
        WriteTextFile(root / (usb + "/manufacturer"), "FTDI\n");
        WriteTextFile(root / (usb + "/product"), "FT232R USB UART\n");
        if (!a.serial.empty())
            WriteTextFile(root / (usb + "/serial"), a.serial + "\n");
        // The tty sits under the interface folder "<socket>:1.0". sys/class/tty/<tty>/device links
        // to that folder, two levels below the descriptor files written above.
        const std::string tty = usb + "/" + a.socket + ":1.0/" + a.tty;
        fs::create_directories(root / tty);
        fs::create_directories(root / ("sys/class/tty/" + a.tty));
        fs::create_symlink(root / tty, root / ("sys/class/tty/" + a.tty + "/device"));
        Node(a.tty);
        fs::create_directories(root / "dev/serial/by-path");
        // The links are relative, as udev writes them, and resolve from the by-path or by-id
        // folder to dev/<tty>.
        fs::create_symlink("../../" + a.tty, root / ByPath(a));
        if (!a.serial.empty()) {
            fs::create_directories(root / "dev/serial/by-id");
            fs::create_symlink("../../" + a.tty, root / ById(a));
        }
    }
    // Removes only what Plug made for this adapter, so a later Plug may reuse its tty name or its
    // socket.
    void Unplug(const Adapter& a) {
        fs::remove_all(root / ("sys/devices/pci0000:00/0000:00:14.0/usb1/" + a.socket));
        fs::remove_all(root / ("sys/class/tty/" + a.tty));
        fs::remove(root / ("dev/" + a.tty));
        fs::remove(root / ByPath(a));
        if (!a.serial.empty())
            fs::remove(root / ById(a));
    }
    static std::string ById(const Adapter& a) {
        return "dev/serial/by-id/usb-FTDI_FT232R_USB_UART_" + a.serial + "-if00-port0";
    }
    // For socket "1-2" this gives "dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0".
    static std::string ByPath(const Adapter& a) {
        return "dev/serial/by-path/pci-0000:00:14.0-usb-0:" + a.socket.substr(2) + ":1.0-port0";
    }
    // The device node is an empty regular file; its mode is what the tool's access checks look at,
    // and tests chmod it to other modes.
    void Node(const std::string& tty) {
        WriteTextFile(root / ("dev/" + tty), "");
        ::chmod((root / ("dev/" + tty)).c_str(), 0660);
    }

    // Every run points the tool at the fake sys and dev trees and at a default map that does not
    // exist, so the generated map applies unless UPDATER_DEVICEMAP names another.
    RunResult Ports(std::vector<std::string> args) {
        args.insert(args.end(), {"--sys-root", root / "sys", "--dev-root", root / "dev",
                                 "--default-map", root / "no-default-map"});
        return RunTool(ToolPath("updater-ports"), args, io);
    }

    // The tool's stdout and stderr files go to io, so they stay out of the trees the tool scans
    // under root.
    TempDir root, io;

  private:
    std::string saved_;
    bool hadMap_ = false;
};

// kC has no serial, so it gets no by-id link and is pinned by its by-path link.
const Adapter kA{"ttyUSB0", "1-1", "A1"}, kB{"ttyUSB1", "1-2", "B2"}, kC{"ttyUSB2", "1-3", ""};

}  // namespace

TEST_F(FakeSystem, ListsEveryPortWithItsStablePathsUsbFactsAccessAndHolders) {
    BuiltIn("ttyS0", true);
    BuiltIn("ttyS1", false);  // no UART behind it: not a port
    Plug(kA);
    Plug(kC);
    // Another process holding a port: the test itself, for the tool.
    const int held = ::open((root / "dev/ttyUSB2").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);

    const RunResult json = Ports({"--json"});
    ::close(held);
    ASSERT_EQ(json.exitCode, 0) << json.err;
    auto ports = ByPort(json.out);
    // Three ports are listed: ttyS0 as COM1, then kA and kC as COM2 and COM3. ttyS1 is skipped.
    ASSERT_EQ(ports.size(), 3u) << json.out;

    EXPECT_EQ(Str(ports["COM1"], "device"), root / "dev/ttyS0");
    EXPECT_EQ(Str(ports["COM1"], "map"), "generated");
    EXPECT_FALSE(ports["COM1"].contains(QLatin1String("usb")));

    const QJsonObject a = ports["COM2"];
    EXPECT_EQ(Str(a, "device"), root / "dev/ttyUSB0");
    EXPECT_EQ(Str(a, "by_id"), root / ById(kA));
    EXPECT_EQ(Str(a, "by_path"), root / ByPath(kA));
    const QJsonObject usb = a[QLatin1String("usb")].toObject();
    EXPECT_EQ(Str(usb, "vendor_id"), "0403");
    EXPECT_EQ(Str(usb, "product_id"), "6001");
    EXPECT_EQ(Str(usb, "product"), "FT232R USB UART");
    EXPECT_EQ(Str(usb, "serial"), "A1");
    EXPECT_TRUE(a[QLatin1String("can_open")].toBool());
    EXPECT_TRUE(a[QLatin1String("held_by")].toArray().isEmpty());

    const QJsonObject c = ports["COM3"];
    // kC reports no serial, so there is neither a by_id link nor a usb serial.
    EXPECT_FALSE(c.contains(QLatin1String("by_id")));
    EXPECT_FALSE(c[QLatin1String("usb")].toObject().contains(QLatin1String("serial")));
    const QJsonArray holders = c[QLatin1String("held_by")].toArray();
    ASSERT_EQ(holders.size(), 1);
    EXPECT_EQ(holders[0].toObject()[QLatin1String("pid")].toInt(), ::getpid());

    // The same for a person.
    const RunResult text = Ports({});
    EXPECT_EQ(text.exitCode, 0);
    // Each line is searched for on its own, so their order in the output is not checked.
    for (const std::string& line : std::vector<std::string>{
             "Serial device map: generated from the serial devices present\n",
             "COM1  " + root / "dev/ttyS0" + "\n", "COM2  " + root / "dev/ttyUSB0" + "\n",
             "      stable   " + root / ById(kA) + "\n",
             "               " + root / ByPath(kA) + "\n",
             std::string("      usb      0403:6001 FTDI FT232R USB UART, serial A1\n"),
             std::string("      access   can be opened\n")})
        EXPECT_NE(text.out.find(line), std::string::npos) << line << "\nin\n" << text.out;
}

TEST_F(FakeSystem, APortTheUserCannotOpenNamesTheGroupToJoin) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root opens every device";
    const struct group* own = ::getgrgid(::getegid());
    // Falls back to the numeric gid when the group has no name entry.
    const std::string group = own ? own->gr_name : std::to_string(::getegid());
    struct Case {
        mode_t mode;
        bool canOpen;
        std::string group;
        std::string text;
    };
    // The node belongs to the test user. With 0060 the owner bits deny that user even though the
    // group bits allow, so the tool suggests the file's group, which is the test's own group. With
    // 0000 nobody may open it, and no group is named.
    const Case cases[] = {
        {0660, true, "", "access   can be opened"},
        {0060, false, group, "cannot be opened: join the group " + group + " (sudo adduser"},
        {0000, false, "", "cannot be opened: permission denied"},
    };
    Plug(kA);
    for (const Case& c : cases) {
        ::chmod((root / "dev/ttyUSB0").c_str(), c.mode);
        const RunResult json = Ports({"--json"});
        // kA is the only port, since nothing built in is added, so it is COM1.
        const QJsonObject port = ByPort(json.out)["COM1"];
        EXPECT_EQ(port[QLatin1String("can_open")].toBool(), c.canOpen) << std::oct << c.mode;
        EXPECT_EQ(Str(port, "group"), c.group) << std::oct << c.mode;
        EXPECT_NE(Ports({}).out.find(c.text), std::string::npos) << std::oct << c.mode;
    }
}

TEST_F(FakeSystem, PinnedNamesStayWithTheirAdaptersAcrossAReplugThatRenumbersThem) {
    BuiltIn("ttyS0", true);
    Plug(kA);
    Plug(kB);
    Plug(kC);
    const std::string map = root / "devicemap";
    // The pin writes one symlink per port into map, read back below with read_symlink.
    RunResult pin = Ports({"--pin", map});
    ASSERT_EQ(pin.exitCode, 0) << pin.out << pin.err;
    // The generated order gives the first names; adapters are pinned by serial number, the
    // one without a serial number by its USB socket.
    const std::map<std::string, std::string> first = {{"COM1", root / "dev/ttyS0"},
                                                      {"COM2", root / ById(kA)},
                                                      {"COM3", root / ById(kB)},
                                                      {"COM4", root / ByPath(kC)}};
    for (const auto& [name, target] : first)
        EXPECT_EQ(fs::read_symlink(map + "/" + name).string(), target) << name;

    // Replugged in another order: the kernel numbers B first; a new adapter D comes.
    for (const Adapter& a : {kA, kB, kC})
        Unplug(a);
    // A now gets ttyUSB1, B gets ttyUSB0 and C gets ttyUSB3, each on the same socket as before.
    // The new D takes ttyUSB2.
    const Adapter a2{"ttyUSB1", "1-1", "A1"}, b2{"ttyUSB0", "1-2", "B2"}, c2{"ttyUSB3", "1-3", ""},
        d{"ttyUSB2", "1-4", "D4"};
    for (const Adapter& a : {a2, b2, c2, d})
        Plug(a);
    // Without the pinned map, names follow the kernel's numbers: COM2 is now B.
    EXPECT_EQ(Str(ByPort(Ports({"--json"}).out)["COM2"][QLatin1String("usb")].toObject(), "serial"),
              "B2");

    pin = Ports({"--pin", map, "--json"});
    ASSERT_EQ(pin.exitCode, 0) << pin.out << pin.err;
    auto states = ByPort(pin.out);
    for (const char* name : {"COM1", "COM2", "COM3", "COM4"})
        EXPECT_EQ(Str(states[name], "state"), "kept") << name;
    EXPECT_EQ(Str(states["COM5"], "state"), "new");
    EXPECT_EQ(Str(states["COM5"], "target"), root / ById(d));
    for (const auto& [name, target] : first)
        EXPECT_EQ(fs::read_symlink(map + "/" + name).string(), target) << name;

    // The program's map is the pinned folder: COM2 is still A, on its new number.
    ::setenv("UPDATER_DEVICEMAP", map.c_str(), 1);
    auto listed = ByPort(Ports({"--json"}).out);
    EXPECT_EQ(Str(listed["COM2"], "device"), root / "dev/ttyUSB1");
    EXPECT_EQ(Str(listed["COM2"][QLatin1String("usb")].toObject(), "serial"), "A1");
    EXPECT_EQ(Str(listed["COM3"][QLatin1String("usb")].toObject(), "serial"), "B2");
    EXPECT_EQ(Str(listed["COM4"], "device"), root / "dev/ttyUSB3");
    // "map" names the folder in force, here the pinned one.
    EXPECT_EQ(Str(listed["COM2"], "map"), map);

    // Unplugged, A keeps its name; the next adapter does not take it.
    Unplug(a2);
    // E reuses A's old ttyUSB1 on a new socket.
    const Adapter e{"ttyUSB1", "1-5", "E5"};
    Plug(e);
    states = ByPort(Ports({"--pin", map, "--json"}).out);
    // COM2 stays reserved as absent, so E gets COM6: COM2 is taken by A, and COM5 by D.
    EXPECT_EQ(Str(states["COM2"], "state"), "absent");
    EXPECT_EQ(Str(states["COM6"], "target"), root / ById(e));
    listed = ByPort(Ports({"--json"}).out);
    EXPECT_FALSE(listed["COM2"][QLatin1String("present")].toBool());
    // The listing still shows COM2 as not present, pointing at A's by-id link.
    EXPECT_EQ(Str(listed["COM2"], "target"), root / ById(kA));
}

TEST_F(FakeSystem, PinningSaysWhatItCouldNotDo) {
    Plug(kA);
    // An adapter udev has not linked (no /dev/serial entry): nothing stable to pin it to.
    fs::remove(root / ById(kA));
    fs::remove(root / ByPath(kA));
    // devicemap does not exist beforehand. The tool creates it but writes no link, since its only
    // port has no stable link, and exits 1.
    RunResult pin = Ports({"--pin", root / "devicemap"});
    EXPECT_EQ(pin.exitCode, 1) << pin.out << pin.err;
    EXPECT_NE(pin.out.find("not pinned: " + root / "dev/ttyUSB0"), std::string::npos) << pin.out;
    EXPECT_TRUE(fs::is_empty(root / "devicemap"));

    WriteTextFile(root / "a-file", "");
    pin = Ports({"--pin", root / "a-file"});
    // A target that is a file gives exit 2, while --pin with no folder gives 64, so the two
    // failures have different exit codes.
    EXPECT_EQ(pin.exitCode, 2);
    EXPECT_NE(pin.err.find("is not a folder"), std::string::npos) << pin.err;
    EXPECT_EQ(Ports({"--pin"}).exitCode, 64);
}

// Plan takes the map's current entries (name to target, with an empty target where the entry is
// not a link) and the present ports' facts. It returns the planned entries and the devices it
// could not pin.
TEST(PortPinnerPlan, KeepsKnownNamesReservesAbsentOnesAndFillsTheLowestFreeNumbers) {
    TPortFacts builtIn, known, fresh, bare;
    builtIn.MapPath = builtIn.Device = "/dev/ttyS0";
    known.MapPath = known.Device = "/dev/ttyUSB1";
    known.ById = "/dev/serial/by-id/known";
    known.ByPath = "/dev/serial/by-path/socket-1";
    fresh.MapPath = fresh.Device = "/dev/ttyUSB0";
    fresh.ById = "/dev/serial/by-id/fresh";
    fresh.Serial = "F1";
    bare.MapPath = bare.Device = "/dev/ttyACM0";
    // known is named by its by-path link (as the folder wrote it): kept as written; COM3 is
    // a file, not a link, and keeps its number; COM7 is an adapter not plugged in.
    const TPortPinner::TPlan plan = TPortPinner::Plan({{"COM2", "/dev/serial/by-path/socket-1"},
                                                       {"COM3", ""},
                                                       {"COM7", "/dev/serial/by-id/gone"}},
                                                      {builtIn, fresh, known, bare});
    using S = TPortPinner::TState;
    // In this trace, builtIn gets the lowest free name, COM1. known matches COM2 through its
    // by-path link and is Kept. COM3 is taken by the file, so fresh gets COM4 with its by-id link.
    // COM7 has no present port and is Absent. COM3 itself has no entry in the plan.
    const std::vector<std::tuple<std::string, std::string, S>> expected = {
        {"COM1", "/dev/ttyS0", S::New},
        {"COM2", "/dev/serial/by-path/socket-1", S::Kept},
        {"COM4", "/dev/serial/by-id/fresh", S::New},
        {"COM7", "/dev/serial/by-id/gone", S::Absent},
    };
    ASSERT_EQ(plan.Entries.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(plan.Entries[i].Name, std::get<0>(expected[i]));
        EXPECT_EQ(plan.Entries[i].Target, std::get<1>(expected[i]));
        EXPECT_EQ(plan.Entries[i].State, std::get<2>(expected[i])) << plan.Entries[i].Name;
    }
    // bare has only Device and MapPath and no stable link, so it is listed by its device path as
    // unpinnable.
    EXPECT_EQ(plan.Unpinnable, std::vector<std::string>{"/dev/ttyACM0"});
}

TEST(PortReportJson, StringsReadBackAsTheTextTheyCarry) {
    // USB descriptors and file names are bytes: UTF-8 passes, other bytes read as Latin-1.
    const std::vector<std::pair<std::string, QString>> cases = {
        {"plain", QStringLiteral("plain")},
        {"quote\" back\\slash", QStringLiteral("quote\" back\\slash")},
        {"line\nfeed\ttab\r\x01\x7f", QStringLiteral("line\nfeed\ttab\r\x01\x7f")},
        {"Caf\xC3\xA9 \xF0\x9F\x98\x80", QString::fromUtf8("Caf\xC3\xA9 \xF0\x9F\x98\x80")},
        {"Caf\xE9 \xC3", QString::fromLatin1("Caf\xE9 \xC3")},
    };
    for (const auto& [bytes, text] : cases) {
        // JsonString supplies the whole quoted literal, which is wrapped in an object and parsed
        // with Qt, so any faulty escape fails the parse.
        const std::string json = "{\"s\":" + TPortReport::JsonString(bytes) + "}";
        QJsonParseError error;
        const QJsonDocument document =
            QJsonDocument::fromJson(QByteArray::fromStdString(json), &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << json;
        EXPECT_EQ(document.object()[QLatin1String("s")].toString(), text) << json;
    }
}
