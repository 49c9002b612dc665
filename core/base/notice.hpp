// Notices for the user on standard error. The Python module points the sink
// at sys.stderr so callers see them where they expect; the default is fd 2.
#pragma once

#include <functional>
#include <string_view>

namespace zelk {

using NoticeSink = std::function<void(std::string_view line)>;

// Writes one line (a line feed is added).
void notice(std::string_view line);
// Replaces the sink; an empty function restores the default.
void set_notice_sink(NoticeSink sink);

}  // namespace zelk
