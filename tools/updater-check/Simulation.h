#pragma once
// The dry run: for each device type and board revision, the real program runs the whole update
// headless ("updater -s -x -c=FILE") in a copy of the installation (its folder is the folder of
// its file) against an updater-vdev of that type and revision, each pair on its own loopback
// link that the device chose. Nothing goes anywhere but 127.0.0.1.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Checker.h"
#include "platform/ChildProcess.h"

class TSimulation {
  public:
    enum class TLink : uint8_t { Tcp, Udp };

    struct TOptions {
        std::string Program;  // the program file "updater"
        std::string Vdev;     // updater-vdev
        TLink Link = TLink::Tcp;
        int Jobs = 1;
        // A run that has not ended by then is stopped and reported as timed out.
        int TimeoutSeconds = 600;
        // Written into the generated settings: a run that hears nothing from the device for so
        // long fails instead of waiting.
        int ReplyTimeoutSeconds = 20;
        TDataFileCheck::TFlash Flash;
        // The script to run instead of the main script (absolute; one inside the installation
        // runs from the copy); empty: the main script.
        std::string Script;
        // Where the work folders go; the system's temporary folder when empty.
        std::string WorkRoot;
    };

    struct TResult {
        uint16_t Type = 0;
        int32_t Revision = 0;
        // "completed", "failed" (exit code 1), "ended-early" (exit code 0 without
        // "Program operation completed": the main section ended on a false result), "stopped"
        // (exit code 5), "timed-out", "crashed" (a signal), "not-started" (the program or the
        // device could not start, or the program refused: exit codes 2 to 4), "interrupted".
        std::string Outcome;
        std::string Message;  // the run's final message, or why it did not start
        double Seconds = 0;
        std::string FlashChecksum;  // as the device reports it at its end; empty when unknown
        std::vector<std::string> StatusLines;
        bool Completed() const { return Outcome == "completed"; }
    };

    // A device still running: what a progress view shows.
    struct TProgress {
        uint16_t Type = 0;
        int32_t Revision = 0;
        double Seconds = 0;
        std::string LastLine;
    };

    TSimulation(std::string installDir, TOptions options);
    ~TSimulation();
    TSimulation(const TSimulation&) = delete;
    TSimulation& operator=(const TSimulation&) = delete;

    // Called about every 200 ms with the devices running, and once per device that ends.
    std::function<void(const std::vector<TProgress>&)> OnProgress;
    std::function<void(const TResult&)> OnResult;
    // Asked between polls: true stops every run (programs first, then devices), and the
    // devices not yet started are reported as "interrupted".
    std::function<bool()> Interrupted;

    // Runs every device, Jobs at a time, in order; the results in the same order.
    std::vector<TResult> Run(const std::vector<TChecker::TDevice>& devices);

  private:
    struct TRun;
    // Prepares the device's folder and starts its device; false (result filled) on failure.
    bool Start(TRun& run);
    // Once the device has told its port: the settings file, then the program.
    bool StartProgram(TRun& run);
    // Advances one run; true once it has ended and its result is complete.
    bool Poll(TRun& run);
    void Finish(TRun& run);
    // Ends a run that has not ended, as "interrupted".
    void Interrupt(TRun& run);

    std::string installDir_;
    TOptions options_;
    std::string workRoot_;
};
