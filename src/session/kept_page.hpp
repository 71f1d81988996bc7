#pragma once

// The page a session keeps open for reading (a render, its tiles, its text) from one read of it to the
// next at the same revision: a page turn renders a page and then reads its text, and parsing its content
// is most of what loading a page costs. One page is kept in the whole process, with the images it
// decoded: a read through another keeper lets this one's go. The page is of the session's document and
// must close before it: the session declares its keeper after the document. Every call runs with
// PdfiumRuntime::lock() held, which also guards which keeper holds the page.

#include <cstdint>
#include <functional>

#include "session/open_page.hpp"

namespace kivo {

class KeptPage {
public:
    KeptPage() = default;
    KeptPage(const KeptPage&) = delete;
    KeptPage& operator=(const KeptPage&) = delete;
    ~KeptPage() { drop(); }

    // The page at `index` of `revision`: the one this keeper keeps when it is that page of that
    // revision, else the page `load` opens, kept in place of whatever page any keeper kept, which goes
    // first. Valid until the next read through any keeper or a drop. Fails as `load` does, and then no
    // page is kept.
    const OpenPage& read(std::int64_t index, std::int64_t revision, const std::function<OpenPage()>& load);
    // Lets the page this keeper keeps go, if it keeps one: before an edit of the document, or as the
    // document closes.
    void drop() noexcept;
    // Lets the kept page go, whichever keeper keeps it: a command that failed may have failed for memory.
    static void dropAny() noexcept;

private:
    std::int64_t index_ = -1;
    std::int64_t revision_ = -1;
    OpenPage page_;
    static KeptPage* keeper_;
};

}  // namespace kivo
