/*
 * Runs qpdf and poppler's command-line tools through a shell and parses what they print, so tests
 * can compare a written file with what other readers make of it. Every reader goes through
 * runTool, which quotes the path and returns the exit status with standard output, plus standard
 * error when asked. The results are parsed from pdfinfo's lines, qpdf's JSON, pdfsig's lines, the
 * text file pdftotext writes, or pdftoppm's greymap. The annotation readers share
 * forEachAnnotationQpdfReads, which walks qpdf's object table page by page. qpdfTextBoxes also
 * asks qpdf for stream data and decodes content streams and ToUnicode maps with a small tokenizer;
 * no state survives between calls.
 */
#include "outside_readers.hpp"

#include <sys/wait.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

namespace kivo::testing {

ToolRun runTool(const std::string& program, const std::filesystem::path& file, bool withErrors) {
    // Wraps the path in single quotes for the shell, and turns each quote inside it into '\''
    // (close, escaped quote, reopen): a path a'b is passed as 'a'\''b'.
    std::string quoted = "'";
    for (char c : file.string()) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    quoted += "'";
    ToolRun run;
    FILE* pipe = ::popen((program + " " + quoted + (withErrors ? " 2>&1" : " 2>/dev/null")).c_str(), "r");
    // When popen fails, the run keeps status -1 and empty output, which every reader below treats
    // as a refusal.
    if (pipe == nullptr) return run;
    char chunk[4096];
    while (std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) run.output.append(chunk, n);
    // pclose returns a wait status, not an exit code.
    const int status = ::pclose(pipe);
    // A tool killed by a signal reads as -1 rather than as any exit code.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

bool haveTool(const char* name) {
    // command -v exits 0 only when the shell can resolve the name.
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

bool haveOutsideReaders() { return haveTool("qpdf") && haveTool("pdfinfo"); }

int popplerPageCount(const std::filesystem::path& file) {
    const ToolRun info = runTool("pdfinfo", file);
    if (info.status != 0) return -1;
    std::istringstream lines(info.output);
    for (std::string line; std::getline(lines, line);) {
        // pdfinfo pads the count ("Pages:          3"), and stoi skips that leading white space,
        // so substr(6) reads 3.
        if (line.starts_with("Pages:")) return std::stoi(line.substr(6));
    }
    return -1;
}

std::vector<int> popplerRotations(const std::filesystem::path& file) {
    const int pages = popplerPageCount(file);
    std::vector<int> turns;
    if (pages < 1) return turns;
    // With -l N, pdfinfo prints a line for each page from 1 to N, such as "Page    2 rot:  90",
    // and the number after " rot:" is read; standard error is dropped so warnings cannot pass for
    // page lines.
    const ToolRun info = runTool("pdfinfo -l " + std::to_string(pages), file, false);
    std::istringstream lines(info.output);
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find(" rot:");
        if (line.starts_with("Page ") && at != std::string::npos)
            turns.push_back(std::stoi(line.substr(at + 5)));
    }
    return turns;
}

std::vector<std::pair<std::string, std::string>> qpdfFieldValues(const std::filesystem::path& file) {
    // qpdf exits with 3 for warnings it recovered from: the file was read.
    const ToolRun run = runTool("qpdf --json --json-key=acroform", file, false);
    // Parsing without exceptions: output that is not JSON gives a discarded value, which is
    // checked below.
    const nlohmann::json parsed = nlohmann::json::parse(run.output, nullptr, false);
    std::vector<std::pair<std::string, std::string>> fields;
    if ((run.status != 0 && run.status != 3) || parsed.is_discarded() || !parsed.contains("acroform"))
        return fields;
    for (const nlohmann::json& field : parsed["acroform"]["fields"]) {
        const nlohmann::json& value = field["value"];
        // A field with no name gets "", and a value that is not a JSON string (null, for one)
        // reads as "".
        fields.emplace_back(field.value("fullname", ""), value.is_string() ? value.get<std::string>() : "");
    }
    return fields;
}

std::vector<std::string> popplerSignatures(const std::filesystem::path& file) {
    const ToolRun run = runTool("pdfsig", file, false);
    // The refusal carries pdfsig's output in the single entry it returns.
    if (run.status != 0) return {"pdfsig refuses it: " + run.output};
    std::vector<std::string> fields;
    std::istringstream lines(run.output);
    const std::string named = "  - Signature Field Name: ";
    for (std::string line; std::getline(lines, line);) {
        // Each named field starts as "name: signed"; a later "is not signed" line rewrites its
        // last six characters, so "sig1: signed" becomes "sig1: not signed". This relies on that
        // line following its field's name line.
        if (line.starts_with(named)) fields.push_back(line.substr(named.size()) + ": signed");
        if (line.find("is not signed") != std::string::npos && !fields.empty())
            fields.back().replace(fields.back().size() - 6, 6, "not signed");
    }
    return fields;
}

std::string outsideView(const std::filesystem::path& file) {
    // Here any nonzero status counts as a rejection, qpdf's 3 for recovered warnings included,
    // unlike the JSON readers.
    const ToolRun check = runTool("qpdf --check", file);
    if (check.status != 0) return "qpdf rejects it: " + check.output;
    const int pages = popplerPageCount(file);
    // pdfinfo is run again, with errors folded in, only to quote its complaint.
    if (pages < 0) return "pdfinfo rejects it: " + runTool("pdfinfo", file).output;
    return "sound, " + std::to_string(pages) + " pages";
}

namespace {

// Calls `visit(page, annotation, resolve, object)` for each annotation of each page as qpdf reads the
// file, pages counted from 1: `resolve` reads a reference as the value it names, `object` as qpdf's
// whole entry for it (a stream's with its dictionary). Answers why qpdf refuses the file, or "".
template <class Visit>
std::string forEachAnnotationQpdfReads(const std::filesystem::path& file, Visit&& visit) {
    // qpdf exits with 3 for warnings it recovered from: the file was read.
    const ToolRun run = runTool("qpdf --json=2 --json-key=pages --json-key=qpdf", file, false);
    const nlohmann::json parsed = nlohmann::json::parse(run.output, nullptr, false);
    if ((run.status != 0 && run.status != 3) || parsed.is_discarded())
        return "qpdf refuses it: " + run.output;
    // In qpdf's second JSON form, the second element of the "qpdf" array is the object table,
    // keyed "obj:" plus the reference, as in "obj:12 0 R".
    const nlohmann::json& objects = parsed["qpdf"][1];
    const auto object = [&](const nlohmann::json& value) -> nlohmann::json {
        // qpdf writes references as strings; anything else, or a reference with no entry, gives
        // null.
        if (!value.is_string()) return nlohmann::json();
        const std::string key = "obj:" + value.get<std::string>();
        return objects.contains(key) ? objects[key] : nlohmann::json();
    };
    const auto resolve = [&](const nlohmann::json& value) -> nlohmann::json {
        // A stream's entry holds "stream" rather than "value", so resolve gives null for it;
        // callers that need the stream use object.
        return value.is_string() ? object(value).value("value", nlohmann::json()) : value;
    };
    // Pages are counted from 1, and a page skipped below for lacking annotations still takes its
    // number.
    int number = 0;
    for (const nlohmann::json& page : parsed["pages"]) {
        ++number;
        const nlohmann::json dictionary = resolve(page["object"]);
        if (!dictionary.is_object() || !dictionary.contains("/Annots")) continue;
        const nlohmann::json annotations = resolve(dictionary["/Annots"]);
        if (!annotations.is_array()) continue;
        for (const nlohmann::json& entry : annotations) {
            const nlohmann::json annotation = resolve(entry);
            // Entries that do not resolve to a dictionary, such as dangling references, are passed
            // over.
            if (annotation.is_object()) visit(number, annotation, resolve, object);
        }
    }
    return "";
}

// The entry `key` of a dictionary, null for anything else.
nlohmann::json entryOf(const nlohmann::json& dictionary, const char* key) {
    return dictionary.is_object() ? dictionary.value(key, nlohmann::json()) : nlohmann::json();
}

// A string as qpdf's JSON writes it, "u:" before text.
std::string textOf(const nlohmann::json& value) {
    const std::string written = value.is_string() ? value.get<std::string>() : "";
    // Only the "u:" prefix is removed; any other string is returned as qpdf wrote it.
    return written.starts_with("u:") ? written.substr(2) : written;
}

// The bytes hex digits stand for, a missing last digit a 0.
std::string bytesOfHex(std::string_view hex) {
    // Every character that is not a hex digit, brackets and spaces included, is dropped, so "<7>"
    // gives the single byte 0x70.
    std::string digits;
    for (const char c : hex) {
        if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
    }
    if (digits.size() % 2 == 1) digits += '0';
    std::string bytes;
    for (size_t i = 0; i < digits.size(); i += 2)
        bytes += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
    return bytes;
}

void appendUtf8(std::string& out, uint32_t c) {
    // Writes a code point as one to four bytes by its range: 0x2713 falls in the three-byte range
    // and gives E2 9C 93.
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string utf8OfUtf16(std::string_view bytes) {
    std::string out;
    // Reads big-endian units; an odd trailing byte is ignored.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        uint32_t unit = static_cast<uint8_t>(bytes[i]) << 8 | static_cast<uint8_t>(bytes[i + 1]);
        // A high surrogate is combined with the next unit when two more bytes follow: D83D DE00
        // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A high surrogate at the very end is
        // written as it stands.
        if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < bytes.size()) {
            const uint32_t low = static_cast<uint8_t>(bytes[i + 2]) << 8 | static_cast<uint8_t>(bytes[i + 3]);
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        }
        appendUtf8(out, unit);
    }
    return out;
}

// The tokens of a content stream or CMap as far as these readers need them: hex strings with their
// angle brackets, array brackets, the brackets of a dictionary, and every other run of characters
// between white space.
std::vector<std::string> tokensOf(const std::string& text) {
    std::vector<std::string> tokens;
    for (size_t at = 0; at < text.size();) {
        const char c = text[at];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++at;
        } else if ((c == '<' || c == '>') && at + 1 < text.size() && text[at + 1] == c) {
            tokens.emplace_back(2, c);
            at += 2;
        } else if (c == '<') {
            // A hex string runs up to its first '>', which it includes; one left open takes the
            // rest of the text.
            const size_t end = text.find('>', at);
            tokens.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at));
            at = end == std::string::npos ? text.size() : end + 1;
        } else if (c == '[' || c == ']') {
            tokens.emplace_back(1, c);
            ++at;
        } else {
            // Other tokens stop at white space, a bracket or '<', so "/F1 12 Tf" gives "/F1", "12"
            // and "Tf". Parenthesised strings are cut at white space, and the readers here use
            // only hex strings.
            size_t end = at + 1;
            while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])) &&
                   text[end] != '[' && text[end] != ']' && text[end] != '<')
                ++end;
            tokens.push_back(text.substr(at, end - at));
            at = end;
        }
    }
    return tokens;
}

