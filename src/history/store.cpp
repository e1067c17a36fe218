/*
 * Keeps conversations and their turns in a SQLite file, and capture images as PNG files named by
 * turn id. Open checks the file before SQLite may write to it, sets up the connection and migrates
 * the layout; the other database methods then look that connection up by the name the Store holds.
 * AddTurn commits its rows only after the image is written. Delete and Clear remove rows first,
 * then images, and then purge the text from the search index and the write-ahead log.
 */
#include "history/store.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "history/schema.h"
#include "platform/files.h"

namespace history {
namespace {

// The length is given because the sixteenth byte is a NUL, which a view built from the bare
// literal would leave out.
constexpr std::string_view kSqliteHeader{"SQLite format 3\0", 16};

std::string off(const std::string& why) {
  return "History is off: " + why;
}

std::string errorText(const QSqlError& error) {
  return error.text().toStdString();
}

QString text(std::string_view value) {
  return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

std::string utf8(const QVariant& value) {
  return value.toString().toStdString();
}

// Why an existing file must not be opened for writing, or nothing when it may.
std::optional<std::string> fileProblem(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) {
      return std::nullopt;
    }
    return off(path + ": " + std::strerror(errno));
  }
  if (!S_ISREG(info.st_mode)) {
    return off(path + " is not a history database");
  }
  // The owner's write bit decides, even for root: a file someone made read-only stays untouched.
  if ((info.st_mode & S_IWUSR) == 0 || ::access(path.c_str(), R_OK | W_OK) != 0) {
    return off(path + " is read-only");
  }
  // O_NOFOLLOW refuses a path that is itself a symbolic link, which the stat above would have
  // followed.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    return off(path + ": " + std::strerror(errno));
  }
  char header[16] = {};
  // A short file gives a shorter view and a failed read an empty one; neither equals the header,
  // so both are refused.
  const ssize_t got = ::read(fd, header, sizeof header);
  ::close(fd);
  // An empty file is what a touch or an interrupted first start leaves: SQLite fills it.
  if (got != 0 &&
      std::string_view(header, got < 0 ? 0 : static_cast<std::size_t>(got)) != kSqliteHeader) {
    return off(path + " is not a history database");
  }
  return std::nullopt;
}

std::optional<std::string> exec(QSqlDatabase& db, const QString& statement) {
  QSqlQuery query(db);
  if (!query.exec(statement)) {
    return errorText(query.lastError());
  }
  return std::nullopt;
}

std::optional<std::string> useWriteAheadLog(QSqlDatabase& db) {
  QSqlQuery journal(db);
  if (!journal.exec(QStringLiteral("PRAGMA journal_mode = WAL")) || !journal.next()) {
    return errorText(journal.lastError());
  }
  if (journal.value(0).toString() != QLatin1String("wal")) {
    return std::string("cannot use a write-ahead log");
  }
  return std::nullopt;
}

// Qt keeps connections in one process-wide table, where adding a name again replaces the earlier
// connection. The atomic counter keeps names apart even across threads.
std::string newConnectionName() {
  static std::atomic<int> next{0};
  return "history-" + std::to_string(next++);
}

// Copies the log into the file and empties it. Until then the log still holds every page as it
// was before a deletion.
std::optional<std::string> checkpoint(QSqlDatabase& db) {
  QSqlQuery query(db);
  if (!query.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")) || !query.next()) {
    return errorText(query.lastError());
  }
  if (query.value(0).toInt() != 0) {
    return std::string("another program is reading the history file; what was deleted stays in "
                       "its write-ahead log until it lets go");
  }
  return std::nullopt;
}

// The full-text index keeps a deleted turn's words in its older segments (a deletion only adds a
// marker) until every segment is merged into one; then the freed pages are zeroed
// (secure_delete) and the log, which still holds them, is emptied.
std::optional<std::string> forgetDeletedText(QSqlDatabase& db) {
  if (auto failed =
          exec(db, QStringLiteral("INSERT INTO turn_text (turn_text) VALUES ('optimize')"))) {
    return failed;
  }
  return checkpoint(db);
}

// Expects id, updated_at, model and first_line in that order, as Find and Load select them.
ConversationSummary summaryFrom(const QSqlQuery& row) {
  return {row.value(0).toLongLong(), row.value(1).toLongLong(), utf8(row.value(2)),
          utf8(row.value(3))};
}

} // namespace

// The space between the quoted words means AND to FTS5. Typing say "hi gives "say"* """hi"*: the
// quote inside the second word is doubled and so stays plain text.
std::string SearchQuery(std::string_view typed) {
  std::string query;
  std::size_t start = 0;
  while (start < typed.size()) {
    // After the last word find_first_of gives npos, which is capped to the size; start then moves
    // past the end and the loop stops. In a run of spaces end equals start, and no word is added.
    const std::size_t end = std::min(typed.find_first_of(" \t\r\n", start), typed.size());
    if (end > start) {
      if (!query.empty()) {
        query += ' ';
      }
      query += '"';
      for (char c : typed.substr(start, end - start)) {
        query += c;
        if (c == '"') {
          query += '"';
        }
      }
      query += "\"*";
    }
    start = end + 1;
  }
  return query;
}

