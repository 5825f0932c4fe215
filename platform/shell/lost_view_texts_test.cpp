/*
 * Checks the language rule, and that the page and the notice carry the right sentences for each
 * language and reason.
 */
#include "platform/shell/lost_view_texts.hpp"

#include <gtest/gtest.h>

namespace velmora::platform::shell {
namespace {

TEST(LostViewTexts, LanguageFollowsThePagesRule) {
    // Each pair is a tag and the language it must map to; together they cover either case, region
    // suffixes, a language other than German, a one-letter tag and the empty tag.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"de", "de"},    {"de-AT", "de"}, {"DE-ch", "de"}, {"en", "en"},
        {"en-US", "en"}, {"fr", "en"},    {"d", "en"},     {"", "en"},
    };
    for (const auto& [tag, expected] : cases) {
        SCOPED_TRACE(std::string(tag));
        EXPECT_EQ(lost_view_language(tag), expected);
    }
}

// Each language says that the view was lost, why, and how to get the session back, in its own words.
TEST(LostViewTexts, SessionPageSaysWhatWasLostWhyAndHowToReopen) {
    struct Case {
        std::string_view tag;
        ViewLoss reason;
        std::string_view lang, heading, why, reopen;
    };
    // The reopen field holds only part of the reopen sentence, because its check is a plain
    // substring search.
    const Case cases[] = {
        {"en-GB", ViewLoss::Crashed, "en", "The view of this session was lost.", "Its web process crashed.",
         "close this window and connect to the profile again from the main window"},
        {"en", ViewLoss::ExceededMemoryLimit, "en", "The view of this session was lost.",
         "Its web process needed more memory than it may use.", "connect to the profile again"},
        {"de", ViewLoss::Crashed, "de", "Die Ansicht dieser Sitzung ist verloren.",
         "Ihr Web-Prozess ist abgestürzt.",
         "schließen Sie dieses Fenster und verbinden Sie das Profil im Hauptfenster erneut"},
        {"de-AT", ViewLoss::EndedByApplication, "de", "Die Ansicht dieser Sitzung ist verloren.",
         "Ihr Web-Prozess wurde beendet.", "im Hauptfenster erneut"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tag));
        const std::string page = lost_session_view_page(c.tag, c.reason);
        // rfind from position 0 can only match at the very start, so this asserts that the page
        // begins with the doctype.
        EXPECT_EQ(page.rfind("<!doctype html>", 0), 0u);
        // The page is streamed on failure so that the actual document shows in the test log.
        EXPECT_NE(page.find("<html lang=\"" + std::string(c.lang) + "\">"), std::string::npos) << page;
        EXPECT_NE(page.find("<h1 id=\"lost-view\">" + std::string(c.heading) + "</h1>"), std::string::npos);
        EXPECT_NE(page.find("<p id=\"lost-view-reason\">" + std::string(c.why) + "</p>"), std::string::npos);
        EXPECT_NE(page.find(c.reopen), std::string::npos);
    }
}

TEST(LostViewTexts, MainWindowNoticeSaysItWasLoadedAgainAndWhy) {
    // Exact comparisons, so any change of wording, spacing or order of the two sentences fails
    // here.
    EXPECT_EQ(
        main_page_reloaded_notice("en", ViewLoss::Crashed),
        "The main window's page was loaded again because its view was lost. Changes that were not saved "
        "are lost. Its web process crashed.");
    // "de-DE" checks that a regional German tag selects the German notice.
    EXPECT_EQ(main_page_reloaded_notice("de-DE", ViewLoss::ExceededMemoryLimit),
              "Die Seite des Hauptfensters wurde neu geladen, weil ihre Ansicht verloren ging. Nicht "
              "gespeicherte Änderungen sind verloren. Ihr Web-Prozess hat mehr Speicher gebraucht, als ihm "
              "zusteht.");
}

}  // namespace
}  // namespace velmora::platform::shell
