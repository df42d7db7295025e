#include "shell/scoped_program.h"

#include <filesystem>

#include <re2/re2.h>

namespace Brevon {
namespace {

    constexpr std::string_view WORD_CLASS = "\\p{L}\\p{M}\\p{Nd}\\p{Nl}\\p{Pc}\\x{200C}\\x{200D}\\x{24B6}-\\x{24E9}"
                                            "\\x{1F130}-\\x{1F149}\\x{1F150}-\\x{1F169}\\x{1F170}-\\x{1F189}";

    // Writes `\w` and `\W` as Unicode classes; RE2's own are ASCII only.
    Result<std::string> widen_word_classes(std::string_view source)
    {
        std::string out;
        out.reserve(source.size());
        bool in_class = false;
        size_t class_start = 0;
        for (size_t i = 0; i < source.size(); ++i) {
            char const c = source[i];
            if (c == '\\' && i + 1 < source.size()) {
                char const next = source[i + 1];
                if (next == 'Q') {
                    auto end = source.find("\\E", i + 2);
                    auto const stop = end == std::string_view::npos ? source.size() : end + 2;
                    out.append(source.substr(i, stop - i));
                    i = stop - 1;
                    continue;
                }
                if (next == 'w') {
                    out.append(in_class ? std::string(WORD_CLASS) : "[" + std::string(WORD_CLASS) + "]");
                } else if (next == 'W') {
                    if (in_class)
                        return make_error("invalid character class: \\W inside brackets");
                    out.append("[^" + std::string(WORD_CLASS) + "]");
                } else {
                    out.push_back(c);
                    out.push_back(next);
                }
                ++i;
                continue;
            }
            if (in_class) {
                if (c == '[' && i + 1 < source.size() && source[i + 1] == ':') {
                    auto end = source.find(":]", i + 2);
                    if (end != std::string_view::npos) {
                        out.append(source.substr(i, end + 2 - i));
                        i = end + 1;
                        continue;
                    }
                }
                // A bracket first in the class is a literal.
                if (c == ']' && i > class_start)
                    in_class = false;
                out.push_back(c);
                continue;
            }
            if (c == '[') {
                in_class = true;
                out.push_back(c);
                if (i + 1 < source.size() && source[i + 1] == '^') {
                    out.push_back('^');
                    ++i;
                }
                class_start = i + 1;
                continue;
            }
            out.push_back(c);
        }
        return out;
    }

    std::string missing_field(std::string_view field) { return "missing field `" + std::string(field) + "`"; }

    Result<ArgRule> read_arg_rule(const Json& value)
    {
        if (value.is_string())
            return ArgRule { value.get<std::string>() };
        if (!value.is_object())
            return make_error("data did not match any accepted form of an argument rule: a text, or an object with `validator` and `raw`");
        for (auto const& [key, member] : value.items()) {
            if (key != "validator" && key != "raw")
                return make_error("unknown field `" + key + "`, expected `validator` or `raw`");
        }
        auto validator = value.find("validator");
        if (validator == value.end())
            return make_error(missing_field("validator"));
        if (!validator->is_string())
            return make_error("data did not match any accepted form of an argument rule: a text, or an object with `validator` and `raw`");
        bool raw = false;
        if (auto found = value.find("raw"); found != value.end()) {
            if (!found->is_boolean())
                return make_error("data did not match any accepted form of an argument rule: a text, or an object with `validator` and `raw`");
            raw = found->get<bool>();
        }
        auto text = validator->get<std::string>();
        auto pattern = TRY(ScopePattern::compile(raw ? text : "^" + text + "$"));
        return ArgRule { std::move(pattern) };
    }

