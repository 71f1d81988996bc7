#pragma once

// The objects of the file as the person opened it, in whatever form it was written, for the few entries
// PDFium reads nothing of: the value after the last "N G obj" header of each number (a later revision's
// over an earlier one's), else the one a compressed object stream holds, as far as a bound on what all of
// them inflate to.

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "session/pdf_objects.hpp"

namespace kivo {

class AuthorsObjects {
public:
    // Reads `bytes`, which must outlive it.
    explicit AuthorsObjects(std::span<const uint8_t> bytes);

    std::optional<PdfObjects::Value> value(uint32_t number) const;
    // Whether the file names the empty name anywhere, its object streams' text included: a byte scan.
    bool namesTheEmptyName() const;
    // A stream's dictionary and data as written, its length taken from its /Length (written there or an
    // object of its own); nothing when the object is no stream or "endstream" does not follow the data.
    std::optional<std::pair<PdfObjects::Value, std::string_view>> stream(uint32_t object) const;

    // The number a value is, or nothing when it is none.
    static std::optional<double> number(const PdfObjects::Value& value);

private:
    void readCompressed();
    // The number of the header "N G obj" whose "obj" stands at `at`.
    std::optional<uint32_t> headerBefore(size_t at) const;
    size_t bodyEnd(size_t start) const;

    std::string_view text_;
    std::map<uint32_t, size_t> starts_;
    std::deque<std::string> inflated_;  // where `compressed_` points: a deque never moves what it holds
    std::map<uint32_t, std::string_view> compressed_;
};

}  // namespace kivo
