#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Images larger than this are not sent to the model server.
inline constexpr std::int64_t kLargestSentImage = std::int64_t{64} << 20;

// Whether the file at `path` can go to the model server as an image of the format its extension
// names (.png, .jpg, .jpeg, .bmp, .gif, .webp, any letter case). Looks at the size and at most a
// few kilobytes from the start and the end, never at the whole file. Nothing when it can be sent;
// otherwise the sentence to show, naming the file by its last path component.
std::optional<std::string> CheckImageForSending(const std::string& path);

// The same judgement for a file's first bytes, last bytes and total size, without the file.
std::optional<std::string> CheckImageBytes(std::string_view fileName, std::string_view head,
                                           std::string_view tail, std::int64_t size);

} // namespace platform
