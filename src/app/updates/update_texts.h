#pragma once

#include <QString>

// What the update dialogs and the output panel say, exactly as users see them. Fill the
// placeholders with one multi-argument QString::arg call, so that a "%2" inside release notes
// or an error text is never taken for a placeholder.
namespace app::update_texts {

inline const QString kChecking =
    QStringLiteral("## 🔄 Checking for Updates...\n\nConnecting to GitHub releases...");

// %1 the error, %2 the running version.
inline const QString kCheckFailedDialog = QStringLiteral("## ❌ Update Check Failed\n"
                                                         "\n"
                                                         "**Error:** %1\n"
                                                         "\n"
                                                         "**Manual Update Options:**\n"
                                                         "- Visit GitHub releases page directly\n"
                                                         "- Download latest version manually  \n"
                                                         "- Check network connection\n"
                                                         "\n"
                                                         "**Current Version:** Tarnwhistle v%2");

inline const QString kCheckFailedPanel =
    QStringLiteral("## ❌ Update Check Failed\n"
                   "\n"
                   "Could not connect to update server. Check manually at GitHub releases.");

// %1 the running version, %2 the latest one.
inline const QString kUpToDateDialog =
    QStringLiteral("## ✅ Up to Date\n"
                   "\n"
                   "**Current Version:** Tarnwhistle v%1\n"
                   "**Latest Version:** v%2\n"
                   "\n"
                   "You're running the latest version of Tarnwhistle!\n"
                   "\n"
                   "**Features:**\n"
                   "- Automatic update checking ✅\n"
                   "- GitHub releases integration ✅\n"
                   "- Secure download verification ✅\n"
                   "- Backup and rollback support ✅\n"
                   "\n"
                   "**Next Check:** Will check again next time you use the update feature.");

inline const QString kUpToDatePanel =
    QStringLiteral("## ✅ Up to Date\n\nYou're running the latest version of Tarnwhistle!");

// %1 the running version, %2 the new one, %3 the download size, %4 the release notes.
inline const QString kOffer =
    QStringLiteral("## 🚀 Update Available!\n"
                   "\n"
                   "**Current Version:** v%1\n"
                   "**New Version:** v%2\n"
                   "**Download Size:** %3\n"
                   "\n"
                   "### What's New:\n"
                   "%4\n"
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
                   "Ready to update?");

inline const QString kUpdateNow = QStringLiteral("🚀 Update Now");
inline const QString kLater = QStringLiteral("⏰ Later");
inline const QString kNoWritePermission = QStringLiteral("❌ No Write Permission");
inline const QString kNoWritePermissionStatus =
    QStringLiteral("Run as administrator to update, or update manually.");
inline const QString kDownloading = QStringLiteral("Downloading update...");
inline const QString kDownloadingPercent = QStringLiteral("Downloading... %1%"); // %1 percent
inline const QString kFailedStatus = QStringLiteral("Update failed: %1");        // %1 the error
inline const QString kFailedButton = QStringLiteral("❌ Update Failed");
inline const QString kRestarting = QStringLiteral("Update complete! Restarting...");

// %1 the offered version.
inline const QString kReminder =
    QStringLiteral("## 📋 Update Reminder\n"
                   "\n"
                   "Update v%1 is available. You can install it anytime from File → Update.");

} // namespace app::update_texts
