/*
 * Tests TRunFollower by hand, using a clock that moves only through Tick. The fixture feeds it
 * text, progress and end-of-run records and logs every event, start press and end it reports. Each
 * test calls Begin before the records that should count. The tests check when a run closes: after
 * the end record once both bars read zero, or after a grace period. They also check how the
 * outcome follows the final text or last status line, idle timeouts, refusals and a vanished peer.
 */
#include "control/RunFollower.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "remote/RecordReceiver.h"

namespace {

// A follower fed by hand with a clock that only moves when told, recording what it reports.
class RunFollowerTest : public ::testing::Test {
  protected:
    // Make rebuilds the follower and rewires its callbacks but does not clear events, presses or
    // ended. The tests that call Make in a loop therefore check only Ended, Outcome and FinalText.
    void Make(TRunFollower::TOptions options = {}) {
        follower = std::make_unique<TRunFollower>(options);
        follower->OnEvent = [this](const TRemoteEvent& e) { events.push_back(e); };
        follower->OnPressStart = [this] { ++presses; };
        follower->OnEnded = [this] { ++ended; };
    }
    void SetUp() override { Make(); }

    // The text goes as raw bytes with its length cut to one byte, so pieces are kept at 255 bytes
    // or fewer.
    void Text(const std::string& text, uint16_t address = 0) {
        follower->Record(kRemoteText, address, reinterpret_cast<const uint8_t*>(text.data()),
                         static_cast<uint8_t>(text.size()), now);
    }
    // The bar number travels in the record's address field, and the percent is its single data
    // byte.
    void Progress(int bar, int percent) {
        const uint8_t byte = static_cast<uint8_t>(percent);
        follower->Record(kRemoteProgress, static_cast<uint16_t>(bar), &byte, 1, now);
    }
    // An end-of-run record carries no data: a null pointer with a count of zero.
    void End() { follower->Record(kRemoteEndOfRun, 0, nullptr, 0, now); }
    // Tick moves the shared clock first, so records sent afterwards carry the new time as well.
    // For example, 1000 followed by Tick(2000) stamps later records with 3000.
    void Tick(int64_t ms) {
        now += ms;
        follower->Tick(now);
    }

    // The events as short words, for comparing sequences.
    std::vector<std::string> Trace() const {
        std::vector<std::string> out;
        for (const TRemoteEvent& e : events) {
            switch (e.Kind) {
                case TRemoteEvent::TKind::Status:
                    out.push_back("status " + e.Text);
                    break;
                case TRemoteEvent::TKind::Progress:
                    out.push_back("bar" + std::to_string(e.Bar) + " " + std::to_string(e.Percent));
                    break;
                case TRemoteEvent::TKind::EndOfRun:
                    out.push_back("end");
                    break;
                case TRemoteEvent::TKind::Message:
                    out.push_back("message " + e.Text);
                    break;
                case TRemoteEvent::TKind::Stalled:
                    out.push_back("stalled");
                    break;
                default:
                    out.push_back("other");
            }
        }
        return out;
    }

    std::unique_ptr<TRunFollower> follower;
    std::vector<TRemoteEvent> events;
    int presses = 0;
    int ended = 0;
    int64_t now = 1000;
};

}  // namespace

TEST_F(RunFollowerTest, SilentRunEndsWithTheTextAfterItsEndRecord) {
    follower->Begin(now);
    Text("Device : Demo (12)");
    Progress(0, 0);
    Progress(1, 0);
    Progress(0, 50);
    Progress(0, 50);  // unchanged: no event
    Progress(1, 100);
    Text(kCompletedText);
    End();
    // The end record alone does not close the run; the follower waits for the records that follow
    // it.
    EXPECT_FALSE(follower->Ended());
    Text(kCompletedText);
    Progress(0, 0);
    EXPECT_FALSE(follower->Ended());
    Progress(1, 0);  // the tick's last record closes the end, both bars seen empty
    EXPECT_TRUE(follower->Ended());
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(follower->Outcome(), TOutcome::Completed);
    EXPECT_EQ(follower->FinalText(), kCompletedText);
    // The completed text shows up twice: as a status line before the end record and as a message
    // after it.
    EXPECT_EQ(Trace(), (std::vector<std::string>{
                           "status Device : Demo (12)", "bar0 0", "bar1 0", "bar0 50", "bar1 100",
                           std::string("status ") + kCompletedText, "end",
                           std::string("message ") + kCompletedText, "bar0 0", "bar1 0"}));
}

TEST_F(RunFollowerTest, OutcomeFollowsTheFinalTextOrElseTheLastStatusLine) {
    struct Case {
        const char* lastStatus;
        bool boxText;  // silent mode: the final text comes after the end record
        const char* text;
        TOutcome outcome;
    } cases[] = {
        {kCompletedText, true, kCompletedText, TOutcome::Completed},
        {kCompletedText, false, "", TOutcome::Completed},  // with a window: no text after it
        {"Checksum error", true, "Checksum error", TOutcome::Failed},
        {"Invalid instruction", false, "", TOutcome::Failed},
        {"Some line", true, "", TOutcome::Failed},  // a failure without a message
        {kAbortedText, false, "", TOutcome::Stopped},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lastStatus);
        Make();
        follower->Begin(now);
        Text(c.lastStatus);
        End();
        if (c.boxText)
            Text(c.text);
        Progress(0, 0);
        Progress(1, 0);
        EXPECT_TRUE(follower->Ended());
        EXPECT_EQ(follower->Outcome(), c.outcome);
        // With no text after the end record, FinalText falls back to the last status line.
        EXPECT_EQ(follower->FinalText(), c.boxText ? c.text : c.lastStatus);
    }
}

