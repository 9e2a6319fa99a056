#include "app/terminal_events.hpp"

#include "protocol/json_writer.hpp"

namespace vc {

void PageTerminalEmitter::emit(const TerminalOutputEvent& event) {
    if (sink_) sink_(kTerminalOutputEvent, json::to_json(event));
}

}  // namespace vc