// A ToUnicode map: each code (as its bytes) to its text in UTF-8, from its bfchar and bfrange entries.
std::map<std::string, std::string> unicodeMap(const std::string& cmap) {
    std::map<std::string, std::string> map;
    const std::vector<std::string> tokens = tokensOf(cmap);
    for (size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i] == "beginbfchar") {
            // bfchar entries are pairs of a source code and its UTF-16BE text; the loop stops on
            // endbfchar, which the outer ++i then steps past.
            for (i += 1; i + 1 < tokens.size() && tokens[i] != "endbfchar"; i += 2)
                map[bytesOfHex(tokens[i])] = utf8OfUtf16(bytesOfHex(tokens[i + 1]));
        } else if (tokens[i] == "beginbfrange") {
            // bfrange entries are triples of first code, last code and starting text, each given
            // as hex.
            for (i += 1; i + 2 < tokens.size() && tokens[i] != "endbfrange"; i += 3) {
                std::string code = bytesOfHex(tokens[i]);
                const std::string last = bytesOfHex(tokens[i + 1]);
                std::string text = bytesOfHex(tokens[i + 2]);
                // The code and the text step together through their last bytes: <0003> <0005>
                // <0041> maps 0003 to A, 0004 to B and 0005 to C. Codes compare as byte strings,
                // and the guard caps a range at 65536 steps.
                for (int guard = 0; code <= last && !text.empty() && guard < 65536; ++guard) {
                    map[code] = utf8OfUtf16(text);
                    ++code.back();
                    ++text.back();
                    // Stops once the last byte wraps past FF, so the range cannot start again from
                    // 00.
                    if (code.back() == 0) break;
                }
            }
        }
    }
    return map;
}

