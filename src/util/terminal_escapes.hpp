#pragma once
// The one remover of terminal control sequences. The command wrapper forces colour on, so the
// remote tools colour what they print (systemctl, journalctl, error messages); whatever a
// command parses or hands back as text goes through here first.
#include <string>
#include <string_view>

namespace vc {

// `text` without terminal control sequences: CSI (colours, cursor moves), OSC and the other
// string sequences (hyperlinks, titles; ended by BEL, ESC backslash or the end of the line) and
// the short ESC forms (charset selection such as ESC "(B"). Only ASCII bytes are ever removed,
// and a sequence ends at the first byte that cannot belong to it, so valid UTF-8 stays valid
// UTF-8: "Caf" ESC "[1" followed by "é" keeps the whole "é".
std::string strip_terminal_escapes(std::string_view text);

}  // namespace vc
