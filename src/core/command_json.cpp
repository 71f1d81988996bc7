/*
 * Turns the command protocol's records into JSON text and back. Each record type has one describe
 * function naming its fields and keys; FieldWriter walks it to write and FieldReader to read, an
 * absent optional being left out on writing and missing or null on reading. Decoding checks the
 * whole line (UTF-8, nesting depth), parses it with RapidJSON through CheckedEvents, which refuses
 * bad strings and reads numbers itself, retries once with numbers RapidJSON calls too big written
 * anew, and then walks the tree, prefixing each failure with the key path where it happened. The
 * public CommandJSON templates are instantiated here for each record and enum the protocol
 * carries.
 */
#include "core/command_json.hpp"

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include "core/json_outline.hpp"
#include "core/text.hpp"

namespace kivo {

CommandCodecError CommandCodecError::lineTooLong(std::int64_t byteCount) {
    return CommandCodecError(
        Kind::lineTooLong, byteCount,
        "A message on the Kivo PDF socket passed " + std::to_string(byteCount) + " bytes without ending.");
}

CommandCodecError CommandCodecError::notUTF8() {
    return CommandCodecError(Kind::notUTF8, 0, "A message on the Kivo PDF socket was not UTF-8.");
}

// A path of "params.rect.top" with reason "expected a number" reads "The message could not be read
// at params.rect.top: expected a number."; an empty path, a failure at the top level, leaves out
// the "at" part.
CommandDecodingError::CommandDecodingError(std::string path, std::string reason)
    : std::runtime_error(path.empty() ? "The message could not be read: " + reason + "."
                                      : "The message could not be read at " + path + ": " + reason + "."),
      path_(std::move(path)),
      reason_(std::move(reason)) {}

namespace {

using Json = rapidjson::Value;

// SharedValue counts as optional too, so it is left out when empty on writing and reset when
// missing or null on reading.
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsOptional<SharedValue<T>> : std::true_type {};

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

template <class T>
struct IsStringMap : std::false_type {};
template <class T>
struct IsStringMap<std::map<std::string, T>> : std::true_type {};

// Comparing without const lets one describe serve a const record, which FieldWriter reads from,
// and a mutable one, which FieldReader fills.
template <class R, class T>
concept Is = std::same_as<std::remove_const_t<R>, T>;

// ---------------------------------------------------------------------------
// Field lists. Each names every field of a record with its key, keys in byte
// order (the writer refuses any other order). One list serves both encoding
// and decoding, so the two cannot drift apart.

template <Is<PDFRect> R, class V>
void describe(R& r, V& v) {
    // Byte order, not geometric order: bottom, left, right, top.
    v("bottom", r.bottom);
    v("left", r.left);
    v("right", r.right);
    v("top", r.top);
}

template <Is<PDFPoint> R, class V>
void describe(R& r, V& v) {
    v("x", r.x);
    v("y", r.y);
}

template <Is<PageInfo> R, class V>
void describe(R& r, V& v) {
    v("box", r.box);
    v("height", r.height);
    // "id" comes before "index" because a key that is a prefix of another sorts first.
    v("id", r.id);
    v("index", r.index);
    v("rotation", r.rotation);
    v("width", r.width);
}

template <Is<TextRun> R, class V>
void describe(R& r, V& v) {
    v("bottom", r.bottom);
    v("index", r.index);
    v("left", r.left);
    v("right", r.right);
    v("top", r.top);
    v("unicode", r.unicode);
}

template <Is<AnnotationInfo> R, class V>
void describe(R& r, V& v) {
    v("contents", r.contents);
    v("id", r.id);
    v("kind", r.kind);
    v("pageId", r.pageId);
    v("rect", r.rect);
}

template <Is<FormFieldInfo> R, class V>
void describe(R& r, V& v) {
    v("checked", r.checked);
    v("multiline", r.multiline);
    v("name", r.name);
    v("options", r.options);
    v("pageId", r.pageId);
    v("readOnly", r.readOnly);
    v("type", r.type);
    v("value", r.value);
}

template <Is<SearchHit> R, class V>
void describe(R& r, V& v) {
    v("count", r.count);
    v("index", r.index);
    v("pageId", r.pageId);
    v("preview", r.preview);
    v("rects", r.rects);
}

template <Is<DocumentSummary> R, class V>
void describe(R& r, V& v) {
    v("pageCount", r.pageCount);
    v("path", r.path);
    v("readOnly", r.readOnly);
    v("revision", r.revision);
    v("sessionId", r.sessionId);
}

template <Is<RecoveryInfo> R, class V>
void describe(R& r, V& v) {
    v("dirty", r.dirty);
    v("pageCount", r.pageCount);
    v("recoveryId", r.recoveryId);
    v("revision", r.revision);
    v("sourcePath", r.sourcePath);
    v("updatedAt", r.updatedAt);
}

template <Is<RenderTile> R, class V>
void describe(R& r, V& v) {
    v("height", r.height);
    v("pngPath", r.pngPath);
    v("width", r.width);
    v("x", r.x);
    v("y", r.y);
}

template <Is<ContextPage> R, class V>
void describe(R& r, V& v) {
    v("height", r.height);
    v("pageId", r.pageId);
    v("pageIndex", r.pageIndex);
    v("text", r.text);
    v("truncated", r.truncated);
    v("width", r.width);
}

template <Is<ContextSelection> R, class V>
void describe(R& r, V& v) {
    v("pageId", r.pageId);
    v("pageIndex", r.pageIndex);
    v("rect", r.rect);
    v("text", r.text);
}

template <Is<AnswerUsage> R, class V>
void describe(R& r, V& v) {
    v("outputTokens", r.outputTokens);
    v("promptTokens", r.promptTokens);
    v("seconds", r.seconds);
}

template <Is<Citation> R, class V>
void describe(R& r, V& v) {
    v("pageId", r.pageId);
    v("pageIndex", r.pageIndex);
    v("preview", r.preview);
    v("rects", r.rects);
    v("revision", r.revision);
    v("source", r.source);
}

template <Is<CommandParams> R, class V>
void describe(R& r, V& v) {
    v("annotationId", r.annotationId);
    v("contents", r.contents);
    v("destination", r.destination);
    v("fieldName", r.fieldName);
    v("fontSize", r.fontSize);
    v("force", r.force);
    v("imagePath", r.imagePath);
    v("kind", r.kind);
    v("limit", r.limit);
    // The same rule puts "pageId" before "pageIds".
    v("pageId", r.pageId);
    v("pageIds", r.pageIds);
    v("password", r.password);
    v("path", r.path);
    v("paths", r.paths);
    v("permissions", r.permissions);
    v("pngPath", r.pngPath);
    v("points", r.points);
    v("query", r.query);
    v("recoveryId", r.recoveryId);
    v("rect", r.rect);
    v("renderAnnotations", r.renderAnnotations);
    v("requestId", r.requestId);
    v("rotation", r.rotation);
    v("saveMode", r.saveMode);
    v("scale", r.scale);
    v("scope", r.scope);
    v("sessionId", r.sessionId);
    v("sessionIds", r.sessionIds);
    v("tiles", r.tiles);
    v("token", r.token);
    v("value", r.value);
}

template <Is<ProposedEdit> R, class V>
void describe(R& r, V& v) {
    v("expectedRevision", r.expectedRevision);
    v("limitation", r.limitation);
    v("method", r.method);
    v("operationId", r.operationId);
    v("params", r.params);
    v("summary", r.summary);
}

template <Is<AssistantContext> R, class V>
void describe(R& r, V& v) {
    v("characters", r.characters);
    v("fields", r.fields);
    v("limitations", r.limitations);
    v("pageCount", r.pageCount);
    v("pages", r.pages);
    v("revision", r.revision);
    v("scan", r.scan);
    v("scope", r.scope);
    v("selection", r.selection);
    v("truncated", r.truncated);
}

template <Is<AssistantAnswer> R, class V>
void describe(R& r, V& v) {
    v("citations", r.citations);
    v("fromDocument", r.fromDocument);
    v("incomplete", r.incomplete);
    v("model", r.model);
    v("notes", r.notes);
    v("proposals", r.proposals);
    v("read", r.read);
    v("revision", r.revision);
    v("scan", r.scan);
    v("scope", r.scope);
    v("text", r.text);
    v("usage", r.usage);
}

template <Is<CommandErrorPayload> R, class V>
void describe(R& r, V& v) {
    v("code", r.code);
    v("message", r.message);
}

template <Is<CommandResult> R, class V>
void describe(R& r, V& v) {
    // Byte order puts capitals first: "annotationSubtypes" precedes "annotations" because 'S'
    // sorts before 's', just as "pageCount" precedes "pages".
    v("affectedPages", r.affectedPages);
    v("annotationSubtypes", r.annotationSubtypes);
    v("annotations", r.annotations);
    v("answer", r.answer);
    v("assistantContext", r.assistantContext);
    v("cancelled", r.cancelled);
    v("chars", r.chars);
    v("dirty", r.dirty);
    v("documents", r.documents);
    v("fields", r.fields);
    v("formType", r.formType);
    v("height", r.height);
    v("matches", r.matches);
    v("metadata", r.metadata);
    v("pageCount", r.pageCount);
    v("pages", r.pages);
    v("pngPath", r.pngPath);
    v("pong", r.pong);
    v("readOnly", r.readOnly);
    v("recoveries", r.recoveries);
    v("redoAvailable", r.redoAvailable);
    v("revision", r.revision);
    v("saveState", r.saveState);
    v("sessionId", r.sessionId);
    v("sourceChanged", r.sourceChanged);
    v("sourcePath", r.sourcePath);
    v("text", r.text);
    v("undoAvailable", r.undoAvailable);
    v("warnings", r.warnings);
    v("width", r.width);
}

template <Is<CommandRequest> R, class V>
void describe(R& r, V& v) {
    v("channel", r.channel);
    v("expectedRevision", r.expectedRevision);
    v("id", r.id);
    v("method", r.method);
    v("operationId", r.operationId);
    v("params", r.params);
    v("progress", r.progress);
}

template <Is<CommandResponse> R, class V>
void describe(R& r, V& v) {
    v("error", r.error);
    v("id", r.id);
    v("ok", r.ok);
    v("result", r.result);
}

template <Is<CommandProgress> R, class V>
void describe(R& r, V& v) {
    v("completed", r.completed);
    v("event", r.event);
    v("id", r.id);
    v("phase", r.phase);
    v("total", r.total);
}

// ---------------------------------------------------------------------------
// Encoding

template <class T>
void writeValue(JsonWriter& w, const T& value);

// Visitor handed to describe when encoding; it writes each field as a key and its value on the
// writer it holds.
struct FieldWriter {
    JsonWriter& w;

