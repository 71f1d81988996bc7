/*
 * Builds the Page tab as one column: a "Page" card of action buttons, then the search results and
 * the annotations of the page. A stretch follows the cards to keep them at the top. Each button
 * only forwards to a Workspace call. The buttons' block is enabled only while the workspace has a
 * session id, and it is checked again on each change of that id. putMatchesAfter passes focus
 * ordering on to the search card.
 */
#include "app/inspector/page_tab.hpp"

#include "app/inspector/annotations_card.hpp"
#include "app/inspector/search_results_card.hpp"
#include "design/hero_button.hpp"
#include "design/scaled_stack.hpp"
#include "design/section_card.hpp"
#include "design/wrapping_row.hpp"
#include "workspace/workspace.hpp"

namespace kivo {

PageTab::PageTab(Workspace& workspace, EditorDrafts& drafts, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("pageTab"));
    // Cards are 12 apart inside a 10 margin, all scaled by the text scale.
    auto* column = ScaledStack::filling(this, Qt::Vertical, 12, QMarginsF(10, 10, 10, 10));
    column->add(buildPageCard(workspace));
    search_ = new SearchResultsCard(workspace, column);
    column->add(search_);
    annotations_ = new AnnotationsCard(workspace, drafts, column);
    column->add(annotations_);
    // Spare height goes below the last card rather than between cards.
    column->addStretch();
}

void PageTab::putMatchesAfter(QWidget* previous) const { search_->putRowsAfter(previous); }

QWidget* PageTab::buildPageCard(Workspace& workspace) {
    auto* card = new SectionCard(QStringLiteral("Page"), std::nullopt, this);
    card->setObjectName(QStringLiteral("pageCard"));
    auto* rows = new ScaledStack(Qt::Vertical, 8, {}, card);
    card->contentLayout()->addWidget(rows);

    // A plain function pointer is enough because each action is a lambda with no captures; the
    // workspace is passed in at the call.
    struct Button {
        const char* title;
        const char* name;
        HeroButtonVariant variant;
        void (*act)(Workspace&);
    };
    // Each acts on the page shown, or on the whole document, and reports in the status line.
    const Button buttons[] = {
        {"Rotate left", "rotateLeft", HeroButtonVariant::tertiary,
         [](Workspace& w) { w.rotateSelected(-90); }},
        {"Rotate right", "rotateRight", HeroButtonVariant::tertiary,
         [](Workspace& w) { w.rotateSelected(90); }},
        {"Extract…", "extractPage", HeroButtonVariant::tertiary, [](Workspace& w) { w.extractPanel(); }},
        {"Merge PDF…", "mergePdf", HeroButtonVariant::tertiary, [](Workspace& w) { w.mergePanel(); }},
        {"Print…", "printDocument", HeroButtonVariant::tertiary, [](Workspace& w) { w.printDocument(); }},
        {"Delete page", "deletePage", HeroButtonVariant::dangerSoft,
         [](Workspace& w) { w.deleteSelectedPage(); }},
    };
    // Rows of two; a pair that does not fit side by side stands one above the other.
    WrappingRow* line = nullptr;
    // A new row starts at each even index, so the six buttons fall into three pairs: the two
    // rotations, extract with merge, and print with delete.
    for (std::size_t i = 0; i < std::size(buttons); ++i) {
        if (i % 2 == 0) {
            line = new WrappingRow(8, rows);
            rows->add(line);
        }
        const Button& entry = buttons[i];
        auto* button =
            new HeroButton(QString::fromUtf8(entry.title), entry.variant, HeroButtonSize::md, line);
        button->setObjectName(QString::fromLatin1(entry.name));
        line->add(button);
        // act is copied into the lambda because the table is local to this function; the workspace
        // as context ends the connection if it goes first.
        connect(button, &HeroButton::clicked, &workspace, [&workspace, act = entry.act] { act(workspace); });
    }
    // Only the buttons' block is disabled, leaving the card's title as it is; calling it once here
    // sets the state for a session already open.
    const auto follow = [rows, &workspace] { rows->setEnabled(workspace.sessionId().has_value()); };
    connect(&workspace, &WorkspaceState::sessionIdChanged, rows, follow);
    follow();
    return card;
}

}  // namespace kivo