TEST_F(RunFollowerTest, EndWithoutFurtherRecordsIsClosedAfterTheGrace) {
    follower->Begin(now);
    Text(kAbortedText);
    End();
    // One millisecond short of the default grace leaves the run open; the next millisecond reaches
    // the grace and closes it.
    Tick(TRunFollower::TOptions{}.GraceMs - 1);
    EXPECT_FALSE(follower->Ended());
    Tick(1);
    EXPECT_TRUE(follower->Ended());
    EXPECT_EQ(follower->Outcome(), TOutcome::Stopped);
}

TEST_F(RunFollowerTest, EndRecordBeforeTheFollowBeginsIsOnlyReported) {
    // Before Begin, an end record followed by both bars at zero is reported but does not end the
    // follow.
    Text("old run");
    End();
    Progress(0, 0);
    Progress(1, 0);
    EXPECT_FALSE(follower->Ended());
    follower->Begin(now);
    End();
    Progress(0, 0);
    Progress(1, 0);
    EXPECT_TRUE(follower->Ended());
}

TEST_F(RunFollowerTest, ContinuedTextPiecesAreJoinedIntoOneLine) {
    follower->Begin(now);
    Text(std::string(255, 'a'), kTextContinued);
    Text(std::string(255, 'b'), kTextContinued);
    // Continued pieces are held back; the 255 a's and 255 b's come out only when "c" arrives
    // without the continued address.
    EXPECT_TRUE(events.empty());
    Text("c");
    // A piece whose continuation never comes is shown when the next other record arrives.
    Text("dangling", kTextContinued);
    Progress(1, 10);
    EXPECT_EQ(Trace(), (std::vector<std::string>{
                           "status " + std::string(255, 'a') + std::string(255, 'b') + "c",
                           "status dangling", "bar1 10"}));
}

TEST_F(RunFollowerTest, IdleTimeoutPressesStartOnceAndReportsTheRunStalled) {
    TRunFollower::TOptions options;
    options.IdleTimeoutMs = 3000;
    Make(options);
    follower->Begin(now);
    Progress(0, 10);
    Progress(1, 0);
    Tick(2000);
    Progress(0, 20);  // a change: the idle time starts again
    Tick(2999);
    Progress(0, 20);  // the same position is no news
    Text("");         // nor does only time pass; an empty status line is a line, though
    Tick(2999);
    EXPECT_EQ(presses, 0);
    // The empty line at 5999 restarted the idle time. At 8998 only 2999 ms had passed, and this
    // tick brings it to 5999 ms, past the 3000 limit.
    Tick(3000);
    EXPECT_EQ(presses, 1);
    // A second timeout presses start no more.
    Tick(3000);
    EXPECT_EQ(presses, 1);
    Text(kAbortedText);
    End();
    Progress(0, 0);
    Progress(1, 0);
    EXPECT_TRUE(follower->Ended());
    // Once the idle timeout has fired, the outcome is Stalled even though the last text is the
    // aborted one.
    EXPECT_EQ(follower->Outcome(), TOutcome::Stalled);
    // Bar 1 was already at zero, so its record adds no event, yet it still completes the
    // both-bars-empty check.
    EXPECT_EQ(Trace().back(), "bar0 0");
}

TEST_F(RunFollowerTest, StalledRunWhoseUpdaterNoLongerAnswersEndsAfterTheStopWait) {
    TRunFollower::TOptions options;
    options.IdleTimeoutMs = 1000;
    options.StopWaitMs = 5000;
    Make(options);
    follower->Begin(now);
    Tick(1000);
    ASSERT_EQ(presses, 1);
    // The press happened at 2000, and the stop wait counts from there: 4999 ms later the run is
    // still open, and one more millisecond ends it.
    Tick(4999);
    EXPECT_FALSE(follower->Ended());
    Tick(1);
    EXPECT_TRUE(follower->Ended());
    EXPECT_EQ(follower->Outcome(), TOutcome::Stalled);
}

TEST_F(RunFollowerTest, RefusedStartEndsTheFollowAsAFailureUnlessOnlyWatching) {
    for (const std::string refusal :
         {"Please check communication settings.", "Unable to load /inst/script.ini !"}) {
        SCOPED_TRACE(refusal);
        Make();
        follower->Begin(now);
        Text(refusal);
        // A refusal text ends the follow at once, without any end record.
        EXPECT_TRUE(follower->Ended());
        EXPECT_EQ(follower->Outcome(), TOutcome::Failed);
        EXPECT_EQ(follower->FinalText(), refusal);

        TRunFollower::TOptions watching;
        // When only watching, the same text is just another status line.
        watching.RefusalEnds = false;
        Make(watching);
        follower->Begin(now);
        Text(refusal);
        EXPECT_FALSE(follower->Ended());
    }
}

TEST_F(RunFollowerTest, UpdaterGoneBeforeTheEndLosesTheRun) {
    follower->Begin(now);
    Text("Programming");
    // A peer that goes before the end record loses the run.
    follower->PeerGone(now);
    EXPECT_TRUE(follower->Ended());
    EXPECT_EQ(follower->Outcome(), TOutcome::Lost);
    EXPECT_EQ(StatusOf(follower->Outcome()), kStatusNoUpdater);

    // Gone right after the end record and its text (auto-start mode quits): the run counts.
    Make();
    follower->Begin(now);
    // Here the end record comes first, so the text that follows it decides the outcome even after
    // the peer is gone.
    End();
    Text("Checksum error");
    follower->PeerGone(now);
    EXPECT_EQ(follower->Outcome(), TOutcome::Failed);
}