// What one font of an appearance stands for: how it is described, and the map its codes are read
// through (none for a one-byte font, whose codes are read as Latin-1).
struct FontAsRead {
    std::string description;
    // Set only for composite fonts. A composite font with no ToUnicode still gets an empty map, so
    // its codes show nothing rather than being read as Latin-1.
    std::optional<std::map<std::string, std::string>> codes;
};

// The lines a content stream draws, a line for each Td or T*: the text of each string shown in it, read
// through the map of the font it is shown in (not the text a marked stretch says it stands for).
std::vector<std::string> shownLines(const std::string& stream,
                                    const std::map<std::string, FontAsRead>& fonts) {
    std::vector<std::string> lines;
    const FontAsRead* font = nullptr;
    const std::vector<std::string> tokens = tokensOf(stream);
    // Strings shown before the first Td or T* belong to no line and are ignored.
    bool open = false;
    // Counts the depth of "<<" so that tokens inside inline dictionaries, such as a marked
    // stretch's properties, are skipped.
    int inDictionary = 0;
    for (size_t i = 0; i < tokens.size(); ++i) {
        const std::string& token = tokens[i];
        if (token == "<<" || token == ">>") {
            inDictionary += token == "<<" ? 1 : -1;
        } else if (inDictionary > 0) {
            continue;
        } else if (token == "Td" || token == "T*") {
            lines.emplace_back();
            open = true;
        } else if (token == "Tf" && i >= 2 && tokens[i - 2].starts_with('/')) {
            const auto found = fonts.find(tokens[i - 2].substr(1));
            font = found == fonts.end() ? nullptr : &found->second;
        } else if (token.starts_with('<') && open) {
            const std::string bytes = bytesOfHex(token);
            if (font != nullptr && font->codes) {
                // Mapped fonts are read as two-byte codes: <00030004> looks up the codes 00 03 and
                // 00 04, and codes the map lacks add nothing.
                for (size_t k = 0; k + 1 < bytes.size(); k += 2) {
                    const auto text = font->codes->find(bytes.substr(k, 2));
                    if (text != font->codes->end()) lines.back() += text->second;
                }
            } else {
                // Each byte is written as the code point of the same number, which is a Latin-1
                // reading.
                for (const char c : bytes) appendUtf8(lines.back(), static_cast<uint8_t>(c));
            }
        }
    }
    // A leading empty line is dropped when others follow: "Td Td <41> Tj" gives ["", "A"], which
    // becomes ["A"].
    if (!lines.empty() && lines.front().empty() && lines.size() > 1) lines.erase(lines.begin());
    return lines;
}

