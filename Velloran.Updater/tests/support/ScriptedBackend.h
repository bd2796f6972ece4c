/*
 * Answers user interface requests in tests from a queue of steps filled at construction. One mutex
 * guards the queue, the recorded requests and the counters, so calls may come from several
 * threads.
 */
#pragma once
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "UI/IUIImpl.h"

namespace Velloran::Updater::Testing {

// A back-end that plays a script: each Show takes the next step, waits its delay and
// answers (or throws). Records every request and the start/clean-up calls.
class ScriptedBackend : public IUIImpl {
public:
    struct Step {
        std::string Answer;
        std::chrono::milliseconds Delay{0};
        // Takes effect after the delay and wins over Answer.
        bool Throw = false;
    };

    explicit ScriptedBackend(std::vector<Step> steps = {}, bool showsButtons = true)
        : _steps(steps.begin(), steps.end()), _showsButtons(showsButtons) {}

    bool ShowsButtons() const override { return _showsButtons; }

    void Initialize() override {
        std::lock_guard lock(_mutex);
        ++Initialized;
    }
    void Cleanup() override {
        std::lock_guard lock(_mutex);
        ++CleanedUp;
    }
    std::string Show(const UIOptions& options) override {
        Step step;
        {
            std::lock_guard lock(_mutex);
            // Recorded before the queue is checked, so a request that finds no step left still
            // appears in Requests.
            Requests.push_back(options);
            if (_steps.empty()) {
                throw std::logic_error("The script has no answer for \"" +
                                       options.DialogInstruction + "\"");
            }
            step = _steps.front();
            _steps.pop_front();
        }
        // The lock is already released here, so other threads can call Show or RequestsCopy during
        // the delay.
        std::this_thread::sleep_for(step.Delay);
        if (step.Throw) {
            throw std::runtime_error("scripted back-end failure");
        }
        return step.Answer;
    }

    // Copies under the lock; reading Requests directly is sound only while no other thread can be
    // in Show.
    std::vector<UIOptions> RequestsCopy() const {
        std::lock_guard lock(_mutex);
        return Requests;
    }

    int Initialized = 0;
    int CleanedUp = 0;
    std::vector<UIOptions> Requests;

private:
    mutable std::mutex _mutex;
    std::deque<Step> _steps;
    bool _showsButtons;
};

}  // namespace Velloran::Updater::Testing
