#include "session/kept_page.hpp"

#include <utility>

namespace kivo {

KeptPage* KeptPage::keeper_ = nullptr;

const OpenPage& KeptPage::read(std::int64_t index, std::int64_t revision,
                               const std::function<OpenPage()>& load) {
    if (keeper_ == this && page_ && index_ == index && revision_ == revision) return page_;
    // One parsed page at a time: the last one goes before the next is loaded.
    dropAny();
    OpenPage page = load();
    index_ = index;
    revision_ = revision;
    page_ = std::move(page);
    keeper_ = this;
    return page_;
}

void KeptPage::drop() noexcept {
    if (keeper_ == this) dropAny();
}

void KeptPage::dropAny() noexcept {
    if (keeper_ == nullptr) return;
    KeptPage& keeper = *std::exchange(keeper_, nullptr);
    keeper.page_.close();
    keeper.index_ = -1;
    keeper.revision_ = -1;
}

}  // namespace kivo