// The filtered data of the stream `reference` ("12 0 R") names, as qpdf reads it.
std::string streamData(const std::filesystem::path& file, const nlohmann::json& reference) {
    if (!reference.is_string()) return "";
    // Only the object number before the first space is passed to qpdf ("12 0 R" gives "12"). A
    // failed run yields whatever standard output held.
    const std::string number = reference.get<std::string>();
    return runTool("qpdf --show-object=" + number.substr(0, number.find(' ')) + " --filtered-stream-data",
                   file, false)
        .output;
}

}  // namespace

std::vector<std::string> qpdfAnnotations(const std::filesystem::path& file) {
    std::vector<std::string> found;
    const std::string refusal = forEachAnnotationQpdfReads(
        file, [&](int page, const nlohmann::json& annotation, const auto&, const auto&) {
            // "/Square" becomes "Square"; an annotation without /Subtype reads as "?".
            const std::string subtype = annotation.value("/Subtype", std::string("/?")).substr(1);
            if (subtype != "Popup") found.push_back(std::to_string(page) + ":" + subtype);
        });
    if (!refusal.empty()) return {refusal};
    return found;
}

// Every number `value` holds as the value it reads as: 100 and 100.000 alike.
void readAsValues(nlohmann::json& value) {
    // Integers and reals alike become doubles, so 100 and 100.000 dump the same.
    if (value.is_number()) value = value.get<double>();
    if (value.is_structured()) {
        for (auto& item : value) readAsValues(item);
    }
}