Store::Store(StorePaths paths, std::string connection)
    : paths_(std::move(paths)), connection_(std::move(connection)) {}

Store::~Store() {
  {
    // The handle has its own scope because Qt wants no QSqlDatabase copy alive when the connection
    // is removed. The false argument keeps the lookup from opening a closed connection.
    QSqlDatabase db = QSqlDatabase::database(text(connection_), false);
    db.close();
  }
  QSqlDatabase::removeDatabase(text(connection_));
}

std::expected<std::unique_ptr<Store>, std::string> Store::Open(const StorePaths& paths) {
  const std::filesystem::path file(paths.database);
  if (auto failed = platform::CreateDirectories(file.parent_path().string(), 0700)) {
    return std::unexpected(off(*failed));
  }
  if (auto problem = fileProblem(paths.database)) {
    return std::unexpected(*problem);
  }
  if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE"))) {
    return std::unexpected(off("Qt's SQLite driver (libqt6sql6-sqlite) is not installed"));
  }
  // Created before SQLite does, so the file is private from its first byte.
  if (!std::filesystem::exists(file)) {
    // O_EXCL fails if a file has appeared since the check, so one that fileProblem never saw is
    // not accepted here.
    const int fd = ::open(paths.database.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      return std::unexpected(off(paths.database + ": " + std::strerror(errno)));
    }
    ::close(fd);
  }
  // From here an early return also destroys the Store, which removes its connection. db is
  // declared later and so is destroyed first, leaving no handle in use by then.
  std::unique_ptr<Store> store(new Store(paths, newConnectionName()));
  QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), text(store->connection_));
  db.setDatabaseName(text(paths.database));
  // A backup tool holding the file briefly makes a write wait, not fail.
  db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
  if (!db.open()) {
    return std::unexpected(off(paths.database + ": " + errorText(db.lastError())));
  }
  // The layout is read before anything is written, so a newer file is never touched.
  std::string error;
  // SQLite reads a file lazily, so a damaged one can pass open() and fail only here. A file just
  // created has no tables and reads as version 0.
  const auto version = ReadSchemaVersion(db, error);
  if (!version) {
    return std::unexpected(off(paths.database + " is not a history database (" + error + ")"));
  }
  if (*version > kSchemaVersion) {
    return std::unexpected(off(paths.database + " comes from a newer Tarnwhistle"));
  }
  if (auto failed = useWriteAheadLog(db)) {
    return std::unexpected(off(paths.database + ": " + *failed));
  }
  // FULL: a committed turn survives a power cut too; the cost is paid on the history thread.
  // secure_delete: a deleted row's bytes are overwritten, not merely marked free.
  for (const char* pragma :
       {"PRAGMA foreign_keys = ON", "PRAGMA synchronous = FULL", "PRAGMA secure_delete = ON"}) {
    // SQLite ignores a foreign_keys change inside a transaction, so it is set before Migrate
    // begins one. Without it, deleting a conversation would leave its turns behind.
    if (auto failed = exec(db, QString::fromLatin1(pragma))) {
      return std::unexpected(off(paths.database + ": " + *failed));
    }
  }
  if (auto failed = Migrate(db, *version)) {
    return std::unexpected(off(paths.database + ": " + *failed));
  }
  // The result is not checked: only turns with an image need this folder, and AddTurn reports a
  // failed image write itself.
  platform::CreateDirectories(paths.captures, 0700);
  return store;
}

// The id is the only link between row and file: turn 42 is kept as 42.png, and its row holds just
// the has_image flag.
std::string Store::ImagePath(std::int64_t turnId) const {
  return (std::filesystem::path(paths_.captures) / (std::to_string(turnId) + ".png")).string();
}

