// The development host: the program's own library and window with the compiled-in configuration, changed only by
// what its options say. Tests, benchmarks and developers use it to grant permissions, pick a start page or set
// family settings without rebuilding. Built with the tests, never installed.

#include "app/app_config.h"
#include "app/json.h"
#include "program/program.h"
#include "app/window_settings.h"
#include "bridge/capabilities.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace Brevon {
namespace {

    constexpr std::string_view PROGRAM_NAME = "brevon-devhost";
    // Returned both when the options cannot be parsed and when the configuration they describe
    // cannot be built; --help returns 0 instead.
    constexpr int USAGE_EXIT_STATUS = 2;
    // Compared exactly with each window's label. When no configured window carries it, --url ends
    // in a fault rather than being ignored.
    constexpr std::string_view MAIN_WINDOW_LABEL = "main";

    constexpr std::string_view USAGE = R"(usage: brevon-devhost [--url URL] [--capabilities FILE] [--plugins FILE]

Runs the program with its compiled-in configuration, changed only by these options:
  --url URL            start the main window at URL (http(s), another scheme, or a path in the local content)
  --capabilities FILE  grant the capabilities of FILE, a JSON array of
                       {"identifier", "windows": [globs], "webviews": [globs], "local": bool,
                        "remote": {"urls": [URL patterns]},
                        "permissions": [identifier | {"identifier", "allow": [...], "deny": [...]}]}
  --plugins FILE       use FILE, a JSON object of per-family settings, e.g. {"shell": {"open": true}}
  --help               print this text
)";

    // The path travels with the parsed value so that a fault found later, when the capabilities
    // are resolved, can still name the file it came from.
    struct JsonFile {
        std::string path;
        Json value;
    };

    // An empty optional leaves that part of the compiled-in configuration as it is. Files are held
    // already parsed, so building the configuration a second time does not read them again.
    struct DevhostOptions {
        std::optional<std::string> url;
        std::optional<JsonFile> capabilities;
        std::optional<JsonFile> plugins;
    };

    // A fault the host reports as "brevon-devhost: <subject>: <fault>".
    struct UsageFault {
        std::string subject;
        std::string fault;
    };

    template<typename T>
    using Parsed = std::expected<T, UsageFault>;

    [[nodiscard]] Parsed<JsonFile> read_json_file(const std::string& path)
    {
        std::ifstream file(path, std::ios::binary);
        if (!file)
            return std::unexpected(UsageFault { path, std::strerror(errno) });
        // A directory opens like a file and then reads as nothing, which would be reported as invalid JSON.
        std::error_code status_error;
        // The error_code overload does not throw. If the status query itself fails it returns
        // false, and the read below goes ahead.
        if (std::filesystem::is_directory(path, status_error))
            return std::unexpected(UsageFault { path, std::strerror(EISDIR) });
        std::stringstream text;
        text << file.rdbuf();
        if (file.bad())
            return std::unexpected(UsageFault { path, std::strerror(errno) });
        auto json = parse_json(text.str());
        if (!json)
            return std::unexpected(UsageFault { path, "not valid JSON: " + json.error().message });
        return JsonFile { path, std::move(*json) };
    }

    // Walks the arguments once, reading each named file as it is met. A repeated option replaces
    // its earlier value. Help ends the walk at once, so "--help --bogus" prints the usage text
    // while "--bogus --help" is a fault.
    [[nodiscard]] Parsed<DevhostOptions> parse_options(int argc, char** argv, bool& wants_help)
    {
        DevhostOptions options;
        for (int i = 1; i < argc; ++i) {
            std::string_view argument = argv[i];
            if (argument == "--help" || argument == "-h") {
                wants_help = true;
                return options;
            }
            std::string_view name = argument;
            std::optional<std::string> value;
            if (auto equals = argument.find('='); argument.starts_with("--") && equals != std::string_view::npos) {
                name = argument.substr(0, equals);
                value = std::string(argument.substr(equals + 1));
            }
            // Checked before a value is fetched, so a mistyped option in last place is reported as
            // unknown and not as lacking a value.
            if (name != "--url" && name != "--capabilities" && name != "--plugins")
                return std::unexpected(UsageFault { std::string(argument), "unknown option (see --help)" });
            if (!value) {
                if (i + 1 >= argc)
                    return std::unexpected(UsageFault { std::string(name), "needs a value (see --help)" });
                // The increment makes the loop step over the value. It is taken as it stands, even
                // when it begins with "--".
                value = argv[++i];
            }
            if (name == "--url") {
                options.url = *value;
            } else if (name == "--capabilities") {
                auto file = read_json_file(*value);
                if (!file)
                    return std::unexpected(file.error());
                // The shape is settled here because build_devhost_config iterates over this value
                // as a list of capabilities without testing it again.
                if (!file->value.is_array())
                    return std::unexpected(UsageFault { *value, "expected a JSON array of capabilities" });
                options.capabilities = std::move(*file);
            } else {
                // The name test above leaves only --plugins for this branch.
                auto file = read_json_file(*value);
                if (!file)
                    return std::unexpected(file.error());
                if (!file->value.is_object())
                    return std::unexpected(UsageFault { *value, "expected a JSON object of per-family settings" });
                options.plugins = std::move(*file);
            }
        }
        return options;
    }

    // The compiled-in record, changed as the options say. Runs on the configuration thread, and once on the main thread
    // beforehand so that a bad option stops the host before any window exists.
    [[nodiscard]] Parsed<AppConfig> build_devhost_config(const DevhostOptions& options)
    {
        // Each call starts from a fresh record, so the moves and replacements below never touch
        // the options or the result of an earlier call.
        auto built = build_app_config();
        if (!built)
            return std::unexpected(UsageFault { "configuration", built.error().message });
        AppConfig config = std::move(*built);

        if (options.url) {
            auto url = parse_webview_url(*options.url);
            if (!url)
                return std::unexpected(UsageFault { "--url", url.error().message });
            // The iterator points into config.app.windows, so the assignment below changes the
            // window in place and leaves its other settings alone.
            auto main_window = std::ranges::find_if(
                config.app.windows, [](const WindowSettings& window) { return window.label == MAIN_WINDOW_LABEL; });
            if (main_window == config.app.windows.end())
                return std::unexpected(UsageFault { "--url", "the configuration has no main window" });
            main_window->url = std::move(*url);
        }

        if (options.capabilities) {
            // The identifiers in the file are resolved against the manifests of the compiled-in
            // configuration. A failure is reported under the file's path, not under the option's
            // name.
            auto tables = resolve_capabilities(options.capabilities->value, config.manifests);
            if (!tables)
                return std::unexpected(UsageFault { options.capabilities->path, tables.error().message });
            // The resolved grants and the capability list are both replaced, so they keep
            // describing the same set. Nothing of the compiled-in capabilities is merged in.
            config.grants = std::move(*tables);
            config.app.security.capabilities.assign(
                options.capabilities->value.begin(), options.capabilities->value.end());
        }

        if (options.plugins) {
            // The file replaces the family settings as a whole: {"shell": {"open": true}} leaves
            // shell as the only family, and {} leaves none.
            config.plugins.clear();
            for (const auto& [family, settings] : options.plugins->value.items())
                config.plugins[family] = settings;
        }
        return config;
    }

    void report(const UsageFault& fault)
    {
        std::cerr << PROGRAM_NAME << ": " << fault.subject << ": " << fault.fault << "\n";
    }

} // namespace
} // namespace Brevon

