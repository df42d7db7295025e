/*
 * Answers path commands from pages by working on path text. The handler built at the end passes
 * each call to one dispatcher, which decodes the arguments, calls a text function and returns
 * either JSON or an error that the handler turns into the reply. Joining and resolving both end in
 * the same normaliser, while the dirname, extname and basename functions take the text as given
 * and leave ".." unfolded. Outside facts come in at two points: the working directory for
 * `resolve`, and the configuration and environment for `resolve_directory`.
 */
#include "families/path_family.h"

#include "bridge/command_args.h"
#include "window/page_scripts.h"

#include <filesystem>
#include <system_error>

namespace Brevon {

namespace {

constexpr std::string_view UNKNOWN_PATH_MESSAGE = "unknown path";

// Returns a view into the caller's text, so that text must outlive the result.
std::string_view without_trailing_slashes(std::string_view path)
{
    // The size test keeps the root: "///" shrinks to "/" and stops there, and "" stays "".
    while (path.size() > 1 && path.ends_with('/'))
        path.remove_suffix(1);
    return path;
}

// The last component, or nothing for "", "/" and a path ending in "." or "..".
std::optional<std::string_view> last_component(std::string_view path)
{
    path = without_trailing_slashes(path);
    if (path.empty() || path == "/")
        return std::nullopt;
    auto slash = path.rfind('/');
    auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name == "." || name == "..")
        return std::nullopt;
    return name;
}

// Stops at the first element that is not a string, so the caller gets the whole list or an error:
// ["a", 1] fails on the 1.
Result<std::vector<std::string>> decode_path_list(const Json& value)
{
    if (!value.is_array())
        return make_error(invalid_type_message(value, "a sequence"));
    std::vector<std::string> parts;
    for (auto const& element : value)
        parts.push_back(TRY(decode_json_value<std::string>(element)));
    return parts;
}

// Held by a shared pointer inside the handler, so it lives as long as any copy of that handler.
struct PathFamilyState {
    std::shared_ptr<const AppConfig> config;
    BaseDirectoryEnvironment environment;
};

// TRY returns the first error at once, so arguments are reported in the order they are read here.
// A name that matches no branch falls through to the "not found" error.
Result<Json> run_path_command(const PathFamilyState& state, std::string_view command, const BridgeRequest& request)
{
    // Runs only in the branches that call it, so a missing `path` is an error for those commands
    // alone.
    auto path_arg = [&]() { return required_arg<std::string>(request, command, "path"); };
    if (command == "resolve_directory") {
        auto directory = TRY(required_arg<BaseDirectory>(request, command, "directory", decode_base_directory));
        auto path = TRY(optional_arg<std::string>(request, command, "path"));
        auto base = TRY(resolve_base_directory(directory, state.config->identity.identifier, state.environment));
        // A missing and an empty path both give the base as it came, without a pass through
        // normalize_path.
        if (!path || path->empty())
            return Json(base);
        // The path is put below the base even when it starts with "/": "/srv" and "/x" make
        // "/srv//x", which folds to "/srv/x".
        return Json(normalize_path(base + "/" + *path));
    }
    if (command == "resolve") {
        auto parts = TRY(required_arg<std::vector<std::string>>(request, command, "paths", decode_path_list));
        // With an error code, a working directory that cannot be read comes back as a value and
        // not as an exception.
        std::error_code error;
        auto working_directory = std::filesystem::current_path(error);
        if (error)
            return make_error(std::string(UNKNOWN_PATH_MESSAGE));
        return Json(resolve_paths(parts, working_directory.string()));
    }
    if (command == "normalize")
        return Json(normalize_path(TRY(path_arg())));
    if (command == "join")
        return Json(
            join_paths(TRY(required_arg<std::vector<std::string>>(request, command, "paths", decode_path_list))));
    if (command == "dirname") {
        auto path = TRY(path_arg());
        return Json(TRY(path_dirname(path)));
    }
    if (command == "extname") {
        auto path = TRY(path_arg());
        return Json(TRY(path_extname(path)));
    }
    if (command == "basename") {
        auto path = TRY(path_arg());
        auto ext = TRY(optional_arg<std::string>(request, command, "ext"));
        return Json(TRY(path_basename(path, ext ? std::optional<std::string_view>(*ext) : std::nullopt)));
    }
    if (command == "is_absolute")
        return Json(path_is_absolute(TRY(path_arg())));
    return make_error("Command " + std::string(command) + " not found");
}

} // namespace