    template <class T>
    void operator()(std::string_view key, const T& field) {
        if constexpr (IsOptional<T>::value) {
            // An absent optional is left out; null is never written.
            if (!field) return;
            w.key(key);
            writeValue(w, *field);
        } else {
            w.key(key);
            writeValue(w, field);
        }
    }
};

// Chooses the form by type at compile time: bool, 64-bit integer, double and string as JSON
// scalars, an enum as the string rawValue gives, a vector as an array, a string-keyed map as an
// object, and any other type as a record through its describe list.
template <class T>
void writeValue(JsonWriter& w, const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
        w.boolean(value);
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        w.integer(value);
    } else if constexpr (std::is_same_v<T, double>) {
        w.number(value);
    } else if constexpr (std::is_same_v<T, std::string>) {
        w.string(value);
    } else if constexpr (std::is_enum_v<T>) {
        w.string(rawValue(value));
    } else if constexpr (IsVector<T>::value) {
        w.beginArray();
        for (const auto& element : value) writeValue(w, element);
        w.endArray();
    } else if constexpr (IsStringMap<T>::value) {
        // Keys are repaired like any string; two bad keys could then collide,
        // so repair them up front and keep one entry per written key.
        for (const auto& [key, element] : value) {
            // Only a map holding at least one invalid key is rebuilt. The copy's keys are
            // repaired, and insert_or_assign keeps one entry for keys that repair alike, the later
            // one in map order: "a" followed by byte FE and "a" followed by byte FF both become
            // "a" with U+FFFD, and the FF key's element stays. std::map keeps the repaired keys in
            // byte order as well.
            if (isValidUTF8(key)) continue;
            T repaired;
            for (const auto& [rawKey, rawElement] : value) {
                std::string fixed;
                appendRepairedUTF8(fixed, rawKey);
                repaired.insert_or_assign(std::move(fixed), rawElement);
            }
            // Every key of the copy is valid now, so this call writes it directly and the loop
            // never goes past the first bad key.
            writeValue(w, repaired);
            return;
        }
        w.beginObject();
        for (const auto& [key, element] : value) {
            w.key(key);
            writeValue(w, element);
        }
        w.endObject();
    } else {
        w.beginObject();
        FieldWriter fields{w};
        describe(value, fields);
        w.endObject();
    }
}

// A response whose result's repeated members are written by another writer; everything else as
// FieldWriter.
struct RepeatedMembersWriter {
    JsonWriter& w;
    CommandJSON::RepeatedMembers& members;

