/*
 * Sends each event as JSON to the lane sink under its tab id, else to the plain sink; with neither
 * it is dropped.
 */
#include "app/terminal_events.hpp"

#include "protocol/json_writer.hpp"

namespace vc {

void PageTerminalEmitter::emit(const TerminalOutputEvent& event) {
    if (lane_sink_) {
        lane_sink_(event.tab_id, kTerminalOutputEvent, json::to_json(event));
    } else if (sink_) {
        sink_(kTerminalOutputEvent, json::to_json(event));
    }
}

}  // namespace vc
