/*
 * Maps the workspace enums to their raw names through fixed tables indexed by each enumerator's
 * position, and reads a save phase back from its name by scanning that same table, so each table
 * must list names in its enum's declaration order. CommandActivity::detail builds the progress
 * indicator's line from a per-phase text table, adding counts in the user's locale only for phases
 * that carry them once a total is known.
 */
#include "workspace/workspace_types.hpp"

#include <QLocale>

namespace kivo {
namespace {

// One row of the progress texts: the sentence for a phase and whether counts may follow it.
struct PhaseText {
    const char* text;
    bool counts;  // the counts follow the text once the worker knows a total
};

// Indexed by CommandPhase, in its listing order.
constexpr std::array<PhaseText, 11> phaseTexts = {{
    {"Waiting for another command to finish", false},
    {"Working…", false},
    {"Loading pages", true},
    {"Checking for scripts", true},
    {"Reading annotations", true},
    {"Reading form fields", true},
    {"Searching pages", true},
    {"Checking form fields", true},
    {"Measuring pages", true},
    {"Finding the field", true},
    {"Reading page text", true},
}};

}  // namespace

std::string_view rawValue(EditorTool tool) noexcept {
    constexpr std::array<std::string_view, 7> names = {"select", "highlight", "note",     "text",
                                                       "ink",    "image",     "signature"};
    // The enumerator's position indexes the table, so the names follow the enum's declaration
    // order.
    return names[static_cast<std::size_t>(tool)];
}

std::string_view rawValue(FitMode mode) noexcept {
    constexpr std::array<std::string_view, 3> names = {"manual", "page", "width"};
    return names[static_cast<std::size_t>(mode)];
}

namespace {

// Shared by rawValue and fromRawValue, so both directions read one list.
constexpr std::array<std::string_view, 5> savePhaseNames = {"saved", "unsaved", "saving", "failed",
                                                            "inRecovery"};

}  // namespace

std::string_view rawValue(SavePhase phase) noexcept {
    return savePhaseNames[static_cast<std::size_t>(phase)];
}

template <>
std::optional<SavePhase> fromRawValue<SavePhase>(std::string_view rawName) noexcept {
    for (std::size_t i = 0; i < savePhaseNames.size(); ++i) {
        // The index of the matching name is the enumerator, e.g. "saving" at index 2 gives
        // SavePhase::saving.
        if (savePhaseNames[i] == rawName) return static_cast<SavePhase>(i);
    }
    return std::nullopt;
}

std::string_view rawValue(OverlayKind kind) noexcept {
    constexpr std::array<std::string_view, 3> names = {"text", "image", "signature"};
    return names[static_cast<std::size_t>(kind)];
}

std::string CommandActivity::detail() const {
    const PhaseText& entry = phaseTexts[static_cast<std::size_t>(phase)];
    std::string text = entry.text;
    // Phases without counts, and any phase whose total is still 0, show the bare text.
    if (!entry.counts || total < 1) return text;
    // A default QLocale follows the application's default locale, so under en_US completed 1234
    // and total 5000 give "Searching pages: 1,234 of 5,000".
    const QLocale locale;
    text += ": " + locale.toString(static_cast<qlonglong>(completed)).toStdString() + " of " +
            locale.toString(static_cast<qlonglong>(total)).toStdString();
    return text;
}

}  // namespace kivo