    template <class T>
    void operator()(std::string_view key, const T& field) {
        // The result is described with this same visitor, so its own pages and annotationSubtypes
        // reach members; records nested deeper fall back to FieldWriter and are written plainly.
        if constexpr (std::is_same_v<T, std::optional<CommandResult>>) {
            if (!field) return;
            w.key(key);
            w.beginObject();
            describe(*field, *this);
            w.endObject();
        } else if constexpr (std::is_same_v<T, std::optional<std::vector<PageInfo>>>) {
            if (!field) return;
            w.key(key);
            members.pages(w, *field);
        } else if constexpr (std::is_same_v<T, SharedValue<AnnotationSubtypes>>) {
            if (!field) return;
            w.key(key);
            members.annotationSubtypes(w, *field);
        } else {
            FieldWriter{w}(key, field);
        }
    }
};

// ---------------------------------------------------------------------------
// Decoding

[[noreturn]] void fail(std::string reason) { throw CommandDecodingError("", std::move(reason)); }

// Joins a step to the path below it: "params" with "rect.top" gives "params.rect.top", with
// "[2].x" gives "params[2].x", with an empty path just "params".
std::string joinPath(std::string_view outer, const std::string& inner) {
    if (inner.empty()) return std::string(outer);
    if (inner.front() == '[') return std::string(outer) + inner;
    return std::string(outer) + "." + inner;
}

template <class T>
void readValue(const Json& j, T& out);

// Runs one nested read; a failure inside gets this step prefixed to its path.
template <class F>
void within(std::string_view key, F&& read) {
    try {
        read();
    } catch (const CommandDecodingError& e) {
        throw CommandDecodingError(joinPath(key, e.path()), e.reason());
    }
}

template <class F>
void withinElement(std::size_t index, F&& read) {
    try {
        read();
    } catch (const CommandDecodingError& e) {
        // An element failing at "x" reads "[3].x" here; an enclosing within("rects") then makes it
        // "rects[3].x".
        throw CommandDecodingError(joinPath("[" + std::to_string(index) + "]", e.path()), e.reason());
    }
}

// The last of equal keys counts, as it always did here, so that no reader of the same line takes
// another value than this one.
const Json* member(const Json& object, std::string_view key) {
    // Walks from the last member back, so the first match found is the last of equal keys; each
    // lookup is linear in the object's member count.
    for (auto m = object.MemberEnd(); m != object.MemberBegin();) {
        --m;
        if (std::string_view(m->name.GetString(), m->name.GetStringLength()) == key) return &m->value;
    }
    return nullptr;
}

// Visitor handed to describe when decoding. It looks up only the keys the list names, so any other
// member of the object is passed over without a word.
struct FieldReader {
    const Json& object;

