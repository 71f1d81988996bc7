#include "outside_readers.hpp"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include <nlohmann/json.hpp>

namespace kivo::testing {

ToolRun runTool(const std::string& program, const std::filesystem::path& file, bool withErrors) {
    std::string quoted = "'";
    for (char c : file.string()) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    quoted += "'";
    ToolRun run;
    FILE* pipe = ::popen((program + " " + quoted + (withErrors ? " 2>&1" : " 2>/dev/null")).c_str(), "r");
    if (pipe == nullptr) return run;
    char chunk[4096];
    while (std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) run.output.append(chunk, n);
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

bool haveTool(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

bool haveOutsideReaders() { return haveTool("qpdf") && haveTool("pdfinfo"); }

int popplerPageCount(const std::filesystem::path& file) {
    const ToolRun info = runTool("pdfinfo", file);
    if (info.status != 0) return -1;
    std::istringstream lines(info.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("Pages:")) return std::stoi(line.substr(6));
    }
    return -1;
}

std::vector<int> popplerRotations(const std::filesystem::path& file) {
    const int pages = popplerPageCount(file);
    std::vector<int> turns;
    if (pages < 1) return turns;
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
    const nlohmann::json parsed = nlohmann::json::parse(run.output, nullptr, false);
    std::vector<std::pair<std::string, std::string>> fields;
    if ((run.status != 0 && run.status != 3) || parsed.is_discarded() || !parsed.contains("acroform"))
        return fields;
    for (const nlohmann::json& field : parsed["acroform"]["fields"]) {
        const nlohmann::json& value = field["value"];
        fields.emplace_back(field.value("fullname", ""), value.is_string() ? value.get<std::string>() : "");
    }
    return fields;
}

std::string outsideView(const std::filesystem::path& file) {
    const ToolRun check = runTool("qpdf --check", file);
    if (check.status != 0) return "qpdf rejects it: " + check.output;
    const int pages = popplerPageCount(file);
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
    const nlohmann::json& objects = parsed["qpdf"][1];
    const auto object = [&](const nlohmann::json& value) -> nlohmann::json {
        if (!value.is_string()) return nlohmann::json();
        const std::string key = "obj:" + value.get<std::string>();
        return objects.contains(key) ? objects[key] : nlohmann::json();
    };
    const auto resolve = [&](const nlohmann::json& value) -> nlohmann::json {
        return value.is_string() ? object(value).value("value", nlohmann::json()) : value;
    };
    int number = 0;
    for (const nlohmann::json& page : parsed["pages"]) {
        ++number;
        const nlohmann::json dictionary = resolve(page["object"]);
        if (!dictionary.is_object() || !dictionary.contains("/Annots")) continue;
        const nlohmann::json annotations = resolve(dictionary["/Annots"]);
        if (!annotations.is_array()) continue;
        for (const nlohmann::json& entry : annotations) {
            const nlohmann::json annotation = resolve(entry);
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
    return written.starts_with("u:") ? written.substr(2) : written;
}

// The text of each "<hex> Tj" of a content stream, its one-byte codes read as Latin-1.
std::vector<std::string> shownStrings(const std::string& stream) {
    std::vector<std::string> shown;
    for (size_t at = stream.find(" Tj"); at != std::string::npos; at = stream.find(" Tj", at + 3)) {
        const size_t open = stream.rfind('<', at);
        if (open == std::string::npos || stream[at - 1] != '>') continue;
        std::string text;
        for (size_t i = open + 1; i + 1 < at - 1; i += 2) {
            const auto code = static_cast<unsigned char>(std::stoi(stream.substr(i, 2), nullptr, 16));
            if (code < 0x80) {
                text += static_cast<char>(code);
            } else {
                text += static_cast<char>(0xC0 | code >> 6);
                text += static_cast<char>(0x80 | (code & 0x3F));
            }
        }
        shown.push_back(text);
    }
    return shown;
}

}  // namespace

std::vector<std::string> qpdfAnnotations(const std::filesystem::path& file) {
    std::vector<std::string> found;
    const std::string refusal = forEachAnnotationQpdfReads(
        file, [&](int page, const nlohmann::json& annotation, const auto&, const auto&) {
            const std::string subtype = annotation.value("/Subtype", std::string("/?")).substr(1);
            if (subtype != "Popup") found.push_back(std::to_string(page) + ":" + subtype);
        });
    if (!refusal.empty()) return {refusal};
    return found;
}

std::vector<TextBoxAsRead> qpdfTextBoxes(const std::filesystem::path& file) {
    std::vector<TextBoxAsRead> boxes;
    forEachAnnotationQpdfReads(
        file, [&](int page, const nlohmann::json& annotation, const auto& resolve, const auto& object) {
            if (annotation.value("/Subtype", std::string()) != "/FreeText") return;
            TextBoxAsRead box{page, textOf(entryOf(annotation, "/Contents")), {}, ""};
            const nlohmann::json normal = entryOf(resolve(entryOf(annotation, "/AP")), "/N");
            const nlohmann::json stream = entryOf(object(normal), "stream");
            if (stream.is_object()) {
                const nlohmann::json resources = resolve(entryOf(entryOf(stream, "dict"), "/Resources"));
                const nlohmann::json font = resolve(entryOf(resolve(entryOf(resources, "/Font")), "/Helv"));
                if (font.is_object())
                    box.font =
                        font.value("/BaseFont", std::string()) + " " + font.value("/Encoding", std::string());
                const std::string number = normal.get<std::string>();
                box.drawn = shownStrings(runTool("qpdf --show-object=" + number.substr(0, number.find(' ')) +
                                                     " --filtered-stream-data",
                                                 file, false)
                                             .output);
            }
            boxes.push_back(std::move(box));
        });
    return boxes;
}

GreyPage popplerGreyPage(const std::filesystem::path& file, int page, int dpi) {
    const std::string pages = std::to_string(page);
    const ToolRun run =
        runTool("pdftoppm -gray -singlefile -r " + std::to_string(dpi) + " -f " + pages + " -l " + pages,
                file, false);
    // A binary greymap: "P5", width, height and largest value, each after white space, then one byte a pixel.
    std::istringstream header(run.output);
    std::string magic;
    int largest = 0;
    GreyPage grey;
    header >> magic >> grey.width >> grey.height >> largest;
    const auto start = static_cast<size_t>(header.tellg()) + 1;
    const auto size = static_cast<size_t>(grey.width) * static_cast<size_t>(grey.height);
    if (run.status != 0 || magic != "P5" || largest != 255 || !header || run.output.size() < start + size)
        return {};
    grey.pixels.assign(run.output.begin() + static_cast<std::ptrdiff_t>(start),
                       run.output.begin() + static_cast<std::ptrdiff_t>(start + size));
    return grey;
}

}  // namespace kivo::testing
