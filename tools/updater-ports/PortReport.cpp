#include "PortReport.h"

#include <cstdio>
#include <filesystem>

namespace {

// The length of the UTF-8 sequence that begins at text[i], or 0 when there is none.
size_t Utf8Length(const std::string& text, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    // The sequence length is judged from the lead byte alone; a byte that is no lead gives 0.
    size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    // A sequence cut off by the end of the string counts as none; for example, a lone "\xC3" at
    // the end gives 0.
    if (length == 0 || i + length > text.size())
        return 0;
    for (size_t k = 1; k < length; ++k)
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
    return length;
}

std::string Field(const char* name, const std::string& value) {
    return "\"" + std::string(name) + "\":" + TPortReport::JsonString(value);
}

// ,"name":"value" when value is not empty.
std::string OptionalField(const char* name, const std::string& value) {
    // Carries its own leading comma, so callers can chain it after a required field.
    return value.empty() ? std::string() : "," + Field(name, value);
}

// Example: "1234:5678 Maker Board, serial X1". Returns an empty string when there is no vendor id,
// so a port without USB descriptors gets no usb line.
std::string Usb(const TPortFacts& port) {
    if (port.VendorId.empty())
        return {};
    std::string text = port.VendorId + ":" + port.ProductId;
    std::string described = port.Manufacturer;
    if (!port.Product.empty())
        described += (described.empty() ? "" : " ") + port.Product;
    if (!described.empty())
        text += " " + described;
    if (!port.Serial.empty())
        text += ", serial " + port.Serial;
    return text;
}

// Example: "412 cat, 977 sh", in the order HeldBy already has.
std::string Holders(const TPortFacts& port) {
    std::string text;
    for (const TPortHolder& holder : port.HeldBy)
        text += (text.empty() ? "" : ", ") + std::to_string(holder.Pid) + " " + holder.Command;
    return text;
}

}  // namespace

std::string TPortReport::JsonString(const std::string& text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            // escaped holds the backslash, "u", four hex digits and the terminating NUL, which is
            // 7 bytes.
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else if (c >= 0x80) {
            const size_t length = Utf8Length(text, i);
            // A whole valid sequence is copied at once. The continue skips the ++i below, because
            // i has already moved past the sequence.
            if (length > 0) {
                out.append(text, i, length);
                i += length;
                continue;
            }
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
        ++i;
    }
    return out + "\"";
}

std::string TPortReport::ListText(const std::vector<TPortFacts>& ports,
                                  const std::string& mapFolder) {
    std::error_code ec;
    // There are three headings: a generated map when no folder is given, the folder itself when it
    // is a directory, or a note that it is missing. An error from is_directory is swallowed, so an
    // unreadable path is reported as missing.
    std::string text = mapFolder.empty()
                           ? "Serial device map: generated from the serial devices present\n"
                       : std::filesystem::is_directory(mapFolder, ec)
                           ? "Serial device map: " + mapFolder + "\n"
                           : "Serial device map: " + mapFolder + " (missing: no ports)\n";
    if (ports.empty())
        return text + "No serial ports.\n";
    // Adds an indented labelled line only when the value is non-empty, so facts the system did not
    // give produce no line.
    const auto line = [&](const char* label, const std::string& value) {
        if (!value.empty())
            text += std::string("      ") + label + value + "\n";
    };
    for (const TPortFacts& port : ports) {
        if (!port.Present) {
            // An absent port shows its link's target when there is one, otherwise its map path.
            text += port.Name + "  absent: " + (port.Target.empty() ? port.MapPath : port.Target) +
                    " leads to no device\n";
            continue;
        }
        text += port.Name + "  " + port.Device + "\n";
        line("stable   ", port.ById);
        // The by-path line carries the "stable" label only when no by-id line came before it;
        // otherwise it is a blank-labelled continuation aligned under that line.
        line(port.ById.empty() ? "stable   " : "         ", port.ByPath);
        line("usb      ", Usb(port));
        // If access was refused and no group has both read and write permission, Group is empty
        // and the generic refusal is shown.
        if (port.CanOpen)
            line("access   ", "can be opened");
        else if (!port.Group.empty())
            line("access   ", "cannot be opened: join the group " + port.Group +
                                  " (sudo adduser \"$USER\" " + port.Group +
                                  ", then log in again)");
        else
            line("access   ", "cannot be opened: permission denied");
        line("held by  ", Holders(port));
    }
    return text;
}

std::string TPortReport::ListJson(const std::vector<TPortFacts>& ports,
                                  const std::string& mapFolder) {
    std::string text;
    for (const TPortFacts& port : ports) {
        // The "map" value is never empty, so that field is always written; "map_link" appears only
        // for a folder map.
        text += "{" + Field("com", port.Name) + "," + Field("device", port.Device) +
                OptionalField("map", mapFolder.empty() ? "generated" : mapFolder) +
                OptionalField("map_link", mapFolder.empty() ? "" : port.MapPath) +
                OptionalField("target", port.Target) +
                ",\"present\":" + (port.Present ? "true" : "false") +
                OptionalField("by_id", port.ById) + OptionalField("by_path", port.ByPath);
        if (!port.VendorId.empty())
            text += ",\"usb\":{" + Field("vendor_id", port.VendorId) + "," +
                    Field("product_id", port.ProductId) +
                    OptionalField("manufacturer", port.Manufacturer) +
                    OptionalField("product", port.Product) + OptionalField("serial", port.Serial) +
                    "}";
        // can_open is written only for present ports, because access is checked only for them.
        if (port.Present)
            text += std::string(",\"can_open\":") + (port.CanOpen ? "true" : "false") +
                    OptionalField("group", port.Group);
        // held_by is always written, as an empty array when no process holds the port.
        text += ",\"held_by\":[";
        for (size_t i = 0; i < port.HeldBy.size(); ++i)
            text += (i ? "," : "") + std::string("{\"pid\":") + std::to_string(port.HeldBy[i].Pid) +
                    "," + Field("command", port.HeldBy[i].Command) + "}";
        text += "]}\n";
    }
    return text;
}

std::string TPortReport::PinText(const std::string& folder, const TPortPinner::TPlan& plan) {
    std::string text = "Serial device map: " + folder + "\n";
    for (const TPortPinner::TEntry& entry : plan.Entries) {
        text += entry.Name + " -> " + entry.Target + "  " + TPortPinner::StateText(entry.State);
        // Absent entries have no device to show.
        if (entry.State == TPortPinner::TState::Absent)
            text += " (not present now)";
        else
            text += " (now " + entry.Device + ")";
        text += "\n";
    }
    for (const std::string& device : plan.Unpinnable)
        text +=
            "not pinned: " + device + " has no stable path under /dev/serial (is udev running?)\n";
    return text;
}

std::string TPortReport::PinJson(const std::string& folder, const TPortPinner::TPlan& plan) {
    std::string text;
    // An Absent entry has an empty Device, so its "device" field is omitted.
    for (const TPortPinner::TEntry& entry : plan.Entries)
        text += "{" + Field("com", entry.Name) + "," + Field("folder", folder) + "," +
                Field("target", entry.Target) + OptionalField("device", entry.Device) + "," +
                Field("state", TPortPinner::StateText(entry.State)) + "}\n";
    for (const std::string& device : plan.Unpinnable)
        text += "{" + Field("device", device) + "," + Field("state", "not-pinned") + "}\n";
    return text;
}