    template <class T>
    void operator()(std::string_view key, T& field) {
        const Json* found = member(object, key);
        if constexpr (IsOptional<T>::value) {
            // Missing and null both mean "no value".
            if (found == nullptr || found->IsNull()) {
                field.reset();
                return;
            }
            // Reads into a fresh default value and only then moves it into the field.
            typename T::value_type value{};
            within(key, [&] { readValue(*found, value); });
            field = std::move(value);
        } else {
            // These failures carry the bare key as path; the within calls around them add the
            // outer steps.
            if (found == nullptr) throw CommandDecodingError(std::string(key), "the key is missing");
            if (found->IsNull())
                throw CommandDecodingError(std::string(key), "a value is required, not null");
            within(key, [&] { readValue(*found, field); });
        }
    }
};

std::int64_t readInteger(const Json& j) {
    if (j.IsInt64()) return j.GetInt64();
    // Reached only by a value above the largest int64, such as 9223372036854775808, which
    // RapidJSON keeps as unsigned.
    if (j.IsUint64()) fail("the integer is too large");
    // Numbers written with a point or exponent arrive as doubles from CheckedEvents::RawNumber, so
    // "3e2" is read here as 300.
    if (j.IsDouble()) {
        // A number written with a fraction part but an integral value, such as
        // 3.0, is taken; a real fraction is not.
        const double d = j.GetDouble();
        if (!std::isfinite(d) || std::trunc(d) != d) fail("expected a whole number");
        // -0x1p63 is exactly the smallest int64 and passes; 0x1p63 is one past the largest, so
        // 9.3e18 is refused.
        if (d < -0x1p63 || d >= 0x1p63) fail("the integer is too large");
        return static_cast<std::int64_t>(d);
    }
    fail("expected an integer");
}

// Every string was found to be UTF-8 as it was read (see CheckedEvents).
std::string readString(const Json& j) { return std::string(j.GetString(), j.GetStringLength()); }

template <class T>
void readValue(const Json& j, T& out) {
    if constexpr (std::is_same_v<T, bool>) {
        if (!j.IsBool()) fail("expected a boolean");
        out = j.GetBool();
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        out = readInteger(j);
    } else if constexpr (std::is_same_v<T, double>) {
        // Integers pass too: IsNumber covers them and GetDouble converts them.
        if (!j.IsNumber()) fail("expected a number");
        out = j.GetDouble();
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!j.IsString()) fail("expected a string");
        out = readString(j);
    } else if constexpr (std::is_enum_v<T>) {
        if (!j.IsString()) fail("expected a string");
        const std::string name = readString(j);
        const auto value = fromRawValue<T>(name);
        // An unknown name fails with the name quoted, e.g. "\"zoom\" is not a known value".
        if (!value) fail("\"" + name + "\" is not a known value");
        out = *value;
    } else if constexpr (IsVector<T>::value) {
        if (!j.IsArray()) fail("expected an array");
        // Every element is default-made first and then read in place, so a failure can name its
        // index.
        out.clear();
        out.resize(j.Size());
        std::size_t index = 0;
        for (const Json& element : j.GetArray()) {
            withinElement(index, [&] { readValue(element, out[index]); });
            ++index;
        }
    } else if constexpr (IsStringMap<T>::value) {
        if (!j.IsObject()) fail("expected an object");
        out.clear();
        // Of equal keys only the last is read, as for the fields of a record.
        std::map<std::string, const Json*> last;
        // std::map both sorts the keys and, through insert_or_assign, keeps the last of equal
        // ones.
        for (const auto& m : j.GetObject()) last.insert_or_assign(readString(m.name), &m.value);
        for (const auto& [key, element] : last) {
            // A null element is refused with the key as path, like a required field of a record.
            if (element->IsNull()) throw CommandDecodingError(key, "a value is required, not null");
            typename T::mapped_type value{};
            within(key, [&] { readValue(*element, value); });
            out.emplace(key, std::move(value));
        }
    } else {
        if (!j.IsObject()) fail("expected an object");
        FieldReader fields{j};
        describe(out, fields);
    }
}

