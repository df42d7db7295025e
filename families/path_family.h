#pragma once

#include "app/app_config.h"
#include "app/base_directories.h"
#include "app/command_family.h"
#include "app/json.h"
#include "app/result.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Brevon {

constexpr std::string_view NO_PARENT_MESSAGE = "path does not have a parent";
constexpr std::string_view NO_EXTENSION_MESSAGE = "path does not have an extension";
constexpr std::string_view NO_BASENAME_MESSAGE = "path does not have a basename";

// POSIX path texts, worked on lexically (nothing is looked up on disk). All pure.

// Removes empty and "." components and folds ".." into its parent; ".." above the root is dropped, above a relative
// start kept. Keeps a trailing "/". The empty path is ".".
[[nodiscard]] std::string normalize_path(std::string_view);
// Joins the non-empty parts with "/" and normalises; "." when nothing is left.
[[nodiscard]] std::string join_paths(const std::vector<std::string>&);
// Resolves the parts from right to left until one is absolute, then against `working_directory`; normalised, without
// a trailing "/".
[[nodiscard]] std::string resolve_paths(const std::vector<std::string>&, std::string_view working_directory);
// The path without its last component ("." for a lone relative component). Fails for "" and "/".
[[nodiscard]] Result<std::string> path_dirname(std::string_view);
// The text after the last "." of the last component, without the dot. Fails when there is none, for a dot file
// (".bashrc") and for a name that ends in ".".
[[nodiscard]] Result<std::string> path_extname(std::string_view);
// The last component, trailing "/" ignored; with `ext`, that suffix ("txt" and ".txt" alike) is removed unless it is
// the whole name. Fails for "", "/", "." and "..".
[[nodiscard]] Result<std::string> path_basename(std::string_view, std::optional<std::string_view> ext = std::nullopt);
[[nodiscard]] bool path_is_absolute(std::string_view);

// A base directory as pages name it: its name ("AppData") or its number (1 "Audio" to 23 "Template").
[[nodiscard]] Result<BaseDirectory> decode_base_directory(const Json&);

// The "path" family, with its page script (the separator and delimiter). Answers at once, on the calling thread.
[[nodiscard]] CommandFamily make_path_family(
    std::shared_ptr<const AppConfig>, BaseDirectoryEnvironment = process_environment());

} // namespace Brevon
