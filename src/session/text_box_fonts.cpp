#include "session/text_box_fonts.hpp"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string_view>

#include "core/engine_failure.hpp"
#include "session/document_file.hpp"
#include "session/embedded_font.hpp"
#include "session/pdf_objects.hpp"
#include "session/standard_security.hpp"

namespace kivo::TextBoxFonts {

using PdfObjects::File;
using PdfObjects::Value;

namespace {

// An edit draws one box or two; more than this many waiting means drawings whose edits never wrote.
constexpr size_t mostDrawn = 16;
// Past any appearance the drawing writes for a text of TextBoxLayout::longestText units.
constexpr size_t largestDrawing = 16 << 20;

// The appearance streams of the text boxes `value` holds, directly or in its arrays and dictionaries
// (a page's list of annotations written inside the page), each marked true; with `widgets`, those of
// form fields too, marked false.
void collectAppearances(const File& file, const Value& value, bool widgets, std::map<uint32_t, bool>& into) {
    if (value.isDictionary()) {
        const Value* subtype = value.find("Subtype");
        const bool textBox = subtype != nullptr && subtype->isName("FreeText");
        if (textBox || (widgets && subtype != nullptr && subtype->isName("Widget"))) {
            const std::optional<Value> appearances = file.resolvedDictionary(value.find("AP"));
            const Value* normal = appearances ? appearances->find("N") : nullptr;
            if (normal != nullptr && normal->kind == Value::Kind::reference)
                into.emplace(normal->number, textBox);
            return;
        }
        for (const auto& [key, entry] : value.entries) collectAppearances(file, entry, widgets, into);
    }
    for (const Value& item : value.items) collectAppearances(file, item, widgets, into);
}

Value helvetica() {
    Value font = Value::dictionary();
    font.set("Type", Value::name("Font"));
    font.set("Subtype", Value::name("Type1"));
    font.set("BaseFont", Value::name("Helvetica"));
    font.set("Encoding", Value::name("WinAnsiEncoding"));
    return font;
}

}  // namespace

uint16_t Codes::code(const TextBoxFaces::Face* face, hb_codepoint_t glyph, const std::u16string& text) {
    const auto key = std::make_tuple(face, glyph, text);
    if (const auto given = given_.find(key); given != given_.end()) return given->second;
    auto faceCodes =
        std::find_if(faces_.begin(), faces_.end(), [&](const FaceCodes& c) { return c.face == face; });
    if (faceCodes == faces_.end()) faceCodes = faces_.insert(faces_.end(), FaceCodes{face, {}});
    std::vector<std::pair<hb_codepoint_t, std::u16string>>& glyphs = faceCodes->glyphs;
    // Two bytes hold every code; past that a glyph takes the code it has for other characters, or none.
    if (glyphs.size() >= 0xFFFF) {
        const auto same = given_.lower_bound(std::make_tuple(face, glyph, std::u16string()));
        return same != given_.end() && std::get<0>(same->first) == face && std::get<1>(same->first) == glyph
                   ? same->second
                   : 0;
    }
    glyphs.emplace_back(glyph, text);
    const auto code = static_cast<uint16_t>(glyphs.size());
    given_.emplace(key, code);
    return code;
}

void Drawn::add(std::string content, std::vector<FaceCodes> faces) {
    if (appearances_.size() >= mostDrawn) appearances_.erase(appearances_.begin());
    appearances_.emplace_back(std::move(content), std::move(faces));
}

const std::vector<FaceCodes>* Drawn::find(std::string_view content) const {
    for (const auto& [drawn, faces] : appearances_) {
        if (drawn == content) return &faces;
    }
    return nullptr;
}

namespace {

// The fonts of `added` among the replacements of `written`, the revision from `revisionStart` on; false
// when that revision is an encrypted document's appended one, whose key lies in an earlier revision.
bool fontsGiven(File& written, int64_t revisionStart, const Drawn& drawn, const std::string* password) {
    const File* const file = &written;
    // An encrypted document's fonts are encrypted as PDFium encrypts its own objects, with the key the
    // encryption dictionary gives, which lies in an earlier revision than one PDFium appended.
    std::optional<StandardSecurity> security;
    if (!drawn.empty() && file->trailer().find("Encrypt") != nullptr) {
        if (revisionStart > 0) return false;
        security = StandardSecurity::of(*file, password != nullptr ? *password : std::string());
        if (!security)
            throw EngineFailure(
                FailureCode::invalidArgument,
                "Kivo PDF cannot encrypt a font as this document's encryption asks, so a text "
                "box in it shows only the characters of Western European languages. Nothing "
                "changed.");
    }
    // A field's appearance gets fonts only when this edit drew it in the faces.
    std::map<uint32_t, bool> appearances;
    for (const auto& [number, offset] : file->offsets()) {
        if (const auto object = file->object(number))
            collectAppearances(*file, object->first, !drawn.empty(), appearances);
    }
    uint32_t next = file->size();
    std::optional<uint32_t> helveticaFont;
    std::map<uint32_t, Value> objects;
    std::map<uint32_t, PdfObjects::Stream> streams;
    // The data of the fonts' streams, which `streams` points into.
    std::deque<std::string> fontData;
    for (const auto& [number, textBox] : appearances) {
        std::optional<std::pair<Value, bool>> object = file->object(number);
        if (!object || !object->second || !object->first.isDictionary()) continue;
        Value& dictionary = object->first;
        const Value* form = dictionary.find("Subtype");
        if (form == nullptr || !form->isName("Form") || dictionary.find("Resources")) continue;
        const std::optional<std::string_view> data = file->streamData(number);
        if (!data) continue;
        std::optional<std::string> content;
        if (!drawn.empty()) {
            const std::optional<std::string> plain =
                security ? security->decryptedStream(number, *data) : std::optional<std::string>(*data);
            if (plain) content = PdfObjects::unfiltered(dictionary, *plain, largestDrawing);
        }
        const std::vector<FaceCodes>* faces = content ? drawn.find(*content) : nullptr;
        if (faces == nullptr && !textBox) continue;
        Value fonts = Value::dictionary();
        if (faces == nullptr) {
            if (!helveticaFont) objects[*(helveticaFont = next++)] = helvetica();
            fonts.set("Helv", Value::reference(*helveticaFont));
        }
        for (const FaceCodes& codes : faces != nullptr ? *faces : std::vector<FaceCodes>{}) {
            EmbeddedFont::Objects font = EmbeddedFont::written(codes, next, security ? &*security : nullptr);
            fonts.set(codes.face->resourceName(), Value::reference(next));
            next = font.next;
            objects.merge(font.objects);
            for (auto& [at, stream] : font.streams) {
                fontData.push_back(std::move(stream.second));
                streams[at] = PdfObjects::Stream{std::move(stream.first), fontData.back()};
            }
        }
        Value resources = Value::dictionary();
        resources.set("Font", std::move(fonts));
        dictionary.set("Resources", std::move(resources));
        streams[number] = PdfObjects::Stream{std::move(dictionary), *data};
    }
    if (!streams.empty()) written.replace(objects, streams);
    return true;
}

}  // namespace

DocumentBytes::Shared added(const DocumentBytes::Shared& bytes, int64_t revisionStart, const Drawn& drawn,
                            const std::string* password) {
    const std::span<const uint8_t> all = bytes->data();
    if (revisionStart < 0 || static_cast<size_t>(revisionStart) >= all.size()) return bytes;
    const std::span<const uint8_t> written = all.subspan(static_cast<size_t>(revisionStart));
    constexpr std::string_view subtype = "/FreeText";
    if (drawn.empty() && ::memmem(written.data(), written.size(), subtype.data(), subtype.size()) == nullptr)
        return bytes;
    return DocumentFile::revised(bytes, static_cast<size_t>(revisionStart), [&](File& file) {
        return fontsGiven(file, revisionStart, drawn, password);
    });
}

}  // namespace kivo::TextBoxFonts
