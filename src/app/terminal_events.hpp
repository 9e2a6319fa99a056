#pragma once
// Terminal output on its way to the page: each chunk of a tab's output leaves through the app's
// event sink as the event "terminal-output" with the JSON form of TerminalOutputEvent.
#include <string_view>

#include "app/app_state.hpp"
#include "ssh/pty.hpp"

namespace vc {

inline constexpr std::string_view kTerminalOutputEvent = "terminal-output";

class PageTerminalEmitter final : public TerminalOutputEmitter {
public:
    // Keeps its own copy of the sink, so sessions outlive nothing they depend on.
    explicit PageTerminalEmitter(EventSink sink) : sink_(std::move(sink)) {}
    void emit(const TerminalOutputEvent& event) override;

private:
    EventSink sink_;
};

}  // namespace vc
