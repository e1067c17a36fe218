#pragma once

// The database's layout and how a file of any earlier layout is brought up to date.

#include <QSqlDatabase>
#include <optional>
#include <string>

namespace history {

// The layout this program writes. A file whose schema_version is higher is left alone.
inline constexpr int kSchemaVersion = 1;

// The file's layout version: 0 for a file with no tables yet; nothing when it cannot be read.
std::optional<int> ReadSchemaVersion(QSqlDatabase& db, std::string& error);

// Applies every migration after `from`, each in its own transaction with its version row.
// Returns the error text, or nothing.
std::optional<std::string> Migrate(QSqlDatabase& db, int from);

} // namespace history