// Nesting depth of JSON text, counted over brackets outside strings. Exact for
// well-formed JSON; for anything else the parser refuses the text anyway.
int nestingDepth(std::string_view text) noexcept {
    const JsonOutline outline(text);
    int depth = 0;
    int deepest = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        switch (text[i]) {
            case '"':
                // stringEnd gives the index just past the closing quote; the decrement offsets the
                // loop's increment so scanning resumes there. Brackets inside strings are never
                // counted: [{"a":"]"}] has depth 2.
                i = outline.stringEnd(i);
                if (i == JsonOutline::bad) return deepest;
                --i;
                break;
            case '{':
            case '[':
                deepest = std::max(deepest, ++depth);
                // Stop counting as soon as the answer is known.
                if (deepest > CommandJSON::maxNestingDepth) return deepest;
                break;
            case '}':
            case ']': --depth; break;
            default: break;
        }
    }
    return deepest;
}

// The double a JSON number's text stands for: the nearest one, and below the smallest, zero or the
// nearest subnormal as strtod reads it; none past the largest.
std::optional<double> numberValue(std::string_view text) {
    const char* const end = text.data() + text.size();
    double d = 0;
    const auto [stop, error] = std::from_chars(text.data(), end, d);
    // from_chars must succeed and use the whole text; anything left over means no number.
    if (error == std::errc{}) return stop == end ? std::optional<double>(d) : std::nullopt;
    if (error != std::errc::result_out_of_range) return std::nullopt;
    // The locale's decimal point is not ours; strtod reads up to a zero byte, which the copy ends in.
    static const locale_t plainC = newlocale(LC_ALL_MASK, "C", nullptr);
    if (plainC == nullptr) return std::nullopt;
    const std::string ended(text);
    char* tail = nullptr;
    const double near = strtod_l(ended.c_str(), &tail, plainC);
    if (tail != ended.c_str() + ended.size() || !std::isfinite(near)) return std::nullopt;
    return near;
}

