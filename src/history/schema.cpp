#include "history/schema.h"

#include <QSqlError>
#include <QSqlQuery>
#include <array>
#include <string_view>

namespace history {
namespace {

// Migration N brings a file from version N-1 to N. Published migrations never change: a new
// layout is a new entry.
constexpr std::array<std::string_view, kSchemaVersion> kMigrations{
    // 1: conversations, their turns, and the full-text index over questions and answers. The
    // index holds no copy of the text (external content), kept in step by triggers. Ids are never
    // reused, so a deleted conversation or image cannot be mistaken for a later one.
    R"sql(
CREATE TABLE schema_version (version INTEGER NOT NULL);
CREATE TABLE conversations (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  updated_at INTEGER NOT NULL,
  model TEXT NOT NULL,
  first_line TEXT NOT NULL
);
CREATE INDEX conversations_by_time ON conversations (updated_at DESC);
CREATE TABLE turns (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  conversation_id INTEGER NOT NULL REFERENCES conversations (id) ON DELETE CASCADE,
  kind TEXT NOT NULL,
  model TEXT NOT NULL,
  mode TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  question TEXT NOT NULL,
  prompt TEXT NOT NULL,
  ocr_text TEXT NOT NULL,
  answer TEXT NOT NULL,
  ending TEXT NOT NULL,
  has_image INTEGER NOT NULL
);
CREATE INDEX turns_by_conversation ON turns (conversation_id, id);
CREATE VIRTUAL TABLE turn_text USING fts5 (question, answer, content = 'turns', content_rowid = 'id');
CREATE TRIGGER turns_indexed AFTER INSERT ON turns BEGIN
  INSERT INTO turn_text (rowid, question, answer) VALUES (new.id, new.question, new.answer);
END;
CREATE TRIGGER turns_unindexed AFTER DELETE ON turns BEGIN
  INSERT INTO turn_text (turn_text, rowid, question, answer)
    VALUES ('delete', old.id, old.question, old.answer);
END;
)sql",
};

std::string errorText(const QSqlError& error) {
  return error.text().toStdString();
}

// QSqlQuery runs one statement at a time; the migrations are written one statement per ';' at a
// line's end (trigger bodies end theirs with "END;").
std::optional<std::string> runScript(QSqlDatabase& db, std::string_view script) {
  QString statement;
  for (const QString& line : QString::fromUtf8(script.data(), script.size()).split('\n')) {
    statement += line + '\n';
    const QString trimmed = line.trimmed();
    const bool insideTrigger = statement.contains(QLatin1String("CREATE TRIGGER"));
    if (!trimmed.endsWith(';') || (insideTrigger && trimmed != QLatin1String("END;"))) {
      continue;
    }
    QSqlQuery query(db);
    if (!query.exec(statement)) {
      return errorText(query.lastError());
    }
    statement.clear();
  }
  return std::nullopt;
}

std::optional<std::string> recordVersion(QSqlDatabase& db, int version) {
  QSqlQuery record(db);
  record.prepare(QStringLiteral("INSERT INTO schema_version (version) VALUES (?)"));
  record.addBindValue(version);
  if (!record.exec()) {
    return errorText(record.lastError());
  }
  return std::nullopt;
}

} // namespace

std::optional<int> ReadSchemaVersion(QSqlDatabase& db, std::string& error) {
  QSqlQuery tables(db);
  if (!tables.exec(QStringLiteral(
          "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = 'schema_version'")) ||
      !tables.next()) {
    error = errorText(tables.lastError());
    return std::nullopt;
  }
  if (tables.value(0).toInt() == 0) {
    return 0;
  }
  QSqlQuery version(db);
  if (!version.exec(QStringLiteral("SELECT max(version) FROM schema_version")) || !version.next()) {
    error = errorText(version.lastError());
    return std::nullopt;
  }
  return version.value(0).toInt();
}

std::optional<std::string> Migrate(QSqlDatabase& db, int from) {
  for (int version = from + 1; version <= kSchemaVersion; ++version) {
    if (!db.transaction()) {
      return errorText(db.lastError());
    }
    auto failure = runScript(db, kMigrations[static_cast<std::size_t>(version - 1)]);
    if (!failure) {
      failure = recordVersion(db, version);
    }
    if (!failure && !db.commit()) {
      failure = errorText(db.lastError());
    }
    if (failure) {
      db.rollback();
      return failure;
    }
  }
  return std::nullopt;
}

} // namespace history
