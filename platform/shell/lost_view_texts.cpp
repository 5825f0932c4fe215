/*
 * Builds what a window shows once its web process has ended, in German or English: a full HTML
 * page for a session window and a one-line notice for the main window. Both pick a set of
 * sentences through texts_for, which follows lost_view_language, and both append the sentence that
 * reason_text picks for the loss.
 */
#include "platform/shell/lost_view_texts.hpp"

namespace velmora::platform::shell {

namespace {

// One language's sentences. Each view points at a string literal, so the views stay valid for the
// whole process and may be returned as they are.
struct Texts {
    std::string_view title;
    std::string_view heading;
    std::string_view crashed;
    std::string_view memory;
    std::string_view ended;
    std::string_view reopen;
    std::string_view main_reloaded;
};

constexpr Texts kGerman{
    "Ansicht verloren",
    "Die Ansicht dieser Sitzung ist verloren.",
    "Ihr Web-Prozess ist abgestürzt.",
    "Ihr Web-Prozess hat mehr Speicher gebraucht, als ihm zusteht.",
    "Ihr Web-Prozess wurde beendet.",
    "Um die Sitzung wieder zu sehen, schließen Sie dieses Fenster und verbinden Sie das Profil im "
    "Hauptfenster erneut.",
    "Die Seite des Hauptfensters wurde neu geladen, weil ihre Ansicht verloren ging. Nicht gespeicherte "
    "Änderungen sind verloren.",
};

constexpr Texts kEnglish{
    "View lost",
    "The view of this session was lost.",
    "Its web process crashed.",
    "Its web process needed more memory than it may use.",
    "Its web process was ended.",
    "To see the session again, close this window and connect to the profile again from the main window.",
    "The main window's page was loaded again because its view was lost. Changes that were not saved are "
    "lost.",
};

// Any tag that lost_view_language does not map to "de" gets English, so "fr" or an empty tag reads
// in English.
const Texts& texts_for(std::string_view language_tag) {
    return lost_view_language(language_tag) == "de" ? kGerman : kEnglish;
}

std::string_view reason_text(const Texts& texts, ViewLoss reason) {
    switch (reason) {
        case ViewLoss::Crashed:
            return texts.crashed;
        case ViewLoss::ExceededMemoryLimit:
            return texts.memory;
        case ViewLoss::EndedByApplication:
            return texts.ended;
    }
    // Reached only for a value outside the three named reasons, which then reads as a crash.
    return texts.crashed;
}

}  // namespace

// Only the first two characters count, in either case: "DE-ch" gives "de", while "d" is too short
// and gives "en".
std::string_view lost_view_language(std::string_view language_tag) {
    if (language_tag.size() >= 2 && (language_tag[0] == 'd' || language_tag[0] == 'D') &&
        (language_tag[1] == 'e' || language_tag[1] == 'E')) {
        return "de";
    }
    return "en";
}

std::string lost_session_view_page(std::string_view language_tag, ViewLoss reason) {
    const Texts& texts = texts_for(language_tag);
    std::string page;
    page += "<!doctype html>\n<html lang=\"";
    // The same rule as texts_for, so the lang attribute always matches the language of the
    // sentences.
    page += lost_view_language(language_tag);
    page += "\"><head><meta charset=\"UTF-8\"><title>";
    page += texts.title;
    page +=
        "</title><style>body{font:15px/1.5 system-ui,sans-serif;margin:0;display:grid;place-items:center;"
        "min-height:100vh;background:#1e1f22;color:#e8e8ea}main{max-width:34em;padding:2em}"
        "h1{font-size:1.25em;margin:0 0 .5em}p{margin:.5em 0}</style></head>\n<body><main role=\"alert\">"
        "<h1 id=\"lost-view\">";
    page += texts.heading;
    page += "</h1><p id=\"lost-view-reason\">";
    page += reason_text(texts, reason);
    page += "</p><p id=\"lost-view-reopen\">";
    page += texts.reopen;
    page += "</p></main></body></html>\n";
    return page;
}

std::string main_page_reloaded_notice(std::string_view language_tag, ViewLoss reason) {
    const Texts& texts = texts_for(language_tag);
    // The reason follows the fixed sentence after one space, e.g. English and Crashed end in
    // "Changes that were not saved are lost. Its web process crashed."
    std::string notice(texts.main_reloaded);
    notice += ' ';
    notice += reason_text(texts, reason);
    return notice;
}

}  // namespace velmora::platform::shell