// Hands every event on to the document, refusing a string that is not UTF-8 (an escaped lone surrogate
// decodes to such bytes), but reads each number with the C++ library: RapidJSON's
// own reading of long numbers reads outside its tables (a crash, from a number of 21 characters)
// or yields a wrong value, and lets a number past the largest double through as infinity.
struct CheckedEvents {
    rapidjson::Document& to;

    // The document is itself a RapidJSON handler; each event goes on to it unchanged unless
    // checked below.
    bool Null() { return to.Null(); }
    bool Bool(bool b) { return to.Bool(b); }
    bool Int(int i) { return to.Int(i); }
    bool Uint(unsigned u) { return to.Uint(u); }
    bool Int64(std::int64_t i) { return to.Int64(i); }
    bool Uint64(std::uint64_t u) { return to.Uint64(u); }
    bool Double(double d) { return to.Double(d); }
    // The line is refused whole, wherever the string stands, read or not.
    bool String(const char* s, rapidjson::SizeType n, bool copy) {
        // Returning false stops the reader at once with a handler-termination error, which
        // parseLimited reports as invalid JSON at that byte.
        return isValidUTF8({s, n}) && to.String(s, n, copy);
    }
    bool StartObject() { return to.StartObject(); }
    bool Key(const char* s, rapidjson::SizeType n, bool copy) {
        return isValidUTF8({s, n}) && to.Key(s, n, copy);
    }
    bool EndObject(rapidjson::SizeType members) { return to.EndObject(members); }
    bool StartArray() { return to.StartArray(); }
    bool EndArray(rapidjson::SizeType elements) { return to.EndArray(elements); }

    // The text is a JSON number already; a magnitude no double holds is refused.
    bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
        const char* const end = text + length;
        // Numbers without point or exponent try int64, then uint64: "18446744073709551615" fits
        // the second, while "18446744073709551616" fits neither and is read as a double.
        if (std::find_if(text, end, [](char c) { return c == '.' || c == 'e' || c == 'E'; }) == end) {
            std::int64_t i = 0;
            if (std::from_chars(text, end, i).ec == std::errc{}) return to.Int64(i);
            std::uint64_t u = 0;
            if (std::from_chars(text, end, u).ec == std::errc{}) return to.Uint64(u);
        }
        const std::optional<double> d = numberValue({text, length});
        // A number no double holds returns false, so the whole line is refused.
        return d && to.Double(*d);
    }
};

// The number `token` (as a line holds it) written as the double it stands for, in at least as many
// bytes, when RapidJSON refuses it as too big although a double holds it: RapidJSON judges by how a
// number is written before it has its value, so a positive exponent past 308 fails whatever the digits
// (0e400 is 0), and so do some 309 digits before the point (a 400-digit integer times 1e-390).
std::optional<std::string> writtenAnew(std::string_view token) {
    // Without an exponent, fewer than 309 characters cannot trip RapidJSON's size check, so such a
    // token is left as it is without parsing it.
    if (token.find_first_of("eE") == std::string_view::npos && token.size() < 309) return std::nullopt;
    rapidjson::MemoryStream bytes(token.data(), token.size());
    rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> stream(bytes);
    rapidjson::BaseReaderHandler<> ignored;
    // The token is parsed alone, as a whole document, to see whether RapidJSON refuses exactly it
    // for size; any other outcome leaves it as written.
    rapidjson::Reader reader;
    if (reader.Parse<rapidjson::kParseNumbersAsStringsFlag>(stream, ignored).Code() !=
        rapidjson::kParseErrorNumberTooBig)
        return std::nullopt;
    const std::optional<double> value = numberValue(token);
    if (!value) return std::nullopt;
    char digits[32];
    // With no precision given, to_chars writes the shortest form that reads back as the same
    // double, which fits in 32 bytes. "0e400" becomes "0e+00", five bytes as before.
    const auto written = std::to_chars(digits, digits + sizeof digits, *value, std::chars_format::scientific);
    std::string out(digits, written.ptr);
    // Spaces after it keep every later offset, those of a parse error too.
    if (out.size() < token.size()) out.resize(token.size(), ' ');
    return out;
}