int main(int argc, char** argv)
{
    using namespace Brevon;
    bool wants_help = false;
    auto options = parse_options(argc, argv, wants_help);
    if (!options) {
        report(options.error());
        return USAGE_EXIT_STATUS;
    }
    if (wants_help) {
        std::cout << USAGE;
        return 0;
    }
    // A trial build whose result is discarded; only its error matters. It has to come before the
    // options are moved from below.
    if (auto checked = build_devhost_config(*options); !checked) {
        report(checked.error());
        return USAGE_EXIT_STATUS;
    }

    // Shared and const: the callback holds its own reference, so the options live as long as it
    // does, and copying the callback does not copy the parsed JSON.
    auto shared_options = std::make_shared<const DevhostOptions>(std::move(*options));
    ProgramOptions program_options;
    program_options.build_config = [shared_options]() -> Result<AppConfig> {
        auto config = build_devhost_config(*shared_options);
        // The callback's error is a single message, so subject and fault are joined the way report
        // prints them, for example "--url: the configuration has no main window".
        if (!config)
            return make_error(config.error().subject + ": " + config.error().fault);
        return std::move(*config);
    };
    // Only argv[0] is handed on; the host's own options reach the program solely through
    // build_config.
    return run_program(argv[0], std::move(program_options));
}