// The conversation row and the turn row share one transaction. A new conversation takes its list
// line from this turn; a continued one only gets the turn's time and model, so its list line stays
// as it was.
std::expected<RecordedTurn, std::string> Store::AddTurn(std::int64_t conversationId,
                                                        const Turn& turn, std::string_view png) {
  QSqlDatabase db = QSqlDatabase::database(text(connection_), false);
  if (!db.transaction()) {
    return std::unexpected(errorText(db.lastError()));
  }
  auto fail = [&](std::string why) -> std::expected<RecordedTurn, std::string> {
    db.rollback();
    return std::unexpected(std::move(why));
  };
  QSqlQuery query(db);
  if (conversationId == 0) {
    query.prepare(QStringLiteral(
        "INSERT INTO conversations (updated_at, model, first_line) VALUES (?, ?, ?)"));
    query.addBindValue(QVariant::fromValue<qlonglong>(turn.timeMs));
    query.addBindValue(text(turn.model));
    query.addBindValue(text(FirstLine(turn)));
  } else {
    query.prepare(
        QStringLiteral("UPDATE conversations SET updated_at = ?, model = ? WHERE id = ?"));
    query.addBindValue(QVariant::fromValue<qlonglong>(turn.timeMs));
    query.addBindValue(text(turn.model));
    query.addBindValue(QVariant::fromValue<qlonglong>(conversationId));
  }
  if (!query.exec()) {
    return fail(errorText(query.lastError()));
  }
  const std::int64_t conversation =
      conversationId == 0 ? query.lastInsertId().toLongLong() : conversationId;
  // An UPDATE that matches no row is not an error in SQL, so the row count has to tell that the
  // conversation is gone.
  if (conversationId != 0 && query.numRowsAffected() == 0) {
    // Deleted from the History view while the conversation went on: it starts again.
    db.rollback();
    // The repeated call passes 0 and takes the insert branch, so it cannot reach this point again.
    return AddTurn(0, turn, png);
  }
  QSqlQuery insert(db);
  insert.prepare(QStringLiteral(
      "INSERT INTO turns (conversation_id, kind, model, mode, created_at, question, prompt, "
      "ocr_text, answer, ending, has_image) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
  insert.addBindValue(QVariant::fromValue<qlonglong>(conversation));
  insert.addBindValue(text(turn.kind));
  insert.addBindValue(text(turn.model));
  insert.addBindValue(text(turn.mode));
  insert.addBindValue(QVariant::fromValue<qlonglong>(turn.timeMs));
  insert.addBindValue(text(turn.question));
  insert.addBindValue(text(turn.prompt));
  insert.addBindValue(text(turn.ocrText));
  insert.addBindValue(text(turn.answer));
  insert.addBindValue(text(EndName(turn.end)));
  // The flag follows the bytes handed in; turn.hasImage is not read.
  insert.addBindValue(!png.empty());
  if (!insert.exec()) {
    return fail(errorText(insert.lastError()));
  }
  const std::int64_t turnId = insert.lastInsertId().toLongLong();
  // The file name needs the id the insert just gave. Writing before the commit lets a failed write
  // undo both rows.
  if (!png.empty()) {
    if (auto failed = platform::WritePrivateFileAtomically(ImagePath(turnId), std::string(png))) {
      return fail(*failed);
    }
  }
  // A statement still active can make SQLite refuse the commit, so both are reset first.
  query.finish();
  insert.finish();
  if (!db.commit()) {
    const std::string why = errorText(db.lastError());
    db.rollback();
    // The rollback also takes back the id counter, so a later turn may get this id and must not
    // find an old image under it.
    removeImages({turnId});
    return std::unexpected(why);
  }
  return RecordedTurn{conversation, turnId};
}

std::expected<std::vector<ConversationSummary>, std::string> Store::Find(std::string_view search,
                                                                         int limit) {
  QSqlDatabase db = QSqlDatabase::database(text(connection_), false);
  QSqlQuery query(db);
  const std::string match = SearchQuery(search);
  if (match.empty()) {
    query.prepare(QStringLiteral("SELECT id, updated_at, model, first_line FROM conversations "
                                 "ORDER BY updated_at DESC, id DESC LIMIT ?"));
  } else {
    // IN lists a conversation once however many of its turns match. An index row is one turn, so
    // all the words must occur within the same turn, though they may be split between its question
    // and answer.
    query.prepare(QStringLiteral(
        "SELECT id, updated_at, model, first_line FROM conversations WHERE id IN "
        "(SELECT turns.conversation_id FROM turn_text JOIN turns ON turns.id = turn_text.rowid "
        "WHERE turn_text MATCH ?) ORDER BY updated_at DESC, id DESC LIMIT ?"));
    query.addBindValue(text(match));
  }
  query.addBindValue(limit);
  if (!query.exec()) {
    return std::unexpected(errorText(query.lastError()));
  }
  std::vector<ConversationSummary> found;
  while (query.next()) {
    found.push_back(summaryFrom(query));
  }
  return found;
}

std::expected<Conversation, std::string> Store::Load(std::int64_t conversationId) {
  QSqlDatabase db = QSqlDatabase::database(text(connection_), false);
  QSqlQuery head(db);
  head.prepare(
      QStringLiteral("SELECT id, updated_at, model, first_line FROM conversations WHERE id = ?"));
  head.addBindValue(QVariant::fromValue<qlonglong>(conversationId));
  if (!head.exec()) {
    return std::unexpected(errorText(head.lastError()));
  }
  if (!head.next()) {
    return std::unexpected(std::string("the conversation no longer exists"));
  }
  Conversation conversation{summaryFrom(head), {}};
  // AUTOINCREMENT ids grow with each insert, so ordering by id puts the oldest turn first.
  QSqlQuery turns(db);
  turns.prepare(QStringLiteral(
      "SELECT id, kind, model, mode, created_at, question, prompt, ocr_text, answer, ending, "
      "has_image FROM turns WHERE conversation_id = ? ORDER BY id"));
  turns.addBindValue(QVariant::fromValue<qlonglong>(conversationId));
  if (!turns.exec()) {
    return std::unexpected(errorText(turns.lastError()));
  }
  while (turns.next()) {
    conversation.turns.push_back({
        .id = turns.value(0).toLongLong(),
        .kind = utf8(turns.value(1)),
        .model = utf8(turns.value(2)),
        .mode = utf8(turns.value(3)),
        .timeMs = turns.value(4).toLongLong(),
        .question = utf8(turns.value(5)),
        .prompt = utf8(turns.value(6)),
        .ocrText = utf8(turns.value(7)),
        .answer = utf8(turns.value(8)),
        .end = EndFromName(utf8(turns.value(9))),
        .hasImage = turns.value(10).toBool(),
    });
  }
  return conversation;
}

std::vector<std::int64_t> Store::imageTurns(std::int64_t conversationId) {
  QSqlDatabase db = QSqlDatabase::database(text(connection_), false);
  QSqlQuery query(db);
  if (conversationId == 0) {
    query.prepare(QStringLiteral("SELECT id FROM turns WHERE has_image"));
  } else {
    query.prepare(QStringLiteral("SELECT id FROM turns WHERE has_image AND conversation_id = ?"));
    query.addBindValue(QVariant::fromValue<qlonglong>(conversationId));
  }
  std::vector<std::int64_t> ids;
  if (query.exec()) {
    while (query.next()) {
      ids.push_back(query.value(0).toLongLong());
    }
  }
  return ids;
}

// Removing a file that is already gone is no error, and other failures are ignored so that the
// remaining images are still tried.
void Store::removeImages(const std::vector<std::int64_t>& turnIds) {
  for (std::int64_t id : turnIds) {
    std::error_code ignored;
    std::filesystem::remove(ImagePath(id), ignored);
  }
}

std::optional<std::string> Store::Delete(std::int64_t conversationId) {
  QSqlDatabase db = QSqlDatabase::database(text(connection_), false);
  // Read before the delete: the cascade takes the turn rows, and with them the ids that name the
  // image files.
  const auto images = imageTurns(conversationId);
  QSqlQuery query(db);
  // Each turn the cascade removes also fires the trigger that takes it out of the full-text index.
  query.prepare(QStringLiteral("DELETE FROM conversations WHERE id = ?"));
  query.addBindValue(QVariant::fromValue<qlonglong>(conversationId));
  if (!query.exec()) {
    return errorText(query.lastError());
  }
  // The rows went first: an image without a row is harmless, a row without its image is not.
  removeImages(images);
  query.finish();
  return forgetDeletedText(db);
}

std::optional<std::string> Store::Clear() {
  QSqlDatabase db = QSqlDatabase::database(text(connection_), false);
  if (auto failed = exec(db, QStringLiteral("DELETE FROM conversations"))) {
    return failed;
  }
  // Images of turns no row names any more (a crash between the two steps) go as well.
  std::error_code ignored;
  // If the folder cannot be opened, the iterator starts at its end and the loop does nothing.
  for (const auto& entry : std::filesystem::directory_iterator(paths_.captures, ignored)) {
    if (entry.path().extension() == ".png") {
      std::filesystem::remove(entry.path(), ignored);
    }
  }
  // 'rebuild' makes the index anew from the turns table, which the cascade has emptied, so the old
  // segments go.
  if (auto failed =
          exec(db, QStringLiteral("INSERT INTO turn_text (turn_text) VALUES ('rebuild')"))) {
    return failed;
  }
  // VACUUM cannot run inside a transaction, so these statements run on their own. In WAL mode its
  // result goes to the log first, which is why the checkpoint comes last.
  if (auto failed = exec(db, QStringLiteral("VACUUM"))) {
    return failed;
  }
  return checkpoint(db);
}

// Returns only the first row, though a damaged file can yield several. A check that could not run
// gives its error text through the same string, so only "ok" means success.
std::string Store::IntegrityCheck() {
  QSqlDatabase db = QSqlDatabase::database(text(connection_), false);
  QSqlQuery query(db);
  if (!query.exec(QStringLiteral("PRAGMA integrity_check")) || !query.next()) {
    return errorText(query.lastError());
  }
  return utf8(query.value(0));
}

} // namespace history