std::vector<std::string> qpdfAnnotationDictionaries(const std::filesystem::path& file) {
    std::vector<std::string> found;
    const std::string refusal =
        forEachAnnotationQpdfReads(file, [&](int page, nlohmann::json annotation, const auto&, const auto&) {
            if (annotation.contains("/AP")) annotation["/AP"] = "present";
            readAsValues(annotation);
            found.push_back(std::to_string(page) + ": " + annotation.dump());
        });
    if (!refusal.empty()) return {refusal};
    return found;
}

std::vector<TextBoxAsRead> qpdfTextBoxes(const std::filesystem::path& file) {
    std::vector<TextBoxAsRead> boxes;
    // A refusal is not reported here; the list of boxes is then simply empty.
    forEachAnnotationQpdfReads(
        file, [&](int page, const nlohmann::json& annotation, const auto& resolve, const auto& object) {
            if (annotation.value("/Subtype", std::string()) != "/FreeText") return;
            // Fields in declaration order: page, contents, drawn lines, fonts, rectangle.
            TextBoxAsRead box{page, textOf(entryOf(annotation, "/Contents")), {}, "", {}};
            for (const nlohmann::json& number : resolve(entryOf(annotation, "/Rect"))) {
                if (number.is_number()) box.rect.push_back(number.get<double>());
            }
            const nlohmann::json normal = entryOf(resolve(entryOf(annotation, "/AP")), "/N");
            // object gives null unless /N is a reference to a stream, for example when /N is a
            // dictionary of appearance states; the box is then kept with no drawn lines or fonts.
            const nlohmann::json stream = entryOf(object(normal), "stream");
            if (!stream.is_object()) {
                boxes.push_back(std::move(box));
                return;
            }
            const nlohmann::json resources = resolve(entryOf(entryOf(stream, "dict"), "/Resources"));
            const nlohmann::json listed = resolve(entryOf(resources, "/Font"));
            std::map<std::string, FontAsRead> fonts;
            // Font keys are qpdf's names with their slash ("/F1"); they are stored without it so
            // that shownLines can find them by Tf's operand.
            for (const auto& [key, entry] : listed.items()) {
                const nlohmann::json font = resolve(entry);
                if (!font.is_object()) continue;
                FontAsRead read;
                const std::string base = font.value("/BaseFont", std::string());
                // A subset's name, "/ABCDEF+Name", is read without its tag.
                const std::string name = base.size() > 8 && base[7] == '+' ? "/" + base.substr(8) : base;
                read.description = name + " " + font.value("/Encoding", std::string());
                // Only composite fonts get a code map and the embedded and ToUnicode notes; simple
                // fonts are read as Latin-1.
                if (font.value("/Subtype", std::string()) == "/Type0") {
                    const nlohmann::json descendants = resolve(entryOf(font, "/DescendantFonts"));
                    const nlohmann::json descendant = descendants.is_array() && !descendants.empty()
                                                          ? resolve(descendants[0])
                                                          : nlohmann::json();
                    const nlohmann::json descriptor = resolve(entryOf(descendant, "/FontDescriptor"));
                    // Only /FontFile2 counts as embedded.
                    read.description +=
                        entryOf(descriptor, "/FontFile2").is_null() ? " not embedded" : " embedded";
                    // A font without /ToUnicode gives no stream data, hence an empty map and no
                    // "with ToUnicode".
                    const std::string cmap = streamData(file, entryOf(font, "/ToUnicode"));
                    read.codes = unicodeMap(cmap);
                    if (!read.codes->empty()) read.description += " with ToUnicode";
                }
                box.font += (box.font.empty() ? "" : "; ") + read.description;
                fonts[key.substr(1)] = std::move(read);
            }
            box.drawn = shownLines(streamData(file, normal), fonts);
            boxes.push_back(std::move(box));
        });
    return boxes;
}

