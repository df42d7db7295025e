/*
 * Checks the path functions by direct calls, then the whole command family through its handler.
 * One table runs each input through five functions, and a second test covers joining, resolving
 * and suffixes. The command test replaces the environment with a map and fixed answers, so the
 * expected base directories do not depend on the machine's own variables. A small helper turns
 * each handler call into a value that can be compared and printed.
 */
#include "families/path_family.h"

#include <gtest/gtest.h>
#include <map>

namespace Brevon {
namespace {

// "= value" for a result, "! message" for a failure.
std::string outcome(const Result<std::string>& result)
{
    return result ? "= " + *result : "! " + result.error().message;
}

// Putting the results of one input side by side shows where the functions differ: "a/../.."
// normalises to "..", yet its dirname is "a/..", because only normalize_path folds.
TEST(PathFamily, WorksOnPathTextsLikeNode)
{
    // `dirname`, `extname` and `basename` hold texts in the form of outcome(), prefix included, so
    // an error can't pass for a result. `normalized` is bare because normalize_path has no
    // failure.
    struct Case {
        std::string_view input;
        std::string normalized;
        std::string dirname;
        std::string extname;
        std::string basename;
        bool absolute;
    };
    std::string const no_parent = "! " + std::string(NO_PARENT_MESSAGE);
    std::string const no_extension = "! " + std::string(NO_EXTENSION_MESSAGE);
    std::string const no_basename = "! " + std::string(NO_BASENAME_MESSAGE);
    // The rows lean on the edges: repeated and trailing slashes, dot files, a name ending in a
    // dot, ".." above the root, and the empty path. "./" has the dirname "." because trimming
    // leaves ".", which has no slash.
    Case const cases[] = {
        { "/home/ana/notes.txt", "/home/ana/notes.txt", "= /home/ana", "= txt", "= notes.txt", true },
        { "/home//ana/./docs/../notes.tar.gz", "/home/ana/notes.tar.gz", "= /home//ana/./docs/..", "= gz",
            "= notes.tar.gz", true },
        { "a/b/c/", "a/b/c/", "= a/b", no_extension, "= c", false },
        { "notes", "notes", "= .", no_extension, "= notes", false },
        { ".bashrc", ".bashrc", "= .", no_extension, "= .bashrc", false },
        { "archive.", "archive.", "= .", no_extension, "= archive.", false },
        { "../../x.js", "../../x.js", "= ../..", "= js", "= x.js", false },
        { "a/../..", "..", "= a/..", no_extension, no_basename, false },
        { "/..", "/", "= /", no_extension, no_basename, true },
        { "/a//", "/a/", "= /", no_extension, "= a", true },
        { "./", "./", "= .", no_extension, no_basename, false },
        { "/", "/", no_parent, no_extension, no_basename, true },
        { "///", "/", no_parent, no_extension, no_basename, true },
        { "", ".", no_parent, no_extension, no_basename, false },
    };
    // The input is printed with each failure, as the checks share their source lines across all
    // rows.
    for (auto const& test : cases) {
        std::string name(test.input);
        EXPECT_EQ(normalize_path(test.input), test.normalized) << name;
        EXPECT_EQ(outcome(path_dirname(test.input)), test.dirname) << name;
        EXPECT_EQ(outcome(path_extname(test.input)), test.extname) << name;
        EXPECT_EQ(outcome(path_basename(test.input)), test.basename) << name;
        EXPECT_EQ(path_is_absolute(test.input), test.absolute) << name;
    }
}

TEST(PathFamily, JoinsResolvesAndStripsExtensions)
{
    using Parts = std::vector<std::string>;
    // The joined text is "/usr/lib//../share/x"; the empty piece is skipped and ".." removes lib.
    EXPECT_EQ(join_paths({ "/usr", "lib/", "../share", "x" }), "/usr/share/x");
    EXPECT_EQ(join_paths({ "a", "", "/b" }), "a/b");
    EXPECT_EQ(join_paths({ "", "" }), ".");
    EXPECT_EQ(join_paths(Parts {}), ".");
    EXPECT_EQ(join_paths({ "a", ".." }), ".");

    EXPECT_EQ(resolve_paths({ "x", "/etc", "hosts" }, "/home/ana"), "/etc/hosts");
    // From the right, the text grows to "x//y/../z/", then goes under "/home/ana"; y cancels out
    // and the last slash is trimmed.
    EXPECT_EQ(resolve_paths({ "x/", "y/../z/" }, "/home/ana"), "/home/ana/x/z");
    // The empty part is skipped and the text becomes "/a/../..": the first ".." removes a, the
    // second has nothing left to remove above the root.
    EXPECT_EQ(resolve_paths({ "/a", "", "../.." }, "/home/ana"), "/");
    EXPECT_EQ(resolve_paths({}, "/home/ana"), "/home/ana");

    EXPECT_EQ(outcome(path_basename("/tmp/report.pdf", "pdf")), "= report");
    EXPECT_EQ(outcome(path_basename("/tmp/report.pdf", ".pdf")), "= report");
    EXPECT_EQ(outcome(path_basename("/tmp/report.pdf", "df")), "= report.pdf");
    // The suffix is as long as the name, so it stays; removing it would leave an empty basename.
    EXPECT_EQ(outcome(path_basename("/tmp/.pdf", ".pdf")), "= .pdf");
}

// Joins outcome and body so that one EXPECT_EQ compares both, and an error with the right text but
// the wrong outcome still fails.
struct Reply {
    BridgeReply::Outcome outcome;
    std::string body;
    bool operator==(const Reply&) const = default;
};

// Lets a failed comparison print readable text. It has to stay in the namespace of Reply, where
// GoogleTest finds it by argument-dependent lookup.
std::ostream& operator<<(std::ostream& stream, const Reply& reply)
{
    return stream << (reply.outcome == BridgeReply::Outcome::Ok ? "ok " : "error ") << reply.body;
}

// Sends one command through the handler as a page call would arrive, with only the payload filled
// in.
Reply call(const CommandFamily& family, std::string_view command, Json payload)
{
    BridgeRequest request;
    request.payload.json = std::move(payload);
    // The callback writes to this local by reference, which works only because the family replies
    // before the handler returns.
    std::optional<BridgeReply> reply;
    family.handler(command, std::move(request), Responder([&](BridgeReply r) { reply = std::move(r); }));
    EXPECT_TRUE(reply) << command;
    // EXPECT_TRUE doesn't stop the test, so a missing reply must yield a default Reply and not a
    // read of an empty optional.
    return reply ? Reply { reply->outcome, reply->body } : Reply {};
}

TEST(PathFamily, AnswersCommandsAndRejectsBadArguments)
{
    auto config = build_app_config();
    // Stops the test here, since the next line dereferences the result.
    ASSERT_TRUE(config);
    auto shared = std::make_shared<const AppConfig>(*config);
    auto const identifier = shared->identity.identifier;
    // Captured by reference in the environment below, so it must outlive `family`, and later
    // changes to it are seen by calls.
    std::map<std::string, std::string> variables { { "HOME", "/home/ana" } };
    auto family = make_path_family(shared,
        BaseDirectoryEnvironment {
            .variable = [&](const char* name) -> std::optional<std::string> {
                auto found = variables.find(name);
                return found == variables.end() ? std::nullopt : std::optional(found->second);
            },
            .read_file = [](const std::string&) { return std::optional<std::string>(); },
            .executable_directory = [] { return std::optional<std::string>("/opt/app"); },
        });
    ASSERT_TRUE(family.page_script);

    // Both helpers build the body as JSON text: a value is serialised, and an error message
    // becomes a quoted string literal with its inner quotes escaped.
    auto ok = [](Json value) { return Reply { BridgeReply::Outcome::Ok, to_json_text(value) }; };
    auto error = [](std::string_view text) { return Reply { BridgeReply::Outcome::Error, json_string_literal(text) }; };
    struct Case {
        std::string_view command;
        Json payload;
        Reply expected;
    };
    // The first two rows reach the same base by name and by number, 14 being "AppData". A null
    // `path` counts as absent, 24 lies just past the last number, and "Download" has no answer
    // when only HOME is set and no file can be read. The last row uses a name the dispatcher has
    // no branch for.
    Case const cases[] = {
        { "resolve_directory", { { "directory", "AppData" } }, ok("/home/ana/.local/share/" + identifier) },
        { "resolve_directory", { { "directory", 14 }, { "path", "db/../x.sqlite" } },
            ok("/home/ana/.local/share/" + identifier + "/x.sqlite") },
        { "resolve_directory", { { "directory", "Home" }, { "path", nullptr } }, ok("/home/ana") },
        { "resolve_directory", { { "directory", "Download" } }, error("unknown path") },
        { "resolve_directory", { { "directory", 24 } },
            error("invalid args `directory` for command `resolve_directory`: unknown base directory integer `24`") },
        { "resolve_directory", { { "directory", "appdata" } },
            error("invalid args `directory` for command `resolve_directory`: unknown base directory string "
                  "\"appdata\"") },
        { "resolve", { { "paths", { "/srv", "a", "../b" } } }, ok("/srv/b") },
        { "normalize", { { "path", "/a/./b/../c" } }, ok("/a/c") },
        { "join", { { "paths", { "a", "b", "c.txt" } } }, ok("a/b/c.txt") },
        { "join", { { "paths", "a/b" } },
            error("invalid args `paths` for command `join`: invalid type: string \"a/b\", expected a sequence") },
        { "join", { { "paths", { "a", 1 } } },
            error("invalid args `paths` for command `join`: invalid type: integer `1`, expected a string") },
        { "dirname", { { "path", "/" } }, error("path does not have a parent") },
        { "extname", { { "path", "Makefile" } }, error("path does not have an extension") },
        { "extname", { { "path", "/a/b.md" } }, ok("md") },
        { "basename", { { "path", "/" } }, error("path does not have a basename") },
        { "basename", { { "path", "/a/b.md" }, { "ext", "md" } }, ok("b") },
        { "is_absolute", { { "path", "a" } }, ok(false) },
        { "is_absolute", Json::object(),
            error("invalid args `path` for command `is_absolute`: command is_absolute missing required key path") },
        { "sep", Json::object(), error("Command sep not found") },
    };
    for (auto const& test : cases)
        EXPECT_EQ(call(family, test.command, test.payload), test.expected) << test.command << " " << test.payload;

    // Changed after the family was made: the expected "/data" comes out only if variables are read
    // at call time and not copied when the family is built.
    variables["XDG_DATA_HOME"] = "/data";
    EXPECT_EQ(call(family, "resolve_directory", { { "directory", "AppLog" } }), ok("/data/" + identifier + "/logs"));
}

} // namespace
} // namespace Brevon
