#pragma once
// Where the data folder lies: beside the executable (or beside the application bundle that
// holds it), or, for a start from a translocated copy, on the volume that carries the bundle.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "storage/storage.hpp"

namespace shell {

inline constexpr std::string_view kTranslocationMarker = "AppTranslocation";
inline constexpr std::string_view kBundleMarker = ".app/Contents/MacOS";
inline constexpr std::string_view kVolumeBundleName = "Quillbarrow.app";

// The absolute path of the running executable, links resolved.
std::expected<std::filesystem::path, storage::StorageError> executable_path();

// Chooses the data folder for this executable path and, unless it lies on a volume, creates
// it and the inbox folder beside it when they are missing. `volumes_root` is where mounted
// volumes are listed ("/Volumes"; it does not exist on Linux, so that branch never matches
// there outside of tests).
std::expected<std::filesystem::path, storage::StorageError> choose_data_folder(
    const std::filesystem::path& executable,
    const std::filesystem::path& volumes_root = "/Volumes");

// The start-up's failure line for a storage error: the display text in double quotes, with a
// backslash before every double quote and backslash inside it.
std::string init_failure_message(const storage::StorageError& error);

}  // namespace shell
