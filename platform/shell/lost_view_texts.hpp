// What a window says when the web process that showed its page has ended: a session window shows a page of
// its own in place of the lost view, the main window, which loads its page again, a short notice.
#pragma once

#include <string>
#include <string_view>

namespace velmora::platform::shell {

// Why the web engine ended a window's web process, as far as it tells.
enum class ViewLoss { Crashed, ExceededMemoryLimit, EndedByApplication };

// "de" for a German language tag ("de", "de-AT", "DE"), else "en": the page's own rule for its language.
std::string_view lost_view_language(std::string_view language_tag);

// A complete HTML document in the language of `language_tag`: the session's view was lost, why, and how to
// open the session again.
std::string lost_session_view_page(std::string_view language_tag, ViewLoss reason);

// The main window's notice: its page ended, why, and that it was loaded again.
std::string main_page_reloaded_notice(std::string_view language_tag, ViewLoss reason);

}  // namespace velmora::platform::shell
