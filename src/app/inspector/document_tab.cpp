/*
 * Shows the open document's facts and its MCP sharing controls in two cards stacked in one column,
 * with a stretch below them. Both cards are built once by buildFacts and buildSharing. After that,
 * refresh rewrites every chip, label and enabled state from the workspace and its sharing. It runs
 * on each listed workspace or sharing signal and once at construction. The sharing buttons and the
 * switch call McpSharing directly. The tab learns the outcome only through those change signals,
 * which lead back to refresh.
 */
#include "app/inspector/document_tab.hpp"

#include <algorithm>
#include <iterator>

#include <QMenu>
#include <QSignalBlocker>

#include "app/inspector/save_chip.hpp"
#include "core/document_warnings.hpp"
#include "design/card_row.hpp"
#include "design/chip.hpp"
#include "design/hero_button.hpp"
#include "design/hero_switch.hpp"
#include "design/inline_code_label.hpp"
#include "design/scaled_stack.hpp"
#include "design/section_card.hpp"
#include "design/status_message.hpp"
#include "design/themed_label.hpp"
#include "workspace/mcp_sharing.hpp"
#include "design/wrapping_row.hpp"
#include "workspace/workspace.hpp"

namespace kivo {
namespace {

// Shown as a muted caption under the switch and wrapped to the card's width, so its length does
// not widen the panel.
const QString sharingNote = QStringLiteral(
    "A connected MCP client can send tool results to its own model provider. Only granted documents and "
    "approved "
    "paths are visible. Remote MCP is off.");

// Used for the Pages and Form values. Both start empty and get their text only in refresh.
ThemedLabel* factText(QWidget* parent) {
    return new ThemedLabel(QString(), ScaledTextStyle::callout, QFont::Normal, Theme::Token::foreground,
                           parent);
}

}  // namespace

// refresh shows this text while sharing reports MCP enabled, and workerStoppedText otherwise.
const QString DocumentTab::workerRunningText = QStringLiteral(
    "Worker is running. Paste the config into Claude Desktop or Cursor, or use `claude mcp add` for Claude "
    "Code. "
    "Client edits appear here.");
const QString DocumentTab::workerStoppedText = QStringLiteral("Worker is not connected.");

DocumentTab::DocumentTab(Workspace& workspace, QWidget* parent) : QWidget(parent), workspace_(workspace) {
    setObjectName(QStringLiteral("documentTab"));
    auto* column = ScaledStack::filling(this, Qt::Vertical, 12, QMarginsF(10, 10, 10, 10));
    column->add(buildFacts(column));
    column->add(buildSharing(column));
    column->addStretch();

    // Any one of these changes re-runs the whole refresh, which rereads every fact and rebuilds
    // the warnings. No signal updates only its own row.
    for (const auto changed : {&WorkspaceState::inspectChanged, &WorkspaceState::savePhaseChanged,
                               &WorkspaceState::sessionIdChanged})
        connect(&workspace_, changed, this, &DocumentTab::refresh);
    for (const auto changed : {&McpSharing::mcpAccessGrantedChanged, &McpSharing::mcpEnabledChanged})
        connect(&workspace_.sharing(), changed, this, &DocumentTab::refresh);
    // Fills the cards before any signal arrives. Without it they would show blank text until the
    // first change.
    refresh();
}

QWidget* DocumentTab::buildFacts(QWidget* parent) {
    auto* card = new SectionCard(QStringLiteral("Document"), std::nullopt, parent);
    card->setObjectName(QStringLiteral("documentCard"));
    auto* rows = new ScaledStack(Qt::Vertical, 8, {}, card);
    card->contentLayout()->addWidget(rows);
    revision_ = new Chip(QString(), ChipTone::neutral, QString(), rows);
    revision_->setObjectName(QStringLiteral("documentRevision"));
    pages_ = factText(rows);
    pages_->setObjectName(QStringLiteral("documentPages"));
    form_ = factText(rows);
    form_->setObjectName(QStringLiteral("documentForm"));
    readOnly_ = new Chip(QString(), ChipTone::neutral, QString(), rows);
    readOnly_->setObjectName(QStringLiteral("documentReadOnly"));
    save_ = new SaveChip(rows);
    save_->setObjectName(QStringLiteral("documentSave"));
    mcp_ = new Chip(QString(), ChipTone::neutral, QString(), rows);
    mcp_->setObjectName(QStringLiteral("documentMcp"));
    // Rows are added in this order, so the order here is the order on screen. The warnings stack
    // always comes after the last row.
    const std::pair<const char*, QWidget*> facts[] = {
        {"Revision", revision_},  {"Pages", pages_}, {"Form", form_},
        {"Read-only", readOnly_}, {"Save", save_},   {"MCP", mcp_},
    };
    for (const auto& [label, value] : facts) rows->add(new CardRow(QString::fromLatin1(label), value, rows));
    // Stays in the card all the time; refreshWarnings only swaps its contents and hides it when
    // there is nothing to show.
    warnings_ = new ScaledStack(Qt::Vertical, 8, {}, rows);
    rows->add(warnings_);
    return card;
}

QWidget* DocumentTab::buildSharing(QWidget* parent) {
    auto* card = new SectionCard(QStringLiteral("MCP"), std::nullopt, parent);
    card->setObjectName(QStringLiteral("mcpCard"));
    auto* column = new ScaledStack(Qt::Vertical, 10, {}, card);
    card->contentLayout()->addWidget(column);

    switch_ = new HeroSwitch(QStringLiteral("Allow MCP on this document"), column);
    switch_->setObjectName(QStringLiteral("allowMcp"));
    column->add(switch_, 0, Qt::AlignLeft | Qt::AlignTop);
    auto* note =
        new ThemedLabel(sharingNote, ScaledTextStyle::caption, QFont::Normal, Theme::Token::muted, column);
    wrapInWidth(note);
    column->add(note);

    auto* buttons = new WrappingRow(8, column);
    approve_ = new HeroButton(QStringLiteral("Approve path…"), HeroButtonVariant::secondary,
                              HeroButtonSize::sm, buttons);
    approve_->setObjectName(QStringLiteral("approvePath"));
    copy_ = new HeroButton(QStringLiteral("Copy MCP config"), HeroButtonVariant::tertiary, HeroButtonSize::sm,
                           buttons);
    copy_->setObjectName(QStringLiteral("copyMcpConfig"));
    buttons->add(approve_);
    buttons->add(copy_);
    column->add(buttons);

    // The desktop's panels choose files or folders, never both at once: the button asks which first.
    approveMenu_ = new QMenu(approve_);
    // Parented to the button, so the menu goes away with the button. It opens only through the
    // click handler below.
    approveMenu_->setObjectName(QStringLiteral("approveMenu"));
    QAction* files = approveMenu_->addAction(QStringLiteral("Files…"));
    QAction* folders = approveMenu_->addAction(QStringLiteral("Folders…"));
    connect(files, &QAction::triggered, &workspace_,
            [this] { workspace_.sharing().approveMcpPath(FileDialogs::PathKind::files); });
    connect(folders, &QAction::triggered, &workspace_,
            [this] { workspace_.sharing().approveMcpPath(FileDialogs::PathKind::folders); });
    connect(approve_, &HeroButton::clicked, this,
            [this] { approveMenu_->popup(approve_->mapToGlobal(QPoint(0, approve_->height()))); });
    connect(copy_, &HeroButton::clicked, &workspace_.sharing(), &McpSharing::copyMcpSetup);
    // The switch forwards the user's choice as a request. The tab only shows the new state once
    // mcpAccessGrantedChanged triggers refresh.
    connect(switch_, &HeroSwitch::clicked, &workspace_.sharing(), &McpSharing::setMcpAccess);

    workerState_ = new InlineCodeLabel(column);
    workerState_->setObjectName(QStringLiteral("workerState"));
    column->add(workerState_);
    return card;
}

void DocumentTab::refresh() {
    const OpenDocument document = workspace_.document();
    const std::optional<std::string> formType = document.formType();
    // A document with no revision shows 0, and one with no form type shows a dash, so every row
    // always has a value.
    revision_->setText(QString::number(document.revision().value_or(0)));
    pages_->setText(QString::number(document.pageCount()));
    form_->setText(formType ? QString::fromStdString(*formType) : QStringLiteral("—"));
    const bool readOnly = document.readOnly();
    readOnly_->setText(readOnly ? QStringLiteral("Yes") : QStringLiteral("No"));
    readOnly_->setTone(readOnly ? ChipTone::warning : ChipTone::neutral);
    save_->setState(workspace_.savePhase(), workspace_.saveLabel());
    const bool granted = workspace_.sharing().mcpAccessGranted();
    mcp_->setText(granted ? QStringLiteral("Document granted") : QStringLiteral("Off"));
    mcp_->setTone(granted ? ChipTone::accent : ChipTone::neutral);
    refreshWarnings();

    {
        // Blocks the switch's signals while it mirrors the granted state. This keeps a
        // programmatic update from being sent back to setMcpAccess as if the user had clicked.
        const QSignalBlocker quiet(switch_);
        switch_->setChecked(granted);
    }
    // Granting needs an open session, and approving paths needs MCP enabled. Copying the config
    // stays available in every state.
    switch_->setEnabled(workspace_.sessionId().has_value());
    approve_->setEnabled(workspace_.sharing().mcpEnabled());
    workerState_->setText(workspace_.sharing().mcpEnabled() ? workerRunningText : workerStoppedText);
}

void DocumentTab::refreshWarnings() {
    QLayoutItem* item;
    // Every refresh discards all earlier warning messages and builds the list anew from the
    // document. No warning is kept or compared between refreshes.
    while ((item = warnings_->box()->takeAt(0)) != nullptr) {
        delete item->widget();
        delete item;
    }
    const OpenDocument document = workspace_.document();
    std::vector<std::string> shown;
    if (document.sourceChanged())
        shown.emplace_back("The file on disk has changed. Save As, or save with overwrite.");
    // The worker's own sentence for the change says the same without what to do about it.
    std::ranges::copy_if(document.warnings(), std::back_inserter(shown), [&](const std::string& warning) {
        // A worker warning is dropped only when it equals DocumentWarnings::sourceChanged and the
        // source really changed. For example, with sourceChanged true and warnings [sourceChanged,
        // "X"], the list becomes [the Save As sentence, "X"]. With sourceChanged false, every
        // warning passes through unchanged.
        return !document.sourceChanged() || warning != DocumentWarnings::sourceChanged;
    });
    for (const std::string& warning : shown) {
        auto* message = new StatusMessage(StatusMessage::Kind::warning, QString::fromStdString(warning),
                                          ScaledTextStyle::caption, warnings_);
        message->setObjectName(QStringLiteral("documentWarning"));
        warnings_->add(message);
    }
    // Hiding the empty stack keeps the rows column from laying out an empty item with spacing
    // above it.
    warnings_->setVisible(!shown.empty());
}

}  // namespace kivo