// Keeps a stack of components as views into the argument. "/a/./b/../c" pushes a, skips ".",
// pushes b, pops it at ".." and pushes c, which gives "/a/c".
std::string normalize_path(std::string_view path)
{
    if (path.empty())
        return ".";
    bool const absolute = path.starts_with('/');
    bool const trailing = path.ends_with('/');
    std::vector<std::string_view> components;
    size_t start = 0;
    // `start` may equal the size, which yields one last empty piece; after the last piece it is
    // size + 1 and the loop ends.
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        auto component = path.substr(start, end - start);
        start = end + 1;
        if (component.empty() || component == ".")
            continue;
        if (component == "..") {
            // Only a real name is popped. In "../../x" the second ".." finds another ".." on top
            // and is pushed too; in "/.." the stack is empty and the path absolute, so it is
            // dropped.
            if (!components.empty() && components.back() != "..")
                components.pop_back();
            else if (!absolute)
                components.push_back(component);
            continue;
        }
        components.push_back(component);
    }
    std::string result = absolute ? "/" : "";
    for (size_t i = 0; i < components.size(); ++i) {
        if (i > 0)
            result += '/';
        result += components[i];
    }
    // Reached only by a relative path with no components left: "a/.." gives "." and "./" gives
    // "./".
    if (result.empty())
        return trailing ? "./" : ".";
    // With no components the result is the root, which already ends in "/".
    if (trailing && !components.empty())
        result += '/';
    return result;
}

// A later part that starts with "/" does not restart the path, unlike in resolve_paths: "a" and
// "/b" give "a/b".
std::string join_paths(const std::vector<std::string>& parts)
{
    std::string joined;
    for (auto const& part : parts) {
        // Without this, { "a", "" } would end in a slash and give "a/" in place of "a".
        if (part.empty())
            continue;
        if (!joined.empty())
            joined += '/';
        joined += part;
    }
    return normalize_path(joined);
}

std::string resolve_paths(const std::vector<std::string>& parts, std::string_view working_directory)
{
    std::string resolved;
    // Prepends parts until the text is absolute: { "x", "/etc", "hosts" } builds "hosts", then
    // "/etc/hosts", and never reads "x".
    for (auto part = parts.rbegin(); part != parts.rend() && !resolved.starts_with('/'); ++part) {
        if (part->empty())
            continue;
        resolved = resolved.empty() ? *part : *part + "/" + resolved;
    }
    // The result is absolute only if `working_directory` is. With no usable part it is that
    // directory alone.
    if (!resolved.starts_with('/'))
        resolved = std::string(working_directory) + (resolved.empty() ? "" : "/" + resolved);
    // The trimmed view points into the temporary from normalize_path, so it must be copied within
    // this same expression.
    return std::string(without_trailing_slashes(normalize_path(resolved)));
}

Result<std::string> path_dirname(std::string_view path)
{
    path = without_trailing_slashes(path);
    if (path.empty() || path == "/")
        return make_error(std::string(NO_PARENT_MESSAGE));
    auto slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return std::string(".");
    // The last slash is the leading one, as in "/a"; cutting there would leave an empty text where
    // the parent is the root.
    if (slash == 0)
        return std::string("/");
    // A doubled slash leaves one behind after the cut: "/a//b" is cut to "/a/" and then trimmed to
    // "/a".
    return std::string(without_trailing_slashes(path.substr(0, slash)));
}

Result<std::string> path_extname(std::string_view path)
{
    auto name = last_component(path);
    if (!name)
        return make_error(std::string(NO_EXTENSION_MESSAGE));
    auto dot = name->rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name->size())
        return make_error(std::string(NO_EXTENSION_MESSAGE));
    return std::string(name->substr(dot + 1));
}

Result<std::string> path_basename(std::string_view path, std::optional<std::string_view> ext)
{
    auto name = last_component(path);
    if (!name)
        return make_error(std::string(NO_BASENAME_MESSAGE));
    if (ext && !ext->empty()) {
        // The dot is added before comparing, so "df" is tried as ".df" and leaves "report.pdf"
        // whole.
        std::string const suffix = ext->starts_with('.') ? std::string(*ext) : "." + std::string(*ext);
        if (name->size() > suffix.size() && name->ends_with(suffix))
            name->remove_suffix(suffix.size());
    }
    return std::string(*name);
}

bool path_is_absolute(std::string_view path)
{
    return path.starts_with('/');
}

Result<BaseDirectory> decode_base_directory(const Json& value)
{
    // Names are matched with their case: "AppData" is known, "appdata" is refused.
    if (value.is_string()) {
        if (auto directory = base_directory_from_name(value.get<std::string>()))
            return *directory;
        return make_error("unknown base directory " + describe_json_value(value));
    }
    if (value.is_number_integer()) {
        auto number = TRY(decode_json_value<int>(value));
        // Page numbers run one above the enum values: 14 becomes enum value 13, while 0 and 24 are
        // out of range.
        if (number >= 1 && number <= static_cast<int>(BaseDirectory::Template) + 1)
            return static_cast<BaseDirectory>(number - 1);
        return make_error("unknown base directory " + describe_json_value(value));
    }
    return make_error(invalid_type_message(value, "a base directory name or number"));
}

CommandFamily make_path_family(std::shared_ptr<const AppConfig> config, BaseDirectoryEnvironment environment)
{
    auto state = std::make_shared<PathFamilyState>(PathFamilyState { std::move(config), std::move(environment) });
    return CommandFamily {
        .name = "path",
        .page_script = path_family_script(),
        .handler =
            [state](std::string_view command, BridgeRequest request, Responder responder) {
                auto result = run_path_command(*state, command, request);
                if (!result)
                    return std::move(responder).error(result.error().message);
                std::move(responder).ok(to_json_text(*result));
            },
        .setup = {},
        .event_hook = {},
    };
}

} // namespace Brevon
