#pragma once
// Terminal output on its way to the page: each event becomes "terminal-output" with the
// event's JSON form as payload, sent through the app's event sink (any thread) in the lane of
// its tab; the sink's room for that lane tells the tab's readers when to wait.
#include "app/app_state.hpp"
#include "ssh/pty.hpp"

namespace vc {

class PageTerminalEmitter final : public TerminalOutputEmitter {
public:
    // A sink that knows no lanes: every tab's events go the same way.
    explicit PageTerminalEmitter(EventSink sink, EventRoom room = {})
        : sink_(std::move(sink)), room_(std::move(room)) {}
    explicit PageTerminalEmitter(LaneEventSink sink, EventRoom room = {})
        : lane_sink_(std::move(sink)), room_(std::move(room)) {}
    void emit(const TerminalOutputEvent& event) override;
    bool ready(std::string_view tab_id) const override { return !room_ || room_(tab_id); }

private:
    EventSink sink_;
    LaneEventSink lane_sink_;
    EventRoom room_;
};

inline constexpr const char* kTerminalOutputEvent = "terminal-output";

}  // namespace vc
