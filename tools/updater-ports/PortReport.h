#pragma once
// The output of updater-ports: plain text for a person, or one JSON object a line for tools.

#include <string>
#include <vector>

#include "PortFacts.h"
#include "PortPinner.h"

class TPortReport {
  public:
    // mapFolder is the map folder in force, empty for a generated map.
    static std::string ListText(const std::vector<TPortFacts>& ports, const std::string& mapFolder);
    static std::string ListJson(const std::vector<TPortFacts>& ports, const std::string& mapFolder);
    static std::string PinText(const std::string& folder, const TPortPinner::TPlan& plan);
    static std::string PinJson(const std::string& folder, const TPortPinner::TPlan& plan);

    // A JSON string: quotes, backslashes and control characters escaped, bytes that are not
    // UTF-8 given as the characters of their value.
    static std::string JsonString(const std::string& text);
};