// `text` with every number outside its strings that RapidJSON refuses but a double holds written anew;
// none when there is no such number.
std::optional<std::string> withNumbersWrittenAnew(std::string_view text) {
    const JsonOutline outline(text);
    const auto inNumber = [](char c) {
        return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
    };
    std::string out;
    std::size_t copied = 0;
    bool changed = false;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '"') {
            i = outline.stringEnd(i);
            // An unterminated string stops the scan; the rest is copied unchanged below.
            if (i == JsonOutline::bad) break;
            continue;
        }
        // Only a minus sign or a digit can start a number outside a string; the letters of true,
        // false and null pass one by one.
        if (c != '-' && (c < '0' || c > '9')) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && inNumber(text[end])) ++end;
        if (const std::optional<std::string> anew = writtenAnew(text.substr(i, end - i))) {
            // The untouched text since the last rewrite is copied, then the new form; the final
            // untouched span is copied once, at the end.
            out.append(text.substr(copied, i - copied)).append(*anew);
            copied = end;
            changed = true;
        }
        i = end;
    }
    if (!changed) return std::nullopt;
    out.append(text.substr(copied));
    return out;
}

void parseLimited(std::string_view text, rapidjson::Document& parsed) {
    // A line that is not UTF-8 throws CommandCodecError, not CommandDecodingError, before any
    // parsing.
    if (!isValidUTF8(text)) throw CommandCodecError::notUTF8();
    // Checked before parsing, so hostile nesting never reaches the parser.
    if (nestingDepth(text) > CommandJSON::maxNestingDepth) fail("the message is nested too deeply");
    rapidjson::ParseResult result;
    std::string_view source = text;
    // Reads `source` into the document and records the outcome in `result` for the error text
    // below; `source` is captured by reference, so the retry parses the rewritten copy.
    const auto read = [&](rapidjson::Document& into) {
        rapidjson::MemoryStream bytes(source.data(), source.size());
        rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> stream(bytes);
        CheckedEvents checked{into};
        rapidjson::Reader reader;
        result = reader.Parse<rapidjson::kParseNumbersAsStringsFlag>(stream, checked);
        return !result.IsError();
    };
    // Populate hands the document to read as its handler and takes the parsed root only when read
    // returns true.
    parsed.Populate(read);
    // Only a line RapidJSON refused for a number pays for the second look.
    std::optional<std::string> anew;
    // `anew` lives outside the branch because the second read parses from it through `source`. If
    // nothing could be rewritten, the first error stands.
    if (result.Code() == rapidjson::kParseErrorNumberTooBig && (anew = withNumbersWrittenAnew(text))) {
        source = *anew;
        parsed.Populate(read);
    }
    // A failure reads, e.g., "not valid JSON (Invalid value. at byte 17)"; the offset counts bytes
    // of the text last parsed, which padding keeps aligned with the line when the new form is
    // shorter.
    if (result.IsError()) {
        fail(std::string("not valid JSON (") + rapidjson::GetParseError_En(result.Code()) + " at byte " +
             std::to_string(result.Offset()) + ")");
    }
}

template <class T>
T decodeChecked(std::string_view text) {
    rapidjson::Document parsed;
    parseLimited(text, parsed);
    T out{};
    // The cast picks the plain value overload; errors at the root keep an empty path, so their
    // sentence has no "at" part.
    readValue(static_cast<const Json&>(parsed), out);
    return out;
}

}  // namespace

