/*
 * Checks CommandJSON, the codec for messages on the Kivo PDF socket: requests, responses, progress
 * events and the records they carry. Encoding is pinned to exact bytes. Keys come in byte order,
 * slashes are escaped, each message ends in one newline, ill-formed UTF-8 is replaced and
 * non-finite numbers are refused. Decoding is checked for strictness: required fields, exact wire
 * names, whole-number integers, nearest-double reading, capped nesting, the last of equal keys
 * winning, and error paths that name the failing field. Fully populated records must round-trip to
 * equal values and identical bytes.
 */
#include "core/command_json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <variant>

#include "full_records.hpp"

namespace kivo {
namespace {

TEST(CommandJSONEncoding, GoldenBytes) {
    CommandResult pong;
    pong.pong = true;
    CommandResult order;
    order.annotations = std::vector<AnnotationInfo>{};
    // Keys sort by raw bytes, not ignoring case. Uppercase P1 comes before p2, and Ink before ink,
    // at every level of the nested map.
    order.annotationSubtypes = std::map<std::string, std::map<std::string, std::int64_t>>{
        {"p2", {{"ink", 1}, {"Ink", 2}}}, {"P1", {{"Link", 3}}}};
    CommandResult badKeys;
    // Both invalid keys turn into the same replaced key. The expected output keeps one entry, the
    // value of the later key in byte order, so the object never repeats a key.
    badKeys.metadata = std::map<std::string, std::string>{{"a\xFE", "1"}, {"a\xFF", "2"}, {"b", "3"}};
    // A ping with empty params still writes params as {}, while its absent optional fields are
    // left out.
    CommandRequest ping{"1",          CommandMethod::ping, {}, std::nullopt, CommandChannel::cli,
                        std::nullopt, std::nullopt};

    struct Case {
        const char* name;
        std::string actual;
        std::string expected;
    };
    // encode adds the newline that ends a message on the wire, while encodeBody gives the bare
    // JSON. Slashes inside strings are written as \/. Absent optionals are omitted rather than
    // written as null, but empty lists are written as [], so an empty AnswerUsage is just {}. The
    // enum value ask is written as ask_document.
    const Case cases[] = {
        {"failure",
         CommandJSON::encode(CommandResponse::failure("7", FailureCode::notFound,
                                                      "No page 1/2 at /tmp/a.pdf. Nothing changed.")),
         "{\"error\":{\"code\":\"not_found\",\"message\":\"No page 1\\/2 at \\/tmp\\/a.pdf. Nothing "
         "changed.\"},"
         "\"id\":\"7\",\"ok\":false}\n"},
        {"pong only", CommandJSON::encode(CommandResponse::success("1", pong)),
         "{\"id\":\"1\",\"ok\":true,\"result\":{\"pong\":true}}\n"},
        {"byte order of keys", CommandJSON::encodeBody(order),
         "{\"annotationSubtypes\":{\"P1\":{\"Link\":3},\"p2\":{\"Ink\":2,\"ink\":1}},\"annotations\":[]}"},
        {"request", CommandJSON::encode(ping),
         "{\"channel\":\"cli\",\"id\":\"1\",\"method\":\"ping\",\"params\":{}}\n"},
        {"progress", CommandJSON::encode(CommandProgress{"progress", "9", CommandPhase::readingText, 2, 5}),
         "{\"completed\":2,\"event\":\"progress\",\"id\":\"9\",\"phase\":\"reading_text\",\"total\":5}\n"},
        {"answer without optionals",
         CommandJSON::encodeBody(AssistantAnswer{"a", {}, {}, false, "page", false, 0}),
         "{\"citations\":[],\"fromDocument\":false,\"proposals\":[],\"revision\":0,\"scan\":false,\"scope\":"
         "\"page\","
         "\"text\":\"a\"}"},
        {"refusal", CommandJSON::encodeBody(ProposedEdit{"O", "s", "no", std::nullopt, {}, 1}),
         "{\"expectedRevision\":1,\"limitation\":\"no\",\"operationId\":\"O\",\"params\":{},\"summary\":"
         "\"s\"}"},
        {"empty usage", CommandJSON::encodeBody(AnswerUsage{}), "{}"},
        {"selection without rect", CommandJSON::encodeBody(ContextSelection{"P", 0, "t", std::nullopt}),
         "{\"pageId\":\"P\",\"pageIndex\":0,\"text\":\"t\"}"},
        {"field without checked",
         CommandJSON::encodeBody(FormFieldInfo{"n", "text", "", false, "P", {}, std::nullopt, false}),
         "{\"multiline\":false,\"name\":\"n\",\"options\":[],\"pageId\":\"P\",\"readOnly\":false,\"type\":"
         "\"text\","
         "\"value\":\"\"}"},
        {"ask travels as ask_document", CommandJSON::encodeBody(CommandMethod::ask), "\"ask_document\""},
        {"bad map keys stay unique", CommandJSON::encodeBody(badKeys),
         "{\"metadata\":{\"a\xEF\xBF\xBD\":\"2\",\"b\":\"3\"}}"},
    };
    // The case name is attached to each failure so a mismatch shows which record went wrong.
    for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
}

TEST(CommandJSONEncoding, StringsAndNumbers) {
    struct Case {
        std::string input;
        const char* expected;
    };
    const Case strings[] = {
        {"a/b\"c\\d", R"("a\/b\"c\\d")"},
        {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
        {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
        {"gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80", "\"gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80\""},
        // Ill-formed UTF-8 never reaches the wire: each bad sequence becomes U+FFFD.
        {"a\xFF"
         "b\xC3",
         "\"a\xEF\xBF\xBD"
         "b\xEF\xBF\xBD\""},
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    for (const auto& c : strings) {
        // The input goes into the code field of an error payload with an empty message, so only
        // the escaping of that one string varies.
        CommandErrorPayload payload{c.input, ""};
        EXPECT_EQ(CommandJSON::encodeBody(payload),
                  std::string("{\"code\":") + c.expected + ",\"message\":\"\"}");
    }

    // Numbers get the shortest text that reads back to the same double. Whole values drop the
    // decimal point, negative zero prints as 0, and very large or tiny values switch to exponent
    // form such as 1e+22.
    const std::pair<double, const char*> numbers[] = {
        {0.1, "0.1"},
        {2.0, "2"},
        {-0.0, "0"},
        {1e22, "1e+22"},
        {5e-324, "5e-324"},
        {73.44, "73.44"},
        {1.0 / 3.0, "0.3333333333333333"},
    };
    for (const auto& [value, text] : numbers) {
        const auto encoded = CommandJSON::encodeBody(PDFPoint{value, 0});
        EXPECT_EQ(encoded, std::string("{\"x\":") + text + ",\"y\":0}");
        // Decoding each encoded value must give back the identical double. -0.0 passes because it
        // compares equal to 0.
        EXPECT_EQ(CommandJSON::decode<PDFPoint>(encoded).x, value);
    }
}

TEST(CommandJSONEncoding, NonFiniteNumbersAreErrors) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    // NaN and both infinities have no JSON form, so encoding a request that carries one in scale
    // throws CommandEncodingError instead of writing text.
    for (double bad : {std::nan(""), inf, -inf}) {
        CommandParams params;
        params.scale = bad;
        CommandRequest request{"1", CommandMethod::renderPage, params, std::nullopt, CommandChannel::ui, {},
                               {}};
        EXPECT_THROW((void)CommandJSON::encode(request), CommandEncodingError);
    }
}

TEST(CommandJSONEncoding, WriterRefusesKeysOutOfOrder) {
    std::string out;
    JsonWriter writer(out);
    // JsonWriter requires each key in an object to sort strictly after the one before it.
    writer.beginObject();
    writer.key("b");
    writer.integer(1);
    // An earlier key is refused, and so is repeating the same key.
    EXPECT_THROW(writer.key("a"), CommandEncodingError);
    EXPECT_THROW(writer.key("b"), CommandEncodingError);
}

TEST(CommandJSONRoundTrip, EveryFieldSurvives) {
    // fullParams and fullResult set every field, so any field the encoder drops or the decoder
    // ignores shows up as an inequality.
    CommandRequest request{"R1", CommandMethod::addContent, fullParams(), 7, CommandChannel::mcp, "OP", true};
    const auto requestLine = CommandJSON::encode(request);
    ASSERT_EQ(requestLine.back(), '\n');
    // The only newline is the final byte, so one message never spans two lines.
    ASSERT_EQ(requestLine.find('\n'), requestLine.size() - 1);
    const auto withoutNewline = std::string_view(requestLine).substr(0, requestLine.size() - 1);
    const auto decodedRequest = CommandJSON::decodeRequest(withoutNewline);
    EXPECT_EQ(decodedRequest, request);

    const auto response = CommandResponse::success("R1", fullResult());
    const auto body = CommandJSON::encodeBody(response);
    const auto decoded = CommandJSON::decodeResponse(body);
    EXPECT_EQ(decoded, response);
    // Equal values give identical bytes.
    EXPECT_EQ(CommandJSON::encodeBody(decoded), body);
}

TEST(CommandJSONDecoding, Requests) {
    struct Case {
        std::string line;
        bool decodes;
    };
    // Nested `levels` deep; the message's own object is one level more.
    const auto nested = [](int levels) {
        return std::string(static_cast<size_t>(levels), '[') + "0" +
               std::string(static_cast<size_t>(levels), ']');
    };
    // maxNestingDepth counts the message object itself. The last two cases therefore put most
    // minus one levels inside a value, which decodes, and most levels, which is refused.
    const int most = CommandJSON::maxNestingDepth;
    // Rules pinned here: params is required and must be an object. Method and channel names must
    // match exactly, so ask and UI fail. Unknown keys are ignored at any depth, and
    // expectedRevision may be null but not a fraction. The id must be a string, and progress must
    // not be a string. A rect missing top fails, as does a null inside a string list and a number
    // beyond double range. The top level must be one object with nothing after it.
    const Case cases[] = {
        {R"({"id":"1","method":"ping","params":{},"channel":"cli"})", true},
        {R"({"id":"1","method":"ping","channel":"cli"})", false},
        {R"({"id":"1","method":"ask","params":{},"channel":"cli"})", false},
        {R"({"id":"1","method":"ask_document","params":{},"channel":"cli"})", true},
        {R"({"id":"1","method":"ping","params":{},"channel":"UI"})", false},
        {R"({"id":"1","method":"ping","params":{"foo":1},"channel":"cli","foo":{"bar":[1,{}]}})", true},
        {R"({"id":"1","method":"ping","params":{},"channel":"cli","expectedRevision":null})", true},
        {R"({"id":"1","method":"ping","params":{},"channel":"cli","expectedRevision":3.5})", false},
        {R"({"id":1,"method":"ping","params":{},"channel":"cli"})", false},
        {R"({"id":null,"method":"ping","params":{},"channel":"cli"})", false},
        {R"({"id":"1","method":"ping","params":{},"channel":"cli","progress":"yes"})", false},
        {R"({"id":"1","method":"ping","params":{"rect":{"left":1,"bottom":2,"right":3}},"channel":"cli"})",
         false},
        {R"({"id":"1","method":"ping","params":{"pageIds":["a",null]},"channel":"cli"})", false},
        {R"({"id":"1","method":"ping","params":{"limit":1e400},"channel":"cli"})", false},
        {R"({"id":"1","method":"ping","params":[],"channel":"cli"})", false},
        {R"([{"id":"1","method":"ping","params":{},"channel":"cli"}])", false},
        {R"({"id":"1","method":"ping","params":{},"channel":"cli"} x)", false},
        {"", false},
        {"{", false},
        // Of equal keys the last one counts, for every reader of the line alike.
        {R"({"id":"1","method":"ping","params":{},"channel":"UI","channel":"cli"})", true},
        {R"({"id":"1","method":"ping","params":{},"channel":"cli","channel":"UI"})", false},
        // An escaped surrogate must be half of a pair: the text it stands for is Unicode.
        {R"({"id":"\ud83d\ude00","method":"ping","params":{},"channel":"cli"})", true},
        {R"({"id":"\udc00","method":"ping","params":{},"channel":"cli"})", false},
        {R"({"id":"\ud800","method":"ping","params":{},"channel":"cli"})", false},
        // A key is text too, even one no reader looks for.
        {R"({"id":"1","method":"ping","params":{"\udc00":1},"channel":"cli"})", false},
        // Brackets inside a string do not nest, whatever its escapes; outside, one level too many is refused.
        {R"({"id":"\"\\)" + nested(most) + R"(","method":"ping","params":{},"channel":"cli","x":)" +
             nested(most - 1) + "}",
         true},
        {R"({"id":"\\","method":"ping","params":{},"channel":"cli","x":)" + nested(most) + "}", false},
    };
    // Each line states whether it must decode, and the line itself is printed on failure.
    for (const auto& c : cases) {
        if (c.decodes) {
            EXPECT_NO_THROW((void)CommandJSON::decodeRequest(c.line)) << c.line;
        } else {
            EXPECT_THROW((void)CommandJSON::decodeRequest(c.line), CommandDecodingError) << c.line;
        }
    }

    // A minimal request leaves every optional unset and decodes params equal to a
    // default-constructed CommandParams.
    const auto plain = CommandJSON::decodeRequest(cases[0].line);
    EXPECT_FALSE(plain.expectedRevision || plain.operationId || plain.progress);
    EXPECT_EQ(plain.params, CommandParams{});
    // The wire name ask_document decodes back to CommandMethod::ask.
    EXPECT_EQ(CommandJSON::decodeRequest(cases[3].line).method, CommandMethod::ask);
    // A line that is not UTF-8 fails as CommandCodecError, the type whose notUTF8 message is
    // pinned at the end of this file.
    EXPECT_THROW((void)CommandJSON::decodeRequest("{\"id\":\"\xC3\"}"), CommandCodecError);
}

TEST(CommandJSONDecoding, IntegersAcceptWholeNumbersOnly) {
    // A number written as a float but whole, such as 3.0 or 1e2, is taken as
    // an integer; a fraction or a value outside 64 bits is refused.
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        {"3", 3},
        {"3.0", 3},
        {"1e2", 100},
        {"-0.0", 0},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"3.5", std::nullopt},
        {"9223372036854775808", std::nullopt},
        {"9.3e18", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"0e99999999999", 0},
        {"-0E+400", 0},
        {"1e300", std::nullopt},
        {"\"3\"", std::nullopt},
        {"true", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        // Each number is placed as the x of a RenderTile whose other fields are valid, so x alone
        // decides. The cases show the integer rules: 9.3e18 is past the 64-bit range, zero with
        // any exponent is 0, and a quoted number or a boolean is refused.
        const std::string json = std::string("{\"x\":") + text + ",\"y\":0,\"width\":1,\"height\":1}";
        if (expected) {
            EXPECT_EQ(CommandJSON::decode<RenderTile>(json).x, *expected) << text;
        } else {
            EXPECT_THROW((void)CommandJSON::decode<RenderTile>(json), CommandDecodingError) << text;
        }
    }
}

// Every number reads as the nearest double, however many digits it is written with and however
// large its exponent; one past the largest double is refused, one below the smallest reads as zero.
TEST(CommandJSONDecoding, NumbersReadAsTheNearestDouble) {
    // This is a 1 followed by 99 zeros. Four copies joined make a 400-digit number just above
    // 1e399, which is past the largest double. With e-390 appended it is 1e9 plus parts far below
    // a double's precision, so it reads as exactly 1e9.
    const std::string hundredDigits = "1" + std::string(99, '0');
    // 1.7976931348623157e308 is the largest double and reads exactly, while the value ending in
    // 159 lies past the rounding boundary and is refused. A zero with any exponent reads as zero.
    // A nonzero value with a huge negative exponent underflows to zero rather than failing.
    const std::pair<std::string, std::optional<double>> cases[] = {
        {"0.184467440737095516159", 0.184467440737095516159},
        {"3.57305959472317e-339", 0.0},
        {"2.4703282292062327e-324", 0.0},
        {"4.9406564584124654e-324", 4.9406564584124654e-324},
        {"1e-400", 0.0},
        {"0.000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "00000000000000000000000000000000000000000000000000000000000000000001",
         0.0},
        {"1.7976931348623157e308", 1.7976931348623157e308},
        {"1.7976931348623159e308", std::nullopt},
        {"2e308", std::nullopt},
        {"-2e308", std::nullopt},
        {"123456789012345678901234567890", 123456789012345678901234567890.0},
        {"0e99999999999", 0.0},
        {"-0.000e999", 0.0},
        {"0e-99999999999", 0.0},
        {"1e-99999999999", 0.0},
        {hundredDigits + hundredDigits + hundredDigits + hundredDigits + "e-390", 1e9},
        {"1e309", std::nullopt},
        {"0.1e310", std::nullopt},
        {hundredDigits + hundredDigits + hundredDigits + hundredDigits, std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        // Each number is placed as the left of a PDFRect whose other sides are valid.
        const std::string json = R"({"left":)" + text + R"(,"bottom":0,"right":1,"top":1})";
        if (expected) {
            EXPECT_EQ(CommandJSON::decode<PDFRect>(json).left, *expected) << text;
        } else {
            EXPECT_THROW((void)CommandJSON::decode<PDFRect>(json), CommandDecodingError) << text;
        }
    }
    // Of equal keys in a map, only the last is read.
    const auto answer =
        CommandJSON::decodeResponse(R"({"id":"1","ok":true,"result":{"metadata":{"a":null,"a":"2"}}})");
    ASSERT_TRUE(answer.result && answer.result->metadata);
    EXPECT_EQ(*answer.result->metadata, (std::map<std::string, std::string>{{"a", "2"}}));
}

TEST(CommandJSONDecoding, Records) {
    const auto rect = CommandJSON::decode<PDFRect>(R"({"left":1,"bottom":2,"right":3,"top":4})");
    // width is right minus left and height is top minus bottom, with no normalising. So a
    // rectangle whose right lies left of its left has width 4 - 10 = -6.
    EXPECT_EQ(rect.width(), 2);
    EXPECT_EQ(rect.height(), 2);
    EXPECT_EQ((PDFRect{10, 0, 4, 0}).width(), -6);
    // A null path and a missing usage both decode as empty optionals.
    EXPECT_FALSE(CommandJSON::decode<DocumentSummary>(
                     R"({"sessionId":"S","path":null,"pageCount":1,"revision":0,"readOnly":false})")
                     .path);
    EXPECT_FALSE(
        CommandJSON::decode<AssistantAnswer>(R"({"text":"","citations":[],"proposals":[],"scan":false,)"
                                             R"("scope":"page","fromDocument":false,"revision":0})")
            .usage);

    // Each decodes a line missing or mistyping one value; the error names where.
    const std::pair<std::function<void()>, const char*> failures[] = {
        {[] {
             (void)CommandJSON::decode<FormFieldInfo>(
                 R"({"name":"n","type":"text","value":"","readOnly":false,"pageId":"P","multiline":false})");
         },
         "options"},
        {[] {
             (void)CommandJSON::decode<RecoveryInfo>(
                 R"({"recoveryId":"R","revision":1,"pageCount":1,"dirty":false})");
         },
         "updatedAt"},
        {[] {
             (void)CommandJSON::decode<AssistantAnswer>(
                 R"({"text":"","citations":[],"proposals":[],"scan":false,"scope":"page","revision":0})");
         },
         "fromDocument"},
        {[] {
             (void)CommandJSON::decode<CommandProgress>(
                 R"({"event":"progress","id":"1","phase":"started","total":0})");
         },
         "completed"},
        {[] {
             (void)CommandJSON::decode<CommandProgress>(
                 R"({"event":"progress","id":"1","phase":"Started","completed":0,"total":0})");
         },
         "phase"},
        {[] {
             (void)CommandJSON::decodeResponse(R"({"id":"1","ok":true,"result":{"metadata":{"Title":1}}})");
         },
         "result.metadata.Title"},
        {[] {
             (void)CommandJSON::decodeResponse(
                 R"({"id":"1","ok":true,"result":{"annotationSubtypes":{"P":{"Ink":1.5}}}})");
         },
         "result.annotationSubtypes.P.Ink"},
        {[] {
             (void)CommandJSON::decodeResponse(
                 R"({"id":"1","ok":true,"result":{"pages":[{"id":"P","index":0,"width":1,"height":1,"rotation":0},)"
                 R"({"id":"Q"}]}})");
         },
         "result.pages[1].height"},
    };
    // path() locates the failing value in dotted form, starting from the message. Map keys become
    // segments and array positions appear in brackets, as in result.pages[1].height. A wrongly
    // cased phase is reported at phase itself.
    for (const auto& [decode, path] : failures) {
        try {
            decode();
            ADD_FAILURE() << "decoded despite a bad " << path;
        } catch (const CommandDecodingError& e) {
            EXPECT_EQ(e.path(), path);
        }
    }
}

TEST(CommandJSONDecoding, NestingIsCapped) {
    const auto nested = [](int depth) {
        return R"({"id":"1","ok":true,"extra":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
    };
    // The cap counts the outer object: maxNestingDepth minus one arrays inside it decode, while
    // maxNestingDepth arrays are refused. A million opening brackets are refused as well.
    EXPECT_NO_THROW((void)CommandJSON::decodeResponse(nested(CommandJSON::maxNestingDepth - 1)));
    EXPECT_THROW((void)CommandJSON::decodeResponse(nested(CommandJSON::maxNestingDepth)),
                 CommandDecodingError);
    EXPECT_THROW((void)CommandJSON::decodeResponse(nested(1'000'000)), CommandDecodingError);
}

TEST(CommandJSONDecoding, Replies) {
    const std::string progress =
        R"({"event":"progress","id":"1","phase":"searching","completed":1,"total":3})";
    // Pads the progress event with trailing spaces to an exact byte count. The size must be at
    // least the event's own length.
    const auto padded = [&](std::size_t size) { return progress + std::string(size - progress.size(), ' '); };

    // decodeReply tells progress events from responses, and a 1,023-byte line can still be a
    // progress event.
    const auto asProgress = CommandJSON::decodeReply(padded(1023));
    ASSERT_TRUE(std::holds_alternative<CommandProgress>(asProgress));
    EXPECT_EQ(std::get<CommandProgress>(asProgress).phase, CommandPhase::searching);
    // From 1,024 bytes on a line is always a response, which this one is not.
    EXPECT_THROW((void)CommandJSON::decodeReply(padded(1024)), CommandDecodingError);
    const std::string capitalised =
        R"({"event":"Progress","id":"1","phase":"searching","completed":1,"total":3})";
    // The event name must be progress exactly. With a capital letter the line is refused instead
    // of being read as some other reply.
    EXPECT_THROW((void)CommandJSON::decodeReply(capitalised), CommandDecodingError);
    // A minimal response with only id and ok decodes as a CommandResponse.
    const auto response = CommandJSON::decodeReply(R"({"id":"1","ok":true})");
    ASSERT_TRUE(std::holds_alternative<CommandResponse>(response));
    EXPECT_TRUE(std::get<CommandResponse>(response).ok);
    EXPECT_THROW((void)CommandJSON::decodeReply("\xFF"), CommandCodecError);
}

TEST(CommandVocabulary, WireNames) {
    // Wire names are snake_case and case-sensitive. fromRawValue gives nullopt for any other
    // spelling, including the short ask and a capitalised Ping.
    EXPECT_EQ(fromRawValue<CommandMethod>("render_page"), CommandMethod::renderPage);
    EXPECT_EQ(rawValue(CommandMethod::cancel), "cancel");
    EXPECT_EQ(rawValue(CommandPhase::readingText), "reading_text");
    EXPECT_EQ(fromRawValue<CommandMethod>("ask"), std::nullopt);
    EXPECT_EQ(fromRawValue<CommandMethod>("Ping"), std::nullopt);
    EXPECT_EQ(fromRawValue<CommandChannel>("mcp"), CommandChannel::mcp);
    EXPECT_EQ(rawValue(FailureCode::invalidJSON), "invalid_json");
    EXPECT_EQ(rawValue(FailureCode::passwordRequired), "password_required");
    EXPECT_EQ(fromRawValue<FailureCode>("Cancelled"), std::nullopt);
    // Every code reads back from its own wire name.
    for (std::size_t i = 0; i < failureCodeWireNames.size(); ++i) {
        // Each index is cast to FailureCode, so the enum's values must run from 0 in the order of
        // failureCodeWireNames.
        const auto code = static_cast<FailureCode>(i);
        EXPECT_EQ(fromRawValue<FailureCode>(rawValue(code)), code) << rawValue(code);
    }
    // A client reads a peer's code it does not know as one, a failure no handler singles out.
    EXPECT_EQ(failureCodeOf("write_failed"), FailureCode::unrecognized);
    // Unlike fromRawValue above, failureCodeOf never gives nullopt. An unknown or miscased name
    // becomes unrecognized, while known names map to their own codes.
    EXPECT_EQ(failureCodeOf("Cancelled"), FailureCode::unrecognized);
    EXPECT_EQ(failureCodeOf("worker_stopped"), FailureCode::workerStopped);
    EXPECT_EQ(failureCodeOf("password_required"), FailureCode::passwordRequired);
    // SaveMode's wire names are camelCase, unlike the snake_case names of the other enums here, so
    // save_as is refused.
    const std::pair<SaveMode, std::string_view> saveModes[] = {
        {SaveMode::save, "save"}, {SaveMode::saveAs, "saveAs"}, {SaveMode::saveCopy, "saveCopy"}};
    for (const auto& [mode, name] : saveModes) {
        EXPECT_EQ(rawValue(mode), name);
        EXPECT_EQ(fromRawValue<SaveMode>(name), mode) << name;
    }
    EXPECT_EQ(fromRawValue<SaveMode>("save_as"), std::nullopt);
    const std::pair<AnswerEnd, std::string_view> answerEnds[] = {{AnswerEnd::cancelled, "cancelled"},
                                                                 {AnswerEnd::timedOut, "timed_out"},
                                                                 {AnswerEnd::length, "length"},
                                                                 {AnswerEnd::disconnected, "disconnected"}};
    for (const auto& [end, name] : answerEnds) {
        EXPECT_EQ(rawValue(end), name);
        EXPECT_EQ(fromRawValue<AnswerEnd>(name), end) << name;
    }
    // lineTooLong writes the byte count it is given into its message, and notUTF8 has a fixed
    // sentence.
    EXPECT_EQ(CommandCodecError::lineTooLong(67108865).what(),
              std::string("A message on the Kivo PDF socket passed 67108865 bytes without ending."));
    EXPECT_EQ(CommandCodecError::notUTF8().what(),
              std::string("A message on the Kivo PDF socket was not UTF-8."));
}

}  // namespace
}  // namespace kivo
