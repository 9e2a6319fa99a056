#include "app/terminal_events.hpp"

#include <string>

#include "protocol/json_writer.hpp"

namespace vc {

void PageTerminalEmitter::emit(const TerminalOutputEvent& event) {
    if (!sink_) return;
    sink_(std::string(kTerminalOutputEvent), json::to_json(event));
}

}  // namespace vc