std::string popplerText(const std::filesystem::path& file, int page, double left, double top, double width,
                        double height) {
    // Rounds points to the whole numbers pdftotext takes: 72.6 is passed as 73.
    const auto whole = [](double points) { return std::to_string(static_cast<long>(std::lround(points))); };
    const std::string pages = std::to_string(page);
    // pdftotext writes beside the file, under the file's name with ".txt" for ".pdf" or ".PDF", or with
    // ".txt" added to any other name.
    std::filesystem::path written = file;
    if (file.extension() == ".pdf" || file.extension() == ".PDF") {
        written.replace_extension(".txt");
    } else {
        written += ".txt";
    }
    runTool("pdftotext -q -f " + pages + " -l " + pages + " -x " + whole(left) + " -y " + whole(top) +
                " -W " + whole(width) + " -H " + whole(height),
            file, false);
    // If pdftotext wrote nothing, the file does not open and the text is empty.
    std::ifstream read(written, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(read)), std::istreambuf_iterator<char>());
    // The text file is removed so that it is not left beside the tested file.
    std::filesystem::remove(written);
    // U+202A to U+202E: the embeddings and overrides, three bytes each from E2 80 AA to E2 80 AE.
    for (size_t at = text.find("\xE2\x80"); at != std::string::npos; at = text.find("\xE2\x80", at)) {
        // With fewer than three bytes left, the last byte reads as 0 and is skipped.
        const auto last = static_cast<uint8_t>(at + 2 < text.size() ? text[at + 2] : 0);
        // After an erase, the search restarts at the same position, so adjacent marks are all
        // removed.
        if (last >= 0xAA && last <= 0xAE) {
            text.erase(at, 3);
        } else {
            at += 3;
        }
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    return text;
}

GreyPage popplerGreyPage(const std::filesystem::path& file, int page, int dpi) {
    const std::string pages = std::to_string(page);
    // With no output root, pdftoppm writes the image to standard output, which is parsed here.
    const ToolRun run =
        runTool("pdftoppm -gray -singlefile -r " + std::to_string(dpi) + " -f " + pages + " -l " + pages,
                file, false);
    // A binary greymap: "P5", width, height and largest value, each after white space, then one byte a pixel.
    std::istringstream header(run.output);
    std::string magic;
    int largest = 0;
    GreyPage grey;
    header >> magic >> grey.width >> grey.height >> largest;
    // tellg sits on the single white-space byte after the largest value, and the pixels start one
    // byte later. A failed header read is caught below by !header.
    const auto start = static_cast<size_t>(header.tellg()) + 1;
    const auto size = static_cast<size_t>(grey.width) * static_cast<size_t>(grey.height);
    // Rejects a failed run, another image kind, a largest value other than 255 (such as a 16-bit
    // greymap) and output shorter than width times height.
    if (run.status != 0 || magic != "P5" || largest != 255 || !header || run.output.size() < start + size)
        return {};
    grey.pixels.assign(run.output.begin() + static_cast<std::ptrdiff_t>(start),
                       run.output.begin() + static_cast<std::ptrdiff_t>(start + size));
    return grey;
}

}  // namespace kivo::testing
