/*
 * Checks the sentences ProviderError gives for each kind of model-server failure. It also checks
 * which failures keep the partial text received before they stopped, and tests the role names and
 * limit checks of the chat records. Cases are tables of constructed values compared against exact
 * strings, so each sentence is pinned word for word.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "assistant/model_provider.hpp"
#include "assistant/provider_error.hpp"

namespace kivo {
namespace {

TEST(ProviderError, Sentences) {
    // NaN and infinity stand for wait times that no clock can honour.
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    // This is the generic rate-limit sentence, given whenever no usable wait is known.
    const std::string later = "Anthropic is limiting this key, or its allowance is used up. Try again later.";
    // rateLimited rounds the wait to the nearest whole second: 2.5 goes up to 3, 2.4 goes down to
    // 2, and 0.5 gives 1. A missing wait, or one that is not finite, is negative, or is 1e9 + 1
    // seconds or more, falls back to the generic sentence.
    const std::pair<ProviderError, std::string> cases[] = {
        {ProviderError::notLocal("http://10.0.0.2:11434"),
         "Only a model server on this computer can answer, and http://10.0.0.2:11434 is not a loopback "
         "address."},
        {ProviderError::modelMissing("llama3"),
         "Ollama has no model named llama3. Choose an installed model, or install it with: ollama pull "
         "llama3"},
        {ProviderError::missingKey("Anthropic"),
         "Anthropic answers with your own key. Add one in the Assistant panel."},
        {ProviderError::invalidKey("Anthropic"),
         "Anthropic did not accept that key. Check it in the Assistant panel."},
        {ProviderError::rateLimited("Anthropic", 2.5),
         "Anthropic is limiting this key. Try again in 3 seconds."},
        {ProviderError::rateLimited("Anthropic", 2.4),
         "Anthropic is limiting this key. Try again in 2 seconds."},
        {ProviderError::rateLimited("Anthropic", 0.5),
         "Anthropic is limiting this key. Try again in 1 seconds."},
        {ProviderError::rateLimited("Anthropic", std::nullopt), later},
        // Waits no clock can honour count as none.
        {ProviderError::rateLimited("Anthropic", nan), later},
        {ProviderError::rateLimited("Anthropic", inf), later},
        {ProviderError::rateLimited("Anthropic", -1), later},
        {ProviderError::rateLimited("Anthropic", 1e9 + 1), later},
        {ProviderError::rateLimited("Anthropic", 1e300), later},
        {ProviderError::timedOut("partial"), "The model took too long to answer."},
        {ProviderError::cancelled("partial"), "Stopped."},
        {ProviderError::disconnected("partial"), "The model stopped answering partway."},
        {ProviderError::server(500, "overloaded"), "The model server reported an error: overloaded"},
        {ProviderError::malformed("<html>"), "The model server sent a reply the editor could not read."},
        {ProviderError::notRunning(),
         "Ollama is not running on this computer. Start Ollama, then ask again."},
        {ProviderError::unreachable("Anthropic"),
         "Anthropic could not be reached from this computer. Check its connection to the internet, then ask "
         "again."},
        {ProviderError::toolsUnsupported(), "This model cannot propose edits."},
        {ProviderError::thinkingUnsupported(), "This model does not accept a thinking setting."},
    };
    // description and what() must give the same sentence, so a caller that catches the error as
    // std::exception reads the same text.
    for (const auto& [error, sentence] : cases) {
        EXPECT_EQ(error.description(), sentence);
        EXPECT_STREQ(error.what(), sentence.c_str());
    }
}

TEST(ProviderError, PartialTextOnlyForUnfinishedChats) {
    // Only the three ways a chat can stop before its end keep the text received so far. The other
    // kinds return an empty string.
    EXPECT_EQ(ProviderError::cancelled("so far").partialText(), "so far");
    EXPECT_EQ(ProviderError::timedOut("a").partialText(), "a");
    EXPECT_EQ(ProviderError::disconnected("b").partialText(), "b");
    for (const auto& error : {ProviderError::server(500, "m"), ProviderError::malformed("m"),
                              ProviderError::notRunning(), ProviderError::missingKey("Anthropic")}) {
        EXPECT_EQ(error.partialText(), "");
    }
    // Equality compares the status code as well as the message, so 500 and 502 with the same text
    // differ.
    EXPECT_EQ(ProviderError::server(500, "m"), ProviderError::server(500, "m"));
    EXPECT_NE(ProviderError::server(500, "m"), ProviderError::server(502, "m"));
}

TEST(ChatRecords, RolesAndLimits) {
    // roleNamed matches exact lowercase names only, so System with a capital gives nullopt.
    // roleName writes the lowercase form.
    EXPECT_EQ(roleNamed("assistant"), ChatMessage::Role::assistant);
    EXPECT_EQ(roleNamed("System"), std::nullopt);
    EXPECT_EQ(roleName(ChatMessage::Role::system), "system");

    ChatLimits absent = ChatLimits::standard();
    ChatLimits off = absent;
    // Changing only think makes the copy unequal, so think takes part in ChatLimits equality.
    off.think = false;
    EXPECT_NE(absent, off);
    EXPECT_EQ(ChatLimits::hosted().maxOutputTokens, 4096);

    EXPECT_NO_THROW(checkChatLimits(ChatLimits::hosted()));
    // checkChatLimits rejects a total time or an idle time that is NaN, infinite, negative or 2e9
    // seconds. Each field is tested alone, starting from a fresh standard set, so the other field
    // stays valid.
    for (const double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -1.0, 2e9}) {
        ChatLimits limits = ChatLimits::standard();
        limits.totalSeconds = bad;
        EXPECT_THROW(checkChatLimits(limits), std::invalid_argument) << bad;
        limits = ChatLimits::standard();
        limits.idleSeconds = bad;
        EXPECT_THROW(checkChatLimits(limits), std::invalid_argument) << bad;
    }
}

}  // namespace
}  // namespace kivo
