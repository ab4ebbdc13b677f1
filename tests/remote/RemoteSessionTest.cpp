// Stopping launched programs: sessions on one event loop, whose programs ignore SIGTERM.

#include "control/RemoteSession.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../comm/QtTestSupport.h"
#include "RemoteTestSupport.h"

namespace {

struct LaunchedProgram {
    std::unique_ptr<TRemoteSession> session;
    std::vector<TRemoteEvent> events;
    int status = -1;

    int Exits() const {
        int count = 0;
        for (const auto& event : events)
            count += event.Kind == TRemoteEvent::TKind::Exit;
        return count;
    }
};

}  // namespace

// Programs that ignore SIGTERM, launched by sessions on this event loop; each tells that it
// ignores SIGTERM by a file named after its pid. They never open a slot, so their sessions
// wait for them until stopped.
class StubbornPrograms {
  public:
    explicit StubbornPrograms(size_t count, int stopGraceMs) : runs(count) {
        const std::string program = slots.Dir() / "stubborn";
        WriteTextFile(program, "#!/bin/sh\ntrap '' TERM\n: > \"" + slots.Dir().path() +
                                   "/ready.$$\"\nexec sleep 60\n");
        EXPECT_EQ(::chmod(program.c_str(), 0755), 0);
        for (size_t i = 0; i < runs.size(); ++i) {
            TRemoteSession::TOptions options;
            options.Command = TRemoteSession::TCommand::Launch;
            options.Index = static_cast<uint8_t>(40 + i);
            options.Program = {program};
            options.StopGraceMs = stopGraceMs;
            LaunchedProgram& run = runs[i];
            run.session = std::make_unique<TRemoteSession>(options);
            run.session->OnEvent = [&run](const TRemoteEvent& event) {
                run.events.push_back(event);
            };
            run.session->OnFinished = [&run](int status) { run.status = status; };
            run.session->Begin();
        }
    }
    // Every program has started and ignores SIGTERM.
    bool Ready() {
        for (const LaunchedProgram& run : runs) {
            if (run.events.empty() || run.events.front().Kind != TRemoteEvent::TKind::Launched)
                return false;
            const std::string ready =
                slots.Dir() / ("ready." + std::to_string(run.events.front().Pid));
            if (!WaitUntil([&] { return ::access(ready.c_str(), F_OK) == 0; }))
                return false;
        }
        return true;
    }
    bool AllFinished() {
        return WaitUntil([&] {
            for (const LaunchedProgram& run : runs)
                if (run.status < 0)
                    return false;
            return true;
        });
    }

    SlotFolder slots;
    std::vector<LaunchedProgram> runs;
};

TEST(RemoteSessionStop, StopsEveryProgramAtOnceAndKillsEachThatHasNotEndedWhenItsGraceRunsOut) {
    StubbornPrograms programs(2, 300);
    ASSERT_TRUE(programs.Ready());

    // Neither call waits for its program: the second one is stopped while the first still
    // holds out.
    for (auto& run : programs.runs)
        run.session->Stop(SIGINT);
    for (const auto& run : programs.runs)
        EXPECT_EQ(run.Exits(), 0);

    ASSERT_TRUE(programs.AllFinished());
    for (const auto& run : programs.runs) {
        EXPECT_EQ(run.status, kStatusSignalBase + SIGINT);
        ASSERT_EQ(run.events.size(), 4u);
        EXPECT_EQ(run.events[1].Kind, TRemoteEvent::TKind::Error);
        EXPECT_EQ(run.events[2].Kind, TRemoteEvent::TKind::Exit);
        EXPECT_EQ(run.events[2].Signal, SIGKILL);
        EXPECT_EQ(run.events[3].Kind, TRemoteEvent::TKind::Result);
        EXPECT_EQ(run.events[3].Status, kStatusSignalBase + SIGINT);
    }
}

TEST(RemoteSessionStop, ASecondSignalEndsTheProgramAtOnceWithoutWaitingForTheGrace) {
    // A grace far beyond the bound of the wait below.
    StubbornPrograms programs(1, 600000);
    ASSERT_TRUE(programs.Ready());
    LaunchedProgram& run = programs.runs[0];
    run.session->Stop(SIGINT);
    run.session->Interrupt(SIGINT);
    ASSERT_TRUE(programs.AllFinished());
    EXPECT_EQ(run.status, kStatusSignalBase + SIGINT);
    ASSERT_EQ(run.events.size(), 3u);
    EXPECT_EQ(run.events[1].Kind, TRemoteEvent::TKind::Exit);
    EXPECT_EQ(run.events[1].Signal, SIGKILL);
}
