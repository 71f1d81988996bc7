#pragma once

// Which pages show one list of marks. A page's marks are the /Annots list its page object names, and a
// file may give one list object to several pages, or list one page object at several places in its page
// tree: a mark PDFium adds to or takes from such a page is then on or off every one of them, in the
// session and in every file written. Read once for all pages when a document's pages are measured, from
// the page objects PDFium reads and the object reader's reading of their dictionaries.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/document_records.hpp"
#include "session/pdf_objects.hpp"

namespace kivo::SharedMarks {

// An object's value (a stream's dictionary too), or nothing when it does not read.
using Objects = std::function<std::optional<PdfObjects::Value>(uint32_t number)>;

// For each page, by its page object's number in page order (0 when unknown), the object number of the
// list of marks its dictionary, read by `objects`, names by reference; 0 when it holds its list itself or
// has none. Nothing when a page object does not read as a dictionary, or names a key with an escape (#)
// the reader does not undo: `objects` then does not tell.
std::optional<std::vector<uint32_t>> listObjects(const Objects& objects, const std::vector<int>& pageObjects);

// For each page, the lowest index of the pages that show the same marks as it, its own index when it
// shares them with none: pages of one page object, and pages whose page objects name one list object
// (`lists`, as listObjects gives; empty when not known). Linear in the pages however many share.
std::vector<int> groups(const std::vector<int>& pageObjects, const std::vector<uint32_t>& lists);

// The pages found to show one list of marks, by page id, kept for as long as the session lives: the ids
// stay with their pages as they move, and an undo that brings a deleted page back finds it still joined to
// the pages it shares its marks with. A page an edit gave a list of its own stays joined, which refuses
// more than it must, never less.
class Joined {
public:
    void join(const std::string& page, const std::string& other);
    // The indices of the pages of `pages` that show the marks of the page `pageId`, but its own.
    std::vector<std::int64_t> others(std::string_view pageId, const std::vector<PageInfo>& pages) const;

private:
    const std::string& root(const std::string& page) const;
    // Each joined page's parent, a page that stands for it; a root stands for itself.
    std::unordered_map<std::string, std::string> parent_;
    // How many pages hang below each root.
    std::unordered_map<std::string, std::size_t> joined_;
};

}  // namespace kivo::SharedMarks
