#pragma once
// On a terminal, while the dry run goes: one line per device running (its time and its latest
// status line), redrawn in place, and a line that stays for each device that has ended.

#include <cstdio>
#include <vector>

#include "Simulation.h"

class TSimulationView {
  public:
    explicit TSimulationView(FILE* out);
    ~TSimulationView() { Erase(); }

    void Progress(const std::vector<TSimulation::TProgress>& running);
    void Result(const TSimulation::TResult& result);

  private:
    void Erase();

    FILE* out_;
    size_t columns_ = 80;
    size_t drawn_ = 0;
};
