/*
 * Replays stored seed inputs through the fuzz entry functions and compares each outcome with the
 * one in the file's name, then checks the request framing directly. A broken invariant inside an
 * entry function aborts the whole test process instead of failing a single expectation.
 */
#include "bridge/fuzz_entries.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace Brevon {
namespace {

    // The seed files live in the source tree beside this folder; each name starts with the outcome it must have.
    std::filesystem::path corpus_dir(std::string_view name)
    {
        // Built from the path the compiler was given for this source file, going up from bridge to
        // the root of the tree. The tests therefore need the source tree to be reachable under
        // that path when they run.
        return std::filesystem::path(__FILE__).parent_path().parent_path() / "fuzz" / "corpus" / name;
    }

    // Files are read in binary mode, so the bytes reach the parser unchanged. The order of a
    // directory listing is not specified, so callers must not depend on it. A folder that does not
    // exist makes the iterator throw.
    std::vector<std::pair<std::string, std::string>> seeds(std::string_view name)
    {
        std::vector<std::pair<std::string, std::string>> files;
        for (auto const& entry : std::filesystem::directory_iterator(corpus_dir(name))) {
            std::ifstream stream(entry.path(), std::ios::binary);
            std::stringstream contents;
            contents << stream.rdbuf();
            files.emplace_back(entry.path().filename().string(), contents.str());
        }
        return files;
    }

    TEST(FuzzCorpus, RequestSeedsHaveTheOutcomeTheirNamesGive)
    {
        auto files = seeds("ipc_request");
        // Without a lower limit, an empty folder would make the loop below pass without testing
        // anything.
        ASSERT_GE(files.size(), 12u) << corpus_dir("ipc_request");
        for (auto const& [name, contents] : files) {
            SCOPED_TRACE(name);
            // A name such as "405-x" expects the status 405, and one starting with "call-" expects
            // the input to become a call. Any other name must start with a digit, or std::stoi
            // throws.
            int expected = name.starts_with("call-") ? CALL_STATUS : std::stoi(name.substr(0, 3));
            EXPECT_EQ(run_ipc_request_input(contents), expected);
        }
    }

    TEST(FuzzCorpus, MessageSeedsHaveTheOutcomeTheirNamesGive)
    {
        auto files = seeds("ipc_message");
        ASSERT_GE(files.size(), 12u) << corpus_dir("ipc_message");
        for (auto const& [name, contents] : files) {
            SCOPED_TRACE(name);
            // Checked first because the comparison below takes any name without "ok-" to mean a
            // failure, which would hide a misspelt prefix.
            ASSERT_TRUE(name.starts_with("ok-") || name.starts_with("err-"));
            EXPECT_EQ(run_ipc_message_input(contents), name.starts_with("ok-"));
        }
    }

    // The three headers cover a space after the colon, no space, and no colon at all. The first
    // empty line ends the headers, and the later one stays in the body.
    TEST(FuzzCorpus, FramesARequestAsMethodUriHeadersAndBody)
    {
        auto framed = parse_request_framing("POST\nipc://localhost/x\nA: 1\nB:2\nC\n\nbody\n\nmore");
        EXPECT_EQ(framed.method, "POST");
        EXPECT_EQ(framed.uri, "ipc://localhost/x");
        ASSERT_EQ(framed.headers.size(), 3u);
        EXPECT_EQ(framed.headers[0], (std::pair<std::string, std::string> { "A", "1" }));
        EXPECT_EQ(framed.headers[1], (std::pair<std::string, std::string> { "B", "2" }));
        EXPECT_EQ(framed.headers[2], (std::pair<std::string, std::string> { "C", "" }));
        EXPECT_EQ(framed.body, "body\n\nmore");

        auto short_input = parse_request_framing("OPTIONS");
        EXPECT_EQ(short_input.method, "OPTIONS");
        EXPECT_TRUE(short_input.uri.empty());
        EXPECT_TRUE(short_input.headers.empty());
        EXPECT_TRUE(short_input.body.empty());
    }

} // namespace
} // namespace Brevon
