#pragma once
// Records terminal events as they arrive from any thread, and lets a test wait for a tab's
// output to contain something (with a generous limit that only guards against a hang).
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "ssh/pty.hpp"

namespace vc::test {

class RecordingEmitter : public TerminalOutputEmitter {
public:
    void emit(const TerminalOutputEvent& event) override;

    std::vector<TerminalOutputEvent> events() const;
    std::vector<TerminalOutputEvent> events_for(std::string_view tab_id) const;
    // Everything the tab received, concatenated.
    std::string text(std::string_view tab_id) const;

    // True once the tab's text contains `needle` at least `count` times; false after `limit`.
    bool wait_for(std::string_view tab_id, std::string_view needle, int count = 1,
                  std::chrono::milliseconds limit = std::chrono::seconds(60)) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<TerminalOutputEvent> events_;
};

// Occurrences of `needle` in `haystack`.
int count_of(std::string_view haystack, std::string_view needle);

}  // namespace vc::test
