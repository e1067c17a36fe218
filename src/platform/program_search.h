#pragma once

// "Is this program installed?" answered in-process, without starting `which` for it.

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// What the shell uses when PATH is unset (dash's built-in default).
inline constexpr std::string_view kShellDefaultSearchPath =
    "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// The path `which NAME` (debianutils) would print, or nothing where it would exit with status 1:
// a NAME with a slash is checked as it is; otherwise each entry of `searchPath` in order, an empty
// entry meaning ".", relative entries taken relative to the working directory, and the first
// regular file (symbolic links followed) this process may execute wins. An empty search path
// holds no directory at all; nullopt stands for an unset PATH. For a presence test only: a
// relative answer must not be run, as the working directory may hold anything.
std::optional<std::string> WhichProgram(std::string_view name,
                                        std::optional<std::string_view> searchPath);

// WhichProgram with this process's PATH.
std::optional<std::string> WhichProgram(std::string_view name);

} // namespace platform
