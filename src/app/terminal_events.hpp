#pragma once
// Terminal output on its way to the page: each event becomes "terminal-output" with the
// event's JSON form as payload, sent through the app's event sink (any thread); the sink's room
// tells the terminal readers when to wait.
#include "app/app_state.hpp"
#include "ssh/pty.hpp"

namespace vc {

class PageTerminalEmitter final : public TerminalOutputEmitter {
public:
    explicit PageTerminalEmitter(EventSink sink, EventRoom room = {})
        : sink_(std::move(sink)), room_(std::move(room)) {}
    void emit(const TerminalOutputEvent& event) override;
    bool ready() const override { return !room_ || room_(); }

private:
    EventSink sink_;
    EventRoom room_;
};

inline constexpr const char* kTerminalOutputEvent = "terminal-output";

}  // namespace vc