    Result<std::vector<std::string>> arguments_from_rules(
        const std::vector<ArgRule>& rules, const PageArgs& page_args, std::string_view name)
    {
        auto const wrong_shape
            = [&] { return make_error("Scoped command " + std::string(name) + " received arguments in an unexpected format"); };
        std::vector<std::string> args;
        if (auto const* list = std::get_if<std::vector<std::string>>(&page_args)) {
            for (size_t i = 0; i < rules.size(); ++i) {
                if (auto const* fixed = std::get_if<std::string>(&rules[i].rule)) {
                    args.push_back(*fixed);
                    continue;
                }
                auto const& pattern = std::get<ScopePattern>(rules[i].rule);
                if (i >= list->size())
                    return make_error("Scoped command argument at position " + std::to_string(i)
                        + " must match regex validation " + pattern.source() + " but it was not found");
                if (!pattern.is_found_in((*list)[i]))
                    return make_error("Scoped command argument at position " + std::to_string(i)
                        + " was found, but failed regex validation " + pattern.source());
                args.push_back((*list)[i]);
            }
            return args;
        }
        auto const* text = std::get_if<std::string>(&page_args);
        if (text && !text->empty())
            return wrong_shape();
        for (auto const& rule : rules) {
            auto const* fixed = std::get_if<std::string>(&rule.rule);
            if (!fixed)
                return wrong_shape();
            args.push_back(*fixed);
        }
        return args;
    }

} // namespace

Result<ScopePattern> ScopePattern::compile(std::string source)
{
    auto widened = widen_word_classes(source);
    if (!widened)
        return make_error("invalid regex " + source + ": " + widened.error().message);
    RE2::Options options;
    options.set_log_errors(false);
    auto compiled = std::make_shared<const re2::RE2>(*widened, options);
    if (!compiled->ok())
        return make_error("invalid regex " + source + ": " + compiled->error());
    ScopePattern pattern;
    pattern.m_source = std::move(source);
    pattern.m_compiled = std::move(compiled);
    return pattern;
}

bool ScopePattern::is_found_in(std::string_view text) const { return RE2::PartialMatch(text, *m_compiled); }

Result<ScopedProgram> read_scoped_program(const Json& value)
{
    if (!value.is_object())
        return make_error("invalid type: " + std::string(value.type_name()) + ", expected a scope entry object");
    ScopedProgram entry;
    auto name = value.find("name");
    if (name == value.end())
        return make_error(missing_field("name"));
    if (!name->is_string())
        return make_error("invalid type for field `name`, expected a string");
    entry.name = name->get<std::string>();
    if (auto sidecar = value.find("sidecar"); sidecar != value.end() && !sidecar->is_null()) {
        if (!sidecar->is_boolean())
            return make_error("invalid type for field `sidecar`, expected a boolean");
        entry.sidecar = sidecar->get<bool>();
    }
    if (auto cmd = value.find("cmd"); cmd != value.end() && !cmd->is_null()) {
        if (!cmd->is_string())
            return make_error("invalid type for field `cmd`, expected a string");
        entry.cmd = cmd->get<std::string>();
    }
    if (!entry.cmd && !entry.sidecar)
        return make_error("The shell scope `command` value is required.");
    entry.args = std::vector<ArgRule>();
    if (auto args = value.find("args"); args != value.end()) {
        if (args->is_boolean()) {
            if (args->get<bool>())
                entry.args.reset();
        } else if (args->is_array()) {
            for (auto const& rule : *args)
                entry.args->push_back(TRY(read_arg_rule(rule)));
        } else {
            return make_error("data did not match any accepted form of `args`: true, false or a list of argument rules");
        }
    }
    return entry;
}

Result<PageArgs> read_page_args(const Json& value)
{
    if (value.is_null())
        return PageArgs {};
    if (value.is_string())
        return PageArgs { value.get<std::string>() };
    if (value.is_array()) {
        std::vector<std::string> list;
        for (auto const& element : value) {
            if (!element.is_string())
                return make_error("data did not match any accepted form of program arguments: null, a text or a list of texts");
            list.push_back(element.get<std::string>());
        }
        return PageArgs { std::move(list) };
    }
    return make_error("data did not match any accepted form of program arguments: null, a text or a list of texts");
}

Result<std::string> side_program_path(std::string_view list_entry, const std::string& executable_path)
{
    std::filesystem::path executable(executable_path);
    if (!executable.has_parent_path() || executable.parent_path() == executable)
        return make_error("current executable path has no parent");
    auto directory = executable.parent_path();
    if (directory.filename() == "deps")
        directory = directory.parent_path();
    std::string file = std::filesystem::path(list_entry).filename().string();
    if (file.ends_with(".exe"))
        file.resize(file.size() - 4);
    return (directory / file).string();
}

Result<PreparedProgram> match_scope(const std::vector<ScopedProgram>& scope, std::string_view program,
    const PageArgs& page_args, const std::optional<SideProgram>& side,
    const std::function<std::string(const std::string&)>& resolve_cmd)
{
    auto entry = std::ranges::find(scope, program, &ScopedProgram::name);
    if (entry == scope.end())
        return make_error("Scoped command " + std::string(program) + " not found");
    if (entry->sidecar != side.has_value())
        return make_error("The scoped command was called with the improper sidecar flag set");

    PreparedProgram prepared;
    if (!entry->args) {
        if (auto const* text = std::get_if<std::string>(&page_args))
            prepared.args.push_back(*text);
        else if (auto const* list = std::get_if<std::vector<std::string>>(&page_args))
            prepared.args = *list;
    } else {
        prepared.args = TRY(arguments_from_rules(*entry->args, page_args, entry->name));
    }

    if (side) {
        auto const fail = [](const std::string& reason) {
            return make_error(
                "The scoped sidecar command was validated, but failed to create the path to the command: " + reason);
        };
        auto executable = side->executable_path();
        if (!executable)
            return fail(executable.error().message);
        auto path = side_program_path(side->list_entry, *executable);
        if (!path)
            return fail(path.error().message);
        prepared.executable = std::move(*path);
    } else {
        prepared.executable = resolve_cmd(entry->cmd.value_or(std::string()));
    }
    return prepared;
}

} // namespace Brevon
