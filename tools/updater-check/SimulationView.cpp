/*
 * Draws the dry run's progress on a terminal in place. Progress erases the lines it drew last,
 * then writes one line per running device and counts them in drawn_. Result erases those lines and
 * prints a line that stays, so the next Progress draws below it.
 */
#include "SimulationView.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/Text.h"
#include "platform/Windows1252.h"

TSimulationView::TSimulationView(FILE* out) : out_(out) {
    winsize size{};
    // The width stays 80 when the output is not a terminal or reports 20 columns or fewer.
    if (::ioctl(::fileno(out_), TIOCGWINSZ, &size) == 0 && size.ws_col > 20)
        columns_ = size.ws_col;
}

void TSimulationView::Erase() {
    // Each step moves the cursor up a line and clears it, undoing exactly the drawn_ lines
    // Progress wrote.
    for (; drawn_ > 0; --drawn_)
        std::fputs("\033[1A\033[2K", out_);
    std::fflush(out_);
}

void TSimulationView::Progress(const std::vector<TSimulation::TProgress>& running) {
    Erase();
    for (const auto& device : running) {
        std::string line =
            Format("  type %u, revision %d: %5.1f s  %s", unsigned{device.Type},
                   static_cast<int>(device.Revision), device.Seconds, device.LastLine.c_str());
        // A line that wraps would leave the cursor where the redraw does not expect it.
        if (line.size() >= columns_)
            line.resize(columns_ - 1);
        std::fprintf(out_, "%s\n", Windows1252ToUtf8(line).c_str());
        ++drawn_;
    }
    std::fflush(out_);
}

void TSimulationView::Result(const TSimulation::TResult& result) {
    Erase();
    std::fprintf(out_, "  type %u, revision %d: %s after %.1f s\n", unsigned{result.Type},
                 static_cast<int>(result.Revision), result.Outcome.c_str(), result.Seconds);
    std::fflush(out_);
}
