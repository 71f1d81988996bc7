#pragma once

// The objects of a file as the person opened it, in whatever form it was written, for the few entries
// PDFium reads nothing of (appearance states of an empty name) and the few numbers it reads otherwise
// (whole numbers past 32 bits): the value after the last "N G obj" header of each number (a later
// revision's over an earlier one's), else the one a compressed object stream holds, as far as a bound on
// what all of them inflate to; and the trailer the file's last cross-reference section gives. Made once
// for the bytes a session opened, and kept with them (see document_file.hpp): the object streams are
// inflated at the first question that needs them, and kept.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "session/pdf_objects.hpp"

namespace kivo {

class OpenedFile {
public:
    // The bytes stay the caller's, and must outlive the reader.
    explicit OpenedFile(std::span<const uint8_t> bytes);

    // The value of the object `number`; nothing when the file holds none that reads.
    std::optional<PdfObjects::Value> value(uint32_t number) const;
    // A stream's dictionary and data as written, its length taken from its /Length (written there or an
    // object of its own); nothing when the object is no stream or "endstream" does not follow the data.
    std::optional<std::pair<PdfObjects::Value, std::string_view>> stream(uint32_t number) const;
    // The trailer as the last cross-reference section gives it: after "trailer", or the dictionary of
    // the cross-reference stream "startxref" names; nothing when neither reads.
    std::optional<PdfObjects::Value> trailer() const;
    // Whether the text of some object, written out or kept compressed, is one `holds` answers true for.
    bool anyObject(const std::function<bool(std::string_view)>& holds) const;
    // Whether the file names the empty name anywhere, its object streams' text included: a byte scan.
    bool namesTheEmptyName() const;

private:
    void readCompressed() const;
    // The number of the header "N G obj" whose "obj" stands at `at`.
    std::optional<uint32_t> headerBefore(size_t at) const;
    size_t bodyEnd(size_t start) const;
    std::string_view body(size_t start) const { return text_.substr(start, bodyEnd(start) - start); }

    std::string_view text_;
    std::map<uint32_t, size_t> starts_;  // where each number's last value starts, past its "obj"
    mutable bool compressedRead_ = false;
    mutable std::deque<std::string> inflated_;  // where `compressed_` points: a deque never moves it
    mutable std::map<uint32_t, std::string_view> compressed_;
};

}  // namespace kivo
