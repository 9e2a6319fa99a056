#pragma once
// Terminal output on its way to the page: each event becomes "terminal-output" with the
// event's JSON form as payload, sent through the app's event sink (any thread).
#include "app/app_state.hpp"
#include "ssh/pty.hpp"

namespace vc {

class PageTerminalEmitter final : public TerminalOutputEmitter {
public:
    explicit PageTerminalEmitter(EventSink sink) : sink_(std::move(sink)) {}
    void emit(const TerminalOutputEvent& event) override;

private:
    EventSink sink_;
};

inline constexpr const char* kTerminalOutputEvent = "terminal-output";

}  // namespace vc
