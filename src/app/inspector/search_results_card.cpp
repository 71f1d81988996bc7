/*
 * Builds the Page tab's list of search hits and keeps it in step with the workspace. rebuild makes
 * a fresh row for every hit each time the hits change. refreshPlaces rewrites each row's page
 * chip, enabled state and spoken name without making rows; it runs after each rebuild and whenever
 * the inspected document or the hit previews change. rows_ and places_ hold each row and its page
 * chip at the same index as the hit it shows, so the two lists are cleared and filled together.
 */
#include "app/inspector/search_results_card.hpp"

#include "design/chip.hpp"
#include "design/clamped_label.hpp"
#include "design/row_button.hpp"
#include "design/scaled_stack.hpp"
#include "design/section_card.hpp"
#include "design/themed_label.hpp"
#include "workspace/hit_previews.hpp"
#include "workspace/paged_search.hpp"
#include "workspace/workspace.hpp"

namespace kivo {
namespace {

constexpr int previewLines = 2;

}  // namespace

SearchResultsCard::SearchResultsCard(Workspace& workspace, QWidget* parent)
    : QWidget(parent), workspace_(workspace) {
    setObjectName(QStringLiteral("searchResults"));
    card_ = new SectionCard(QStringLiteral("Search results"), std::nullopt, this);
    fill(this, card_);
    empty_ = new ThemedLabel(QStringLiteral("Find text in the toolbar, then jump from the match list."),
                             ScaledTextStyle::callout, QFont::Normal, Theme::Token::muted, card_);
    wrapInWidth(empty_);
    card_->contentLayout()->addWidget(empty_);
    list_ = new ScaledStack(Qt::Vertical, 6, {}, card_);
    card_->contentLayout()->addWidget(list_);
    connect(&workspace_, &WorkspaceState::searchHitsChanged, this, &SearchResultsCard::rebuild);
    connect(&workspace_, &WorkspaceState::inspectChanged, this, &SearchResultsCard::refreshPlaces);
    connect(&workspace_.hitPreviews(), &HitPreviews::previewsChanged, this,
            &SearchResultsCard::refreshPlaces);
    rebuild();
}

std::optional<QString> SearchResultsCard::matchPlace(const SearchHit& hit, const OpenDocument& document) {
    const std::optional<std::size_t> position = document.position(hit.pageId);
    if (!position) return std::nullopt;
    // Positions are 0-based, so the page at position 2 reads "Page 3".
    return QStringLiteral("Page ") + QString::number(*position + 1);
}

void SearchResultsCard::rebuild() {
    // Old rows are hidden now so they leave the list at once, and deleted through the event loop
    // rather than inside this call.
    for (RowButton* row : rows_) {
        row->hide();
        row->deleteLater();
    }
    rows_.clear();
    places_.clear();
    const auto& hits = workspace_.searchHits();
    empty_->setVisible(hits.empty());
    list_->setVisible(!hits.empty());
    // With no hits the title line carries no count chip; otherwise a new chip with the count
    // replaces the old accessory and is read aloud through matchesFound.
    if (hits.empty()) {
        card_->setAccessory(nullptr);
    } else {
        const QString count = QString::number(hits.size());
        auto* chip = new Chip(count, ChipTone::accent, QString(), card_);
        chip->setObjectName(QStringLiteral("matchCount"));
        chip->setAccessibleName(QString::fromStdString(matchesFound(hits.size())));
        card_->setAccessory(chip);
    }
    for (std::size_t i = 0; i < hits.size(); ++i) {
        auto* row = new RowButton(false, QMarginsF(0, 3, 0, 3), 8, Qt::AlignTop, list_);
        row->setObjectName(QStringLiteral("match"));
        auto* place = new Chip(QString(), ChipTone::neutral, QString(), row);
        row->add(place);
        auto* preview =
            new ClampedLabel(previewLines, ScaledTextStyle::callout, Theme::Token::foreground, row);
        preview->setFullText(QString::fromStdString(hits[i].preview));
        row->add(preview, 1);
        // A word of the preview broken in two would read as two; the preview goes under the page instead.
        row->putUnderWhenNarrow(place, preview);
        list_->add(row);
        rows_.append(row);
        places_.append(place);
        // Rows stand for positions: a new search replaces them all.
        connect(row, &RowButton::clicked, this, [this, i] {
            if (i >= workspace_.searchHits().size()) return;
            const SearchHit hit = workspace_.searchHits()[i];
            workspace_.select(hit.pageId);
            workspace_.selectArea(hit.rects.empty() ? std::nullopt : std::optional(hit.rects.front()));
        });
    }
    refreshPlaces();
}

void SearchResultsCard::putRowsAfter(QWidget* previous) const {
    for (RowButton* row : rows_) {
        QWidget::setTabOrder(previous, row);
        previous = row;
    }
}

void SearchResultsCard::refreshPlaces() {
    const auto& hits = workspace_.searchHits();
    // Stops at the shorter of rows and hits, so a call made while the two lists differ in length
    // touches only the indices both have.
    for (int i = 0; i < rows_.size() && i < static_cast<int>(hits.size()); ++i) {
        const SearchHit& hit = hits[static_cast<std::size_t>(i)];
        const std::optional<QString> place = matchPlace(hit, workspace_.document());
        places_[i]->setText(place.value_or(QStringLiteral("Gone")));
        places_[i]->setTone(place ? ChipTone::neutral : ChipTone::warning);
        rows_[i]->setEnabled(place.has_value());
        // Two hits on one page differ in the words around them, which is what a listener needs; on a
        // page shorter than those words they are the same, and the hit's place in the list tells them apart.
        const std::string words =
            workspace_.hitPreviews().around(hit.pageId, hit.index, hit.count).value_or(hit.preview);
        rows_[i]->setAccessibleName(QString::fromStdString(words) +
                                    QStringLiteral(", match %1 of %2, ").arg(i + 1).arg(hits.size()) +
                                    place.value_or(QStringLiteral("page no longer in the document")));
    }
}

}  // namespace kivo
