/*
 * Holds the update wording as compile-time string views over literals, so using one allocates
 * nothing and the text lives as long as the program. The longer texts are Markdown; the short
 * labels and status lines are plain text. Values go in by position alone, so a caller passes them
 * in the order of the "%s" marks, and moving a mark within a text means changing that caller too.
 * Dialog texts carry such values, while the panel versions of the same outcomes are fixed.
 */
#pragma once

#include <string_view>

#include "update/updater.h"

// What the update dialogs and the output panel say, exactly as users see them. Placeholders
// follow printf: fill them with app::fillTemplate, which never reads a "%s" inside release notes
// or an error text as a placeholder.
namespace app::update_texts {

// Has no placeholder, so it can be shown as it stands.
inline constexpr std::string_view kChecking =
    "## 🔄 Checking for Updates...\n\nConnecting to GitHub releases...";

// The error, then the running version.
inline constexpr std::string_view kCheckFailedDialog = "## ❌ Update Check Failed\n"
                                                       "\n"
                                                       "**Error:** %s\n"
                                                       "\n"
                                                       "**Manual Update Options:**\n"
                                                       "- Visit GitHub releases page directly\n"
                                                       "- Download latest version manually  \n"
                                                       "- Check network connection\n"
                                                       "\n"
                                                       "**Current Version:** Tarnwhistle v%s";

// Unlike the dialog text above, this takes neither the error nor the version. A caller that wants
// the cause to be seen in the panel has to add it separately.
inline constexpr std::string_view kCheckFailedPanel =
    "## ❌ Update Check Failed\n"
    "\n"
    "Could not connect to update server. Check manually at GitHub releases.";

// The running version, then the latest one.
inline constexpr std::string_view kUpToDateDialog =
    "## ✅ Up to Date\n"
    "\n"
    "**Current Version:** Tarnwhistle v%s\n"
    "**Latest Version:** v%s\n"
    "\n"
    "You're running the latest version of Tarnwhistle!\n"
    "\n"
    "**Features:**\n"
    "- Automatic update checking ✅\n"
    "- GitHub releases integration ✅\n"
    "- Secure download verification ✅\n"
    "- Backup and rollback support ✅\n"
    "\n"
    "**Next Check:** Will check again next time you use the update feature.";

// Shares its heading and its main sentence with kUpToDateDialog but names no version, so there is
// nothing to fill in. A change to the shared wording has to be made in both.
inline constexpr std::string_view kUpToDatePanel =
    "## ✅ Up to Date\n\nYou're running the latest version of Tarnwhistle!";

// The running version, the new one, the download size and the release notes.
inline constexpr std::string_view kOffer = "## 🚀 Update Available!\n"
                                           "\n"
                                           "**Current Version:** v%s\n"
                                           "**New Version:** v%s\n"
                                           "**Download Size:** %s\n"
                                           "\n"
                                           "### What's New:\n"
                                           "%s\n"
                                           "\n"
                                           "**Update Process:**\n"
                                           "1. Download will happen in background\n"
                                           "2. Current version will be backed up automatically  \n"
                                           "3. New version will replace current executable\n"
                                           "4. Tarnwhistle will restart automatically\n"
                                           "\n"
                                           "**Safety Features:**\n"
                                           "- ✅ Automatic backup of current version\n"
                                           "- ✅ Rollback on installation failure\n"
                                           "- ✅ Secure download from GitHub releases\n"
                                           "- ✅ Progress tracking during download\n"
                                           "\n"
                                           "Ready to update?";

// This label and kLater are the two answers to the question that ends kOffer; its numbered steps
// describe what accepting leads to.
inline constexpr std::string_view kUpdateNow = "🚀 Update Now";
inline constexpr std::string_view kLater = "⏰ Later";
// Gives only the fact; kNoWritePermissionStatus beside it tells the user what to do about it, so
// the two belong together.
inline constexpr std::string_view kNoWritePermission = "❌ No Write Permission";
inline constexpr std::string_view kNoWritePermissionStatus =
    "Run as administrator to update, or update manually.";
// Serves while there is no percentage to show; kDownloadingPercent is the form that takes one.
inline constexpr std::string_view kDownloading = "Downloading update...";
// The mark is "%s", so the number is passed as text, and the doubled "%%" stands for one percent
// sign: "42" gives "Downloading... 42%". Passing "42%" would show the sign twice.
inline constexpr std::string_view kDownloadingPercent = "Downloading... %s%%";
// Takes the error text. kFailedButton has no mark, so the cause is seen only where this line is
// shown.
inline constexpr std::string_view kFailedStatus = "Update failed: %s";
inline constexpr std::string_view kFailedButton = "❌ Update Failed";
inline constexpr std::string_view kRestarting = "Update complete! Restarting...";

// Packaged builds: the information dialog "Check for Updates" shows instead of checking.
inline constexpr std::string_view kPackagedBuildTitle = "Check for Updates";
// An alias of the updater's own message, so the wording is kept in one place and this view refers
// to the same characters. Being constexpr, it needs that message to be a compile-time constant as
// well.
inline constexpr std::string_view kPackagedBuild = update::kPackagedBuildMessage;

// The offered version.
inline constexpr std::string_view kReminder =
    "## 📋 Update Reminder\n"
    "\n"
    "Update v%s is available. You can install it anytime from File → Update.";

} // namespace app::update_texts
