#pragma once
// What the status lines of a run tell about the device, for the summary: its ID ("Device ID :
// 281A2B3C4D5E6FF6", posted by the identification) and its version, from a line a script posts
// with a label that is "Version" or ends in " version" ("Firmware version : 02.00"). The last
// line of each kind wins: a version posted after programming is the one the device now runs.
//
// Plain C++; texts are the channel's Windows-1252 bytes.

#include <string>

struct TDeviceFacts {
    std::string DeviceId;
    std::string Version;

    void Take(const std::string& statusLine);
};
