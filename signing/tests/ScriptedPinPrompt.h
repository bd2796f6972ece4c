/*
 * Stands in for the user at a PIN prompt: a test queues answers up front, each request is recorded
 * and takes the oldest answer, and the test can read the requests back afterwards. One mutex
 * guards both lists, so requests may come from another thread than the test's.
 */
#pragma once
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "signing/Services/Interfaces/IPinPrompt.h"

namespace Velloran::Sign::Testing {

// Answers PIN requests from a script; an exhausted script cancels.
class ScriptedPinPrompt : public Services::Interfaces::IPinPrompt {
public:
    void Answer(std::optional<std::string> pin) {
        std::lock_guard lock(_mutex);
        _answers.push_back(std::move(pin));
    }
    std::optional<Security::SecretString> RequestPin(
        const Services::Interfaces::PinRequest& request) override {
        std::lock_guard lock(_mutex);
        _requests.push_back(request);
        if (_answers.empty()) {
            return std::nullopt;
        }
        auto answer = std::move(_answers.front());
        _answers.pop_front();
        // A queued nullopt is a scripted cancel; it uses up its turn, so the next request gets the
        // answer after it.
        if (!answer) {
            return std::nullopt;
        }
        return Security::SecretString(*answer);
    }
    std::vector<Services::Interfaces::PinRequest> Requests() {
        std::lock_guard lock(_mutex);
        return _requests;
    }

private:
    std::mutex _mutex;
    std::deque<std::optional<std::string>> _answers;
    std::vector<Services::Interfaces::PinRequest> _requests;
};

}  // namespace Velloran::Sign::Testing
