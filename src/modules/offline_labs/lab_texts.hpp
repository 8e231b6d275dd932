/*
 * Holds the fixed wording that the labs code puts into its errors and log lines, so that the same
 * failure reads the same wherever it is raised. Some texts are whole sentences and others are
 * pieces to be joined with a detail. A piece ending in a colon and space goes before the detail,
 * and one starting with a space goes after it. The spaces belong to the constants, since callers
 * join the parts without adding any.
 */
#pragma once
// The labs' own texts and log target.
#include <string_view>

namespace velquor::offline_labs::texts {

inline constexpr std::string_view kLogTarget = "app_lib::modules::offline_labs";

inline constexpr std::string_view kTruncated = "Lab file is truncated";
inline constexpr std::string_view kNotAuthentic = "Lab file failed to decrypt";
inline constexpr std::string_view kCannotEncrypt = "Could not encrypt a lab file";

inline constexpr std::string_view kIndexUnreadable = "Lab index unreadable: ";
inline constexpr std::string_view kIndexMalformed = "Lab index malformed: ";
inline constexpr std::string_view kIndexOtherLab = "Lab index belongs to another lab";

// Thrown by remove_lab while the lab's id is marked as downloading.
inline constexpr std::string_view kLabDownloading = "This lab is downloading";
inline constexpr std::string_view kCannotRemove = "Could not remove the lab: ";
inline constexpr std::string_view kCannotWriteIndex = "Could not write the lab index: ";
// Used when the installed copy cannot be exchanged or moved aside; at that point it is still in
// its place.
inline constexpr std::string_view kCannotReplace = "Could not replace the previous copy: ";
// Used when the new copy cannot be renamed into place, after an attempt to put back the previous
// copy if there was one.
inline constexpr std::string_view kCannotInstall = "Could not install the lab: ";

// The download.
inline constexpr std::string_view kInvalidLab = "Invalid lab";
inline constexpr std::string_view kTooManyFiles = "This lab has too many files to download";
inline constexpr std::string_view kTooLarge = "This lab is too large to download";
inline constexpr std::string_view kListIncomplete = "The download list is incomplete";
// The path as listed follows, for a path that breaks the rule and for a repeated one alike.
inline constexpr std::string_view kInvalidPath = "The download list has an invalid path: ";
// Follows the file's path: "a.js" gives "a.js is not served over https".
inline constexpr std::string_view kNotHttps = " is not served over https";
inline constexpr std::string_view kNoEntryFile = "The download list does not include the lab's entry file";
inline constexpr std::string_view kAlreadyDownloading = "This lab is already downloading";
inline constexpr std::string_view kCannotCreateRoot = "Could not create the labs folder: ";
inline constexpr std::string_view kCannotCreateStaging = "Could not create a download folder: ";
inline constexpr std::string_view kCannotStart = "Could not start the download: ";
inline constexpr std::string_view kDownloadFailed = "download failed: ";
inline constexpr std::string_view kSizeMismatch = "size does not match the listing";
inline constexpr std::string_view kLarger = "larger than the listing";
inline constexpr std::string_view kSmaller = "smaller than the listing";
inline constexpr std::string_view kIntegrity = " failed its integrity check";
inline constexpr std::string_view kCannotSave = "Could not save ";

// The event that carries LabProgress; a listener has to use exactly this name.
inline constexpr std::string_view kProgressEvent = "offline-lab-progress";

}  // namespace velquor::offline_labs::texts