namespace CommandJSON {

template <CommandJSONValue T>
void write(JsonWriter& writer, const T& value) {
    writeValue(writer, value);
}

template <CommandJSONValue T>
std::string encodeBody(const T& value) {
    std::string out;
    JsonWriter writer(out);
    writeValue(writer, value);
    return out;
}

template <CommandJSONValue T>
std::string encode(const T& value) {
    // Each encoded message is one line ended by a newline; encodeBody gives the same text without
    // it.
    std::string out = encodeBody(value);
    out.push_back('\n');
    return out;
}

template <CommandJSONValue T>
T decode(std::string_view text) {
    return decodeChecked<T>(text);
}

// Used in place of write for a response whose result pages and annotation subtypes another writer
// supplies; all other fields come out as encode writes them.
void write(JsonWriter& writer, const CommandResponse& response, RepeatedMembers& members) {
    writer.beginObject();
    RepeatedMembersWriter fields{writer, members};
    describe(response, fields);
    writer.endObject();
}

// Plain writers for the repeated members themselves, the same form writeValue gives them anywhere
// else.
void write(JsonWriter& writer, const std::vector<PageInfo>& pages) { writeValue(writer, pages); }

void write(JsonWriter& writer, const AnnotationSubtypes& counts) { writeValue(writer, counts); }

void write(JsonWriter& writer, const AnnotationSubtypes::mapped_type& pageCounts) {
    writeValue(writer, pageCounts);
}

CommandRequest decodeRequest(std::string_view line) { return decodeChecked<CommandRequest>(line); }

CommandResponse decodeResponse(std::string_view line) { return decodeChecked<CommandResponse>(line); }

CommandReply decodeReply(std::string_view line) {
    // A line that is not UTF-8 fails at once, before either decoding is tried.
    if (!isValidUTF8(line)) throw CommandCodecError::notUTF8();
    // Only lines short enough to be progress are tried as progress first; longer ones are parsed
    // once, as a response.
    if (line.size() <= maxProgressLineBytes) {
        try {
            auto progress = decodeChecked<CommandProgress>(line);
            // A line that decodes as progress but names another event is read as a response
            // instead.
            if (progress.event == "progress") return progress;
        } catch (const CommandDecodingError&) {
            // Not progress; read it as a response below.
        }
    }
    return decodeChecked<CommandResponse>(line);
}

// The templates are defined only in this file, so each type used elsewhere needs an explicit
// instantiation here; one left out fails at link time.
#define KIVO_COMMAND_JSON_INSTANTIATE(T)           \
    template void write<T>(JsonWriter&, const T&); \
    template std::string encodeBody<T>(const T&);  \
    template std::string encode<T>(const T&);      \
    template T decode<T>(std::string_view);

// Enums are listed too; they encode as the string rawValue gives and decode through fromRawValue.
KIVO_COMMAND_JSON_INSTANTIATE(PDFRect)
KIVO_COMMAND_JSON_INSTANTIATE(PDFPoint)
KIVO_COMMAND_JSON_INSTANTIATE(PageInfo)
KIVO_COMMAND_JSON_INSTANTIATE(TextRun)
KIVO_COMMAND_JSON_INSTANTIATE(AnnotationInfo)
KIVO_COMMAND_JSON_INSTANTIATE(FormFieldInfo)
KIVO_COMMAND_JSON_INSTANTIATE(SearchHit)
KIVO_COMMAND_JSON_INSTANTIATE(DocumentSummary)
KIVO_COMMAND_JSON_INSTANTIATE(RecoveryInfo)
KIVO_COMMAND_JSON_INSTANTIATE(RenderTile)
KIVO_COMMAND_JSON_INSTANTIATE(ContextPage)
KIVO_COMMAND_JSON_INSTANTIATE(ContextSelection)
KIVO_COMMAND_JSON_INSTANTIATE(AnswerUsage)
KIVO_COMMAND_JSON_INSTANTIATE(Citation)
KIVO_COMMAND_JSON_INSTANTIATE(ProposedEdit)
KIVO_COMMAND_JSON_INSTANTIATE(AssistantContext)
KIVO_COMMAND_JSON_INSTANTIATE(AssistantAnswer)
KIVO_COMMAND_JSON_INSTANTIATE(CommandParams)
KIVO_COMMAND_JSON_INSTANTIATE(CommandErrorPayload)
KIVO_COMMAND_JSON_INSTANTIATE(CommandResult)
KIVO_COMMAND_JSON_INSTANTIATE(CommandRequest)
KIVO_COMMAND_JSON_INSTANTIATE(CommandResponse)
KIVO_COMMAND_JSON_INSTANTIATE(CommandProgress)
KIVO_COMMAND_JSON_INSTANTIATE(CommandMethod)
KIVO_COMMAND_JSON_INSTANTIATE(CommandChannel)
KIVO_COMMAND_JSON_INSTANTIATE(CommandPhase)

#undef KIVO_COMMAND_JSON_INSTANTIATE

}  // namespace CommandJSON
}  // namespace kivo
