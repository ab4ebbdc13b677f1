#pragma once
// The program's end of remote control ("-r=INDEX"), as the main window uses it: another process
// on the same machine presses Start and Quit and follows status lines, progress, message texts
// and the end of each run.
//
// The main window creates one through the factory it was given while it examines the command
// line; without a factory the program has no remote control and "-r=" is a bad argument.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class TRemoteChannel {
  public:
    virtual ~TRemoteChannel() = default;

    // Opens the controller's status slot for writing; a controller that is not listening yet
    // simply hears nothing, so a failure is not an error.
    virtual bool OpenPeer() = 0;
    // Creates the own control slot and starts listening; false ends the program (exit code 4).
    virtual bool Start() = 0;

    virtual void SendText(const std::string& text) = 0;
    virtual void SendProgress(int bar, int percent) = 0;
    virtual void SendEvent(uint8_t type) = 0;  // a kRemote* type

    // Set by the main window; called on the UI thread with the type of each received record
    // (the kRemote* types of remote/RecordReceiver.h).
    std::function<void(uint8_t type)> OnRecord;
};

// Makes the channel of a remote index (slots "UpdaterControl<n>" and "UpdaterStatus<n>").
using TRemoteChannelFactory = std::function<std::unique_ptr<TRemoteChannel>(uint8_t index)>;
