// Ending launched programs: several sessions on one event loop, whose programs ignore SIGTERM.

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

TEST(RemoteSessionInterrupt, SignalsEveryProgramAtOnceAndEndsEachWhenItsGraceRunsOut) {
    SlotFolder slots;
    // It never opens a slot, so the session waits for it until interrupted.
    // It tells when it ignores SIGTERM by a file named after its pid.
    const std::string program = slots.Dir() / "stubborn";
    WriteTextFile(program, "#!/bin/sh\ntrap '' TERM\n: > \"" + slots.Dir().path() +
                               "/ready.$$\"\nexec sleep 60\n");
    ASSERT_EQ(::chmod(program.c_str(), 0755), 0);

    std::vector<LaunchedProgram> runs(2);
    for (size_t i = 0; i < runs.size(); ++i) {
        TRemoteSession::TOptions options;
        options.Command = TRemoteSession::TCommand::Launch;
        options.Index = static_cast<uint8_t>(40 + i);
        options.Program = {program};
        options.TerminateGraceMs = 300;
        LaunchedProgram& run = runs[i];
        run.session = std::make_unique<TRemoteSession>(options);
        run.session->OnEvent = [&run](const TRemoteEvent& event) { run.events.push_back(event); };
        run.session->OnFinished = [&run](int status) { run.status = status; };
        run.session->Begin();
        ASSERT_FALSE(run.events.empty());
        ASSERT_EQ(run.events.front().Kind, TRemoteEvent::TKind::Launched);
        const std::string ready = slots.Dir() / ("ready." + std::to_string(run.events[0].Pid));
        ASSERT_TRUE(WaitUntil([&] { return ::access(ready.c_str(), F_OK) == 0; }));
    }

    // Neither call waits for its program: the second one is signalled while the first still
    // holds out.
    for (auto& run : runs)
        run.session->Interrupt(SIGINT);
    for (const auto& run : runs)
        EXPECT_EQ(run.Exits(), 0);

    ASSERT_TRUE(WaitUntil([&] { return runs[0].status >= 0 && runs[1].status >= 0; }));
    for (const auto& run : runs) {
        EXPECT_EQ(run.status, kStatusSignalBase + SIGINT);
        ASSERT_EQ(run.events.size(), 3u);
        EXPECT_EQ(run.events[1].Kind, TRemoteEvent::TKind::Exit);
        EXPECT_EQ(run.events[1].Signal, SIGKILL);
        EXPECT_EQ(run.events[2].Kind, TRemoteEvent::TKind::Result);
        EXPECT_EQ(run.events[2].Status, kStatusSignalBase + SIGINT);
    }
}
