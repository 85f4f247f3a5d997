// Saving a copy outside the application: `save_text` writes a text the page gives, and
// `dictation_save_audio` a dictation's kept audio, each where the user chose in the save
// panel, under the name the page suggests. They answer true once the file is written and
// false when the user cancelled the panel.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "common/runtime.h"
#include "platform/shell/shell.h"
#include "src/app/commands.h"

namespace vesk::dictation {

// Shows the save panel with `name` suggested and waits for the user without holding a thread:
// the chosen path, none when cancelled (or when the panel went without an answer), or
// "the save panel could not be waited on: …" / "the save panel gave back somewhere unusable".
Task<Result<std::optional<std::filesystem::path>>> ask_save_path(shell::App& app, std::string name);

// Creates the file (0600), replacing one of that name, and writes `bytes`; fails with
// "the file could not be written: " and the system's text.
Status write_saved_file(const std::filesystem::path& file, const std::string& bytes);

// `save_text` and `dictation_save_audio`, for the command table.
std::vector<app::Command> save_commands();

}  // namespace vesk::dictation
