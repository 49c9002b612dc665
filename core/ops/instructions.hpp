// The documents that tell agent tools to work through this system: the
// sections kept in CLAUDE.md and AGENTS.md (each placed inside the managed
// block of hooks), and the complete workflow document for any other agent,
// written to `.zelk/AGENT_INSTRUCTIONS.md` to be pasted into its prompt.
#pragma once

#include <string_view>

namespace zelk::instructions {

extern const std::string_view kClaudeSection;    // for CLAUDE.md
extern const std::string_view kCodexSection;     // for AGENTS.md; its heading is never a legacy one
extern const std::string_view kGenericDocument;  // written unchanged, no markers

}  // namespace zelk::instructions
