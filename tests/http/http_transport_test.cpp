/*
 * Runs the HTTP transport against a local fake server to check how it splits streamed lines, keeps
 * its idle and total time limits, reacts to stop tokens, follows redirects, bypasses proxies for
 * loopback, caps what it reads and reports refused ports. In each test a FakeHttpServer handler
 * scripts what one connection sends and when it pauses, while the client blocks in Http::stream or
 * Http::fetch. The test then checks either the reply or the kind of TransportError thrown.
 * Handlers run apart from the calling thread, so promises carry what the server saw back to the
 * test. The helpers at, get and failureOf keep the test bodies down to a request and an expected
 * result or error kind.
 */
#include "http/http_transport.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <utility>

#include "fake_http_server.hpp"
#include "scoped_env.hpp"

namespace kivo {
namespace {

using namespace std::chrono_literals;
using testing::FakeConnection;
using testing::FakeHttpServer;
using testing::RecordedRequest;
using Clock = std::chrono::steady_clock;

// Parses a URL the test built itself; a parse failure is reported with the URL as its message.
Http::Address at(const std::string& url) {
    auto address = Http::Address::parse(url);
    EXPECT_TRUE(address) << url;
    return std::move(*address);
}

// The default limits of 5 and 10 seconds are far above what the quickly answering servers need;
// the time-limit tests pass 0.3 and 0.8 instead.
Http::Request get(const std::string& url, double idle = 5, double total = 10) {
    Http::Request request("GET", at(url));
    request.idleSeconds = idle;
    request.totalSeconds = total;
    return request;
}

// Only a TransportError is caught, and its kind is returned; any other exception escapes to the
// test. A call that returns normally records a failure and yields Kind::other, so the caller's
// comparison fails as well.
Http::TransportError::Kind failureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const Http::TransportError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no transport error";
    return Http::TransportError::Kind::other;
}

TEST(HttpTransport, SplitsLinesOnlyAtLineFeedsAndCarriageReturns) {
    // Each piece is sent and then followed by a 20 ms pause, so each one reaches the client as its
    // own read and the CR ending one read really is parted from its LF.
    FakeHttpServer server([](const RecordedRequest&, FakeConnection& connection) {
        connection.startBody(200);
        // CR at the end of one write, its LF in the next; U+2028 and U+0085 stay inside lines.
        for (const std::string_view piece :
             {"one\r", "\ntwo\rthree\n\n", "li\xE2\x80", "\xA8ne\xC2\x85x\n", "last"}) {
            connection.send(piece);
            connection.pause(20ms);
        }
    });
    std::vector<std::string> lines;
    const auto reply = Http::stream(get(server.url() + "/s"),
                                    [&](std::string_view line) {
                                        lines.emplace_back(line);
                                        // Returning false does not end the stream: every line,
                                        // including the last one that has no line end, reaches
                                        // this callback.
                                        return false;
                                    },
                                    {});
    EXPECT_EQ(reply.status, 200);
    // "one\r" followed by "\n" gives only "one", not an extra empty line. "two\rthree" splits at
    // the lone CR, "\n\n" yields one empty line, and the unterminated "last" is delivered when the
    // body ends.
    EXPECT_EQ(lines,
              (std::vector<std::string>{"one", "two", "three", "", "li\xE2\x80\xA8ne\xC2\x85x", "last"}));
}

// Each server would go on for ten seconds, far past the limits: the client hangs up on it with "timed out"
// before it is through, and never before the idle limit has passed.
TEST(HttpTransport, KeepsItsTimeLimits) {
    // A pause returns false when the client hung up, so serve returns true only if the server got
    // through its whole script.
    struct Case {
        const char* name;
        // Whether the server was through with all it meant to do.
        std::function<bool(FakeConnection&)> serve;
    };
    const Case cases[] = {
        {"silent after the headers",
         [](FakeConnection& c) {
             // One line and then silence: the 0.3 s idle limit is what ends this case.
             c.startBody(200);
             c.send("first\n");
             return c.pause(10s);
         }},
        {"trickling past the total",
         [](FakeConnection& c) {
             // One byte every 100 ms keeps each gap under the 0.3 s idle limit, so only the 0.8 s
             // total can end this case, after about eight bytes.
             c.startBody(200);
             for (int i = 0; i < 100; ++i) {
                 if (!c.pause(100ms)) return false;
                 c.send("x");
             }
             return true;
         }},
        {"no answer at all", [](FakeConnection& c) { return c.pause(10s); }},
    };
    for (const auto& c : cases) {
        std::promise<bool> through;
        // The promise is read after the call returns, which blocks until the handler's pause has
        // ended.
        FakeHttpServer server([&](const RecordedRequest&, FakeConnection& connection) {
            through.set_value(c.serve(connection));
        });
        const auto started = Clock::now();
        EXPECT_EQ(failureOf([&] {
                      Http::stream(get(server.url(), 0.3, 0.8), [](std::string_view) { return false; }, {});
                  }),
                  Http::TransportError::Kind::timedOut)
            << c.name;
        // The lower bound is just under the 0.3 s idle limit, leaving slack for clock granularity.
        EXPECT_GE(Clock::now() - started, 290ms) << c.name;
        // False means a pause ended early because the connection was closed, not because its time
        // ran out.
        EXPECT_FALSE(through.get_future().get()) << c.name << ": the client waited for the server";
    }
}

TEST(HttpTransport, AStopEndsATransferAtOnceAndAStopBeforeSendsNothing) {
    // The server's ten seconds of silence end early only when the client hangs up.
    std::promise<bool> hungUp;
    // Only the first connection reports its result, because a second set_value on the same promise
    // would throw.
    FakeHttpServer server([&, first = true](const RecordedRequest&, FakeConnection& c) mutable {
        c.startBody(200);
        c.send("first\n");
        const bool waited = c.pause(10s);
        if (std::exchange(first, false)) hungUp.set_value(!waited);
    });
    std::stop_source stop;
    std::promise<void> firstLine;
    // The stream runs on its own thread because this thread must request the stop while the call
    // is blocked in the server's silence.
    auto call = std::async(std::launch::async, [&] {
        return failureOf([&] {
            Http::stream(
                get(server.url(), 30, 30),
                [&](std::string_view) {
                    // This fires once, for the single line sent before the silence, so the stop
                    // comes mid-transfer rather than before a connection exists.
                    firstLine.set_value();
                    return false;
                },
                stop.get_token());
        });
    });
    firstLine.get_future().wait();
    stop.request_stop();
    EXPECT_EQ(call.get(), Http::TransportError::Kind::cancelled);
    EXPECT_TRUE(hungUp.get_future().get()) << "the stop waited for the server";

    std::stop_source early;
    // The token is stopped before the call is even made.
    early.request_stop();
    EXPECT_EQ(failureOf([&] { Http::fetch(get(server.url()), early.get_token()); }),
              Http::TransportError::Kind::cancelled);
    // The count stays at one: the fetch made with a stopped token opened no connection.
    EXPECT_EQ(server.connections(), 1);
}

// A model may send thousands of lines in one read: a stop asked for while one line is handled is seen
// before the next, wherever the lines fall in the reads.
TEST(HttpTransport, AStopIsSeenBeforeTheNextLineHoweverManyOneReadBrings) {
    struct Case {
        const char* name;
        int linesPerWrite;
        // The four writes of each case are linesPerWrite copies of "piece\n", so with 5000 lines a
        // single write is 30000 bytes.
        int stopAt;  // the line whose handler asks for the stop, from 1
    };
    const Case cases[] = {
        {"the first line of a read of thousands", 5000, 1},
        {"inside a read of thousands", 5000, 1234},
        {"the last line of a read", 5000, 5000},
        {"one line a write", 1, 3},
    };
    for (const Case& c : cases) {
        FakeHttpServer server([&](const RecordedRequest&, FakeConnection& connection) {
            connection.startBody(200);
            for (int write = 0; write < 4; ++write) {
                std::string lines;
                for (int i = 0; i < c.linesPerWrite; ++i) lines += "piece\n";
                connection.send(lines);
                // Writing stops as soon as a pause reports that the client has gone.
                if (!connection.pause(20ms)) return;
            }
            // Ten seconds of silence means that only the stop can end the call within the test's
            // time.
            connection.pause(10s);
        });
        std::stop_source stop;
        int handled = 0;
        const auto kind = failureOf([&] {
            Http::stream(
                get(server.url(), 30, 30),
                [&](std::string_view) {
                    if (++handled == c.stopAt) stop.request_stop();
                    return false;
                },
                stop.get_token());
        });
        EXPECT_EQ(kind, Http::TransportError::Kind::cancelled) << c.name;
        EXPECT_EQ(handled, c.stopAt) << c.name << ": no line is handled after the stop";
    }
}

TEST(HttpTransport, FollowsOnlyRedirectsItsRuleAllows) {
    // The reply echoes the method and body, so each case can see whether a redirect kept POST and
    // its payload.
    FakeHttpServer target([](const RecordedRequest& request, FakeConnection& c) {
        c.respond(200, request.method + " " + request.body);
    });
    // The last two cases point at this server and expect the 3xx reply itself, unfollowed; the
    // check after the loop confirms it was never contacted.
    FakeHttpServer elsewhere([](const RecordedRequest&, FakeConnection& c) { c.respond(200, "leaked"); },
                             "127.0.0.2");
    std::string location;
    int status = 302;
    // The status and Location header come from variables the loop sets before each fetch.
    FakeHttpServer origin([&](const RecordedRequest&, FakeConnection& c) {
        c.respond(status, "moved", {"Location: " + location});
    });
    // The rule allows only plain http to hosts that isLoopbackHost accepts.
    const auto loopbackOnly = [](const Http::Address& url) {
        return url.scheme() == "http" && Http::isLoopbackHost(url.host());
    };
    struct Case {
        int status;
        std::string location;
        long replyStatus;
        std::string body;
    };
    // A 302 or 303 turns the POST into a GET without a body, which echoes as "GET ". A 307 or 308
    // repeats the POST with its payload. A redirect that is not followed comes back with its own
    // status and the body "moved".
    const Case cases[] = {
        {302, target.url() + "/next", 200, "GET "},
        {303, target.url() + "/next", 200, "GET "},
        {307, target.url() + "/next", 200, "POST payload"},
        {308, target.url() + "/next", 200, "POST payload"},
        {307, elsewhere.url() + "/next", 307, "moved"},
        {302, "http://user@127.0.0.2:" + std::to_string(elsewhere.port()) + "/", 302, "moved"},
    };
    for (const auto& c : cases) {
        status = c.status;
        location = c.location;
        Http::Request request("POST", at(origin.url() + "/start"));
        request.body = "payload";
        request.allows = loopbackOnly;
        const auto reply = Http::fetch(request, {});
        EXPECT_EQ(reply.status, c.replyStatus) << c.location;
        EXPECT_EQ(reply.body, c.body) << c.location;
    }
    EXPECT_EQ(elsewhere.connections(), 0);
}

TEST(HttpTransport, RedirectTargets) {
    // The rule is default-constructed, so the refusals below come from redirectTarget's handling
    // of status, scheme and URL.
    const auto any = Http::Rule{};
    struct Case {
        const char* from;
        long status;
        const char* location;
        std::optional<std::string> target;
    };
    // A relative "c" from /a/b resolves to /a/c, and "//localhost:2/x" takes the scheme of its
    // base. A move from https to http, a status of 200, and the ftp and file schemes all yield no
    // target.
    const Case cases[] = {
        {"http://127.0.0.1:1/a/b", 302, "c", "http://127.0.0.1:1/a/c"},
        {"http://127.0.0.1:1/a", 301, "//localhost:2/x", "http://localhost:2/x"},
        {"https://api.example.test/", 302, "http://127.0.0.1:1/", std::nullopt},
        {"https://api.example.test/", 307, "https://api.example.test/v2", "https://api.example.test/v2"},
        {"http://127.0.0.1:1/", 200, "http://127.0.0.1:2/", std::nullopt},
        {"http://127.0.0.1:1/", 302, "ftp://127.0.0.1/", std::nullopt},
        {"http://127.0.0.1:1/", 302, "file:///etc/passwd", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto target = Http::redirectTarget(at(c.from), c.status, c.location, any);
        // The address is compared through its text so that a missing target and an expected
        // nullopt compare equal.
        EXPECT_EQ(target ? std::optional(target->text()) : std::nullopt, c.target)
            << c.from << " " << c.location;
    }
}

TEST(HttpTransport, LoopbackIsNeverProxied) {
    FakeHttpServer proxy([](const RecordedRequest&, FakeConnection& c) { c.respond(200, "via proxy"); });
    FakeHttpServer server([](const RecordedRequest&, FakeConnection& c) { c.respond(200, "direct"); });
    // All three proxy variables point at a live proxy that would answer "via proxy", so a body of
    // "direct" and zero proxy connections show that the loopback request ignored them.
    const testing::ScopedEnv lower("http_proxy", proxy.url());
    const testing::ScopedEnv upper("HTTP_PROXY", proxy.url());
    const testing::ScopedEnv all("ALL_PROXY", proxy.url());
    EXPECT_EQ(Http::fetch(get(server.url() + "/"), {}).body, "direct");
    EXPECT_EQ(proxy.connections(), 0);
}

TEST(HttpTransport, CapsWhatItReads) {
    FakeHttpServer server([](const RecordedRequest& request, FakeConnection& c) {
        if (request.target == "/big") {
            c.startBody(200);
            // Six blocks of 1 MiB make a 6 MiB body, which fetch must refuse as too large.
            const std::string block(1 << 20, 'x');
            for (int i = 0; i < 6; ++i) c.send(block);
        } else if (request.target == "/line") {
            c.startBody(200);
            const std::string block(64 << 10, 'y');
            for (int i = 0; i < 64; ++i) c.send(block);  // 4 MiB without a line end
        } else {
            // An error status with a 100000-byte body is not refused but cut down to
            // maximumErrorBodyBytes.
            c.respond(500, std::string(100000, 'e'));
        }
    });
    EXPECT_EQ(failureOf([&] { Http::fetch(get(server.url() + "/big"), {}); }),
              Http::TransportError::Kind::tooLarge);
    EXPECT_EQ(failureOf([&] {
                  Http::stream(get(server.url() + "/line"), [](std::string_view) { return false; }, {});
              }),
              Http::TransportError::Kind::tooLarge);
    EXPECT_EQ(Http::fetch(get(server.url() + "/error"), {}).body.size(), Http::maximumErrorBodyBytes);
}

TEST(HttpTransport, ARefusedPortCannotConnect) {
    std::string url;
    {
        // The server is destroyed at the end of this block, so its port no longer accepts
        // connections when the fetch runs.
        FakeHttpServer closed([](const RecordedRequest&, FakeConnection&) {});
        url = closed.url();
    }
    EXPECT_EQ(failureOf([&] { Http::fetch(get(url), {}); }), Http::TransportError::Kind::cannotConnect);
}

}  // namespace
}  // namespace kivo
