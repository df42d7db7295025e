/*
 * Decides whether a page may start a program, and with which executable and arguments. Configured
 * JSON becomes entries whose argument patterns are compiled while reading, so a bad pattern fails
 * there and not when a page calls. The page's own JSON is reduced to nothing, one text or a list.
 * The matching step then picks an entry by name, checks the side-program flag, builds the
 * arguments, and resolves the executable last. Failures travel back as error texts in the result,
 * and no state is kept between calls.
 */
#include "shell/scoped_program.h"

#include <filesystem>

#include <re2/re2.h>

namespace Brevon {
namespace {

    std::string missing_field(std::string_view field) { return "missing field `" + std::string(field) + "`"; }

    Result<ArgRule> read_arg_rule(const Json& value)
    {
        // A plain text is a fixed argument, not a pattern: it is passed on exactly as configured.
        if (value.is_string())
            return ArgRule { value.get<std::string>() };
        if (!value.is_object())
            return make_error("data did not match any accepted form of an argument rule: a text, or an object with `validator` and `raw`");
        // Unknown keys are refused before the validator is looked up, so a misspelt `validatr` is
        // reported by its own name instead of as a missing field.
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
        // Unless `raw` is true the text gets anchors, because the search itself is unanchored:
        // `\d+` becomes `^\d+$`, which accepts "12" and refuses "12a". The anchored form is also
        // the source that later error texts quote.
        auto pattern = TRY(ScopePattern::compile(raw ? text : "^" + text + "$"));
        return ArgRule { std::move(pattern) };
    }

    // Walks the rules, not the page's list, so the result has one argument for each rule. A fixed
    // rule uses up its position and ignores what the page sent there: with the rules "-c" and
    // `^\d+$`, the list "x", "42" gives "-c", "42", while the list "42" alone fails at position 1.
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
                // Checked for patterns only: a fixed rule past the end of the page's list still
                // supplies its text.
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
        // An empty text counts as no arguments. Any other single text is refused, even when there
        // is just one pattern it would match.
        if (text && !text->empty())
            return wrong_shape();
        // With no list to check, the call succeeds only if every rule is a fixed text. No rules at
        // all gives no arguments.
        for (auto const& rule : rules) {
            auto const* fixed = std::get_if<std::string>(&rule.rule);
            if (!fixed)
                return wrong_shape();
            args.push_back(*fixed);
        }
        return args;
    }

} // namespace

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
    // A side program is located through its list entry, so only an ordinary entry needs `cmd`.
    if (!entry.cmd && !entry.sidecar)
        return make_error("The shell scope `command` value is required.");
    // Starts from an empty rule list, so a missing `args` means the same as false. Only an
    // explicit true clears the optional, which lets the page's arguments through unchecked. Unlike
    // `sidecar` and `cmd`, a null `args` is an error.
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
    // One element that is not a text fails the whole list; numbers are not converted. An empty
    // list stays a list, distinct from null.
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
    // A bare name such as "app" has no parent path, and a root such as "/" is its own parent;
    // neither gives a directory to look in.
    if (!executable.has_parent_path() || executable.parent_path() == executable)
        return make_error("current executable path has no parent");
    auto directory = executable.parent_path();
    if (directory.filename() == "deps")
        directory = directory.parent_path();
    // Only the last component is kept: "bin/tools/helper.exe" beside "/opt/x/deps/app" gives
    // "/opt/x/helper".
    std::string file = std::filesystem::path(list_entry).filename().string();
    if (file.ends_with(".exe"))
        file.resize(file.size() - 4);
    return (directory / file).string();
}

Result<PreparedProgram> match_scope(const std::vector<ScopedProgram>& scope, std::string_view program,
    const PageArgs& page_args, const std::optional<SideProgram>& side,
    const std::function<std::string(const std::string&)>& resolve_cmd)
{
    // The first entry with the name decides alone. A later duplicate is not tried, even if the
    // first fails on its flag or its rules.
    auto entry = std::ranges::find(scope, program, &ScopedProgram::name);
    if (entry == scope.end())
        return make_error("Scoped command " + std::string(program) + " not found");
    if (entry->sidecar != side.has_value())
        return make_error("The scoped command was called with the improper sidecar flag set");

    PreparedProgram prepared;
    // Unchecked arguments are passed as sent: a single text becomes one argument and is not split
    // at spaces, so "a b" stays whole, and an empty text becomes one empty argument.
    if (!entry->args) {
        if (auto const* text = std::get_if<std::string>(&page_args))
            prepared.args.push_back(*text);
        else if (auto const* list = std::get_if<std::vector<std::string>>(&page_args))
            prepared.args = *list;
    } else {
        prepared.args = TRY(arguments_from_rules(*entry->args, page_args, entry->name));
    }

    // Comes after the argument check, so a refused call never asks for the executable's path or
    // runs `resolve_cmd`.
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
        // The flag check above ensures this entry is not a side program, so one built by
        // `read_scoped_program` has a `cmd` here. The empty fallback matters only for entries
        // built in another way.
        prepared.executable = resolve_cmd(entry->cmd.value_or(std::string()));
    }
    return prepared;
}

} // namespace Brevon
