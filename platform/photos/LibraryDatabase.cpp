/*
 * Keeps the index of a photo library in one SQLite file: it opens, creates and upgrades the file,
 * and reads and writes its rows. Opening settles the file's layout before a connection is handed
 * out. From then on, work on rows borrows a prepared statement from a cache, binds it, steps it
 * and resets it, while schema, transaction and tuning commands run as plain SQL text. The cached
 * statements and the plain commands report damage into one shared note. Changes that belong
 * together go between beginWrite and commit, with rollback as the way out after a failure. The
 * triggers that count assets by kind tie inserts, bulk writes, commits and filtered fetches
 * together.
 */
#include "platform/photos/LibraryDatabase.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace photos::detail {

namespace {

// Must agree with the number written out in setSchemaVersionSql and with the table counts that
// open checks for each layout.
constexpr int schemaVersion = 2;

// The date index covers the columns the fetch filters on, so a fetch of the
// whole library reads the index alone, in order.
constexpr const char* schemaSql = R"sql(
CREATE TABLE meta(key TEXT PRIMARY KEY, value INTEGER NOT NULL) WITHOUT ROWID;
INSERT INTO meta(key, value) VALUES('sequence', 0);
INSERT INTO meta(key, value) VALUES('rebuildDue', 1);
CREATE TABLE asset(
    id INTEGER PRIMARY KEY,
    identifier TEXT NOT NULL UNIQUE,
    media_type INTEGER NOT NULL,
    source_type INTEGER NOT NULL,
    creation_date INTEGER NOT NULL,
    pixel_width INTEGER NOT NULL,
    pixel_height INTEGER NOT NULL,
    favorite INTEGER NOT NULL DEFAULT 0);
CREATE INDEX asset_by_date ON asset(creation_date, id, media_type, source_type);
CREATE TABLE resource(
    id INTEGER PRIMARY KEY,
    asset_id INTEGER NOT NULL REFERENCES asset(id),
    type INTEGER NOT NULL,
    type_identifier TEXT NOT NULL,
    path TEXT NOT NULL UNIQUE,
    pixel_width INTEGER NOT NULL,
    pixel_height INTEGER NOT NULL);
CREATE INDEX resource_by_asset ON resource(asset_id);
CREATE TABLE journal(
    id INTEGER PRIMARY KEY,
    operation INTEGER NOT NULL,
    source TEXT NOT NULL,
    destination TEXT NOT NULL,
    asset_identifier TEXT NOT NULL);
)sql";

// How many assets there are of each media and source type, kept by triggers
// in the transaction of every change: a fetch whose filter no asset fails
// reads the date index without testing every row.
constexpr const char* assetKindSql = R"sql(
CREATE TABLE asset_kind(
    media_type INTEGER NOT NULL,
    source_type INTEGER NOT NULL,
    count INTEGER NOT NULL,
    PRIMARY KEY(media_type, source_type)) WITHOUT ROWID;
CREATE TRIGGER asset_kind_insert AFTER INSERT ON asset BEGIN
    INSERT INTO asset_kind(media_type, source_type, count) VALUES(new.media_type, new.source_type, 1)
        ON CONFLICT(media_type, source_type) DO UPDATE SET count = count + 1;
END;
CREATE TRIGGER asset_kind_delete AFTER DELETE ON asset BEGIN
    UPDATE asset_kind SET count = count - 1
        WHERE media_type = old.media_type AND source_type = old.source_type;
END;
CREATE TRIGGER asset_kind_update AFTER UPDATE OF media_type, source_type ON asset BEGIN
    UPDATE asset_kind SET count = count - 1
        WHERE media_type = old.media_type AND source_type = old.source_type;
    INSERT INTO asset_kind(media_type, source_type, count) VALUES(new.media_type, new.source_type, 1)
        ON CONFLICT(media_type, source_type) DO UPDATE SET count = count + 1;
END;
)sql";

// An index of the first layout gains the counts of the assets it holds.
constexpr const char* countAssetKindsSql =
    "INSERT INTO asset_kind(media_type, source_type, count) "
    "SELECT media_type, source_type, count(*) FROM asset GROUP BY media_type, source_type";
// Runs inside the transaction that makes the tables, so the version number and the layout it
// stands for appear in the file together.
constexpr const char* setSchemaVersionSql = "PRAGMA user_version = 2";

// A negative ?1 switches the media filter off and a zero ?2 the source filter. Sources match on
// any shared bit: with ?2 = 5, a source_type of 4 passes (4 & 5 = 4) and 2 fails (2 & 5 = 0). The
// id breaks ties between equal dates, so the order is the same on every fetch.
constexpr const char* fetchAscendingSql =
    "SELECT id, creation_date FROM asset INDEXED BY asset_by_date "
    "WHERE (?1 < 0 OR media_type = ?1) AND (?2 = 0 OR (source_type & ?2) != 0) "
    "ORDER BY creation_date ASC, id ASC";
constexpr const char* fetchDescendingSql =
    "SELECT id, creation_date FROM asset INDEXED BY asset_by_date "
    "WHERE (?1 < 0 OR media_type = ?1) AND (?2 = 0 OR (source_type & ?2) != 0) "
    "ORDER BY creation_date DESC, id DESC";
// Has no parameters, so fetchEntries must not bind any when it picks this text or its descending
// twin.
constexpr const char* fetchAllAscendingSql =
    "SELECT id, creation_date FROM asset INDEXED BY asset_by_date ORDER BY creation_date ASC, id ASC";
constexpr const char* fetchAllDescendingSql =
    "SELECT id, creation_date FROM asset INDEXED BY asset_by_date ORDER BY creation_date DESC, id DESC";
// The delete trigger lowers a count but leaves its row, so a kind can stay behind at zero. Such a
// row would switch on a filter that no asset needs.
constexpr const char* assetKindsSql = "SELECT media_type, source_type, count FROM asset_kind WHERE count > 0";
// readAsset takes these columns by position: a change of their order has to be made here, in
// assetByIdentifierSql and in readAsset alike.
constexpr const char* assetColumns =
    "SELECT id, identifier, media_type, source_type, creation_date, pixel_width, pixel_height, favorite "
    "FROM asset WHERE id = ?1";
constexpr const char* assetByIdentifierSql =
    "SELECT id, identifier, media_type, source_type, creation_date, pixel_width, pixel_height, favorite "
    "FROM asset WHERE identifier = ?1";
constexpr const char* resourcesSql =
    "SELECT id, type, type_identifier, path, pixel_width, pixel_height FROM resource WHERE asset_id = ?1 "
    "ORDER BY id";

// The statement must stand on a row. Texts are copied out, so the result outlives the reset that
// follows in the callers.
AssetRow readAsset(SqlStatement& s) {
    AssetRow row;
    row.rowId = s.integer(0);
    row.localIdentifier = s.text(1);
    row.mediaType = static_cast<int>(s.integer(2));
    row.sourceType = static_cast<unsigned>(s.integer(3));
    row.date = s.integer(4);
    row.pixelWidth = static_cast<int>(s.integer(5));
    row.pixelHeight = static_cast<int>(s.integer(6));
    row.favorite = s.integer(7) != 0;
    return row;
}

// Compares primary codes, which is enough because open switches extended result codes off for the
// connection.
bool isDamageCode(int rc) {
    return rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB;
}

// The shared-memory file of the write-ahead log cannot be opened, sized or
// mapped: FUSE drivers that refuse ftruncate, network filesystems.
bool isSharedMemoryCode(int extendedCode) {
    // These codes come straight from the file layer in sharedMemoryUsable, so they arrive in
    // extended form whatever the connection's setting is.
    return extendedCode == SQLITE_IOERR_SHMOPEN || extendedCode == SQLITE_IOERR_SHMSIZE ||
           extendedCode == SQLITE_IOERR_SHMMAP;
}

// A file name as SQLite's URI form, with one parameter.
std::string fileUri(const std::filesystem::path& file, const char* parameter) {
    // The unsigned type matters: it keeps bytes from 0x80 up positive, so that c >> 4 stays within
    // 0 to 15. '#' (0x23) becomes %23, and '%' itself is escaped so that a name holding "%23" is
    // not read as '#'.
    std::string uri = "file:";
    for (unsigned char c : file.string()) {
        if (c == '%' || c == '?' || c == '#' || c < 0x20 || c >= 0x7f) {
            constexpr char hex[] = "0123456789ABCDEF";
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 15];
        } else {
            uri += static_cast<char>(c);
        }
    }
    // The parameter goes in unescaped, so it may be several joined with '&'.
    return uri + "?" + parameter;
}

} // namespace

// A text that fails to compile leaves a null statement, which bind, step and reset tolerate. The
// damage note may be null, in which case step reports nothing.
SqlStatement::SqlStatement(sqlite3* db, const char* sql, Damage* damage) : damage_(damage) {
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) != SQLITE_OK)
        stmt_ = nullptr;
}

SqlStatement::~SqlStatement() {
    sqlite3_finalize(stmt_);
}

// Returns the statement so that binds can be chained. SQLite refuses a bind on a statement that
// has been stepped and not reset.
SqlStatement& SqlStatement::bind(int index, std::int64_t value) {
    if (stmt_) sqlite3_bind_int64(stmt_, index, value);
    return *this;
}

SqlStatement& SqlStatement::bind(int index, std::string_view value) {
    // SQLITE_TRANSIENT makes SQLite copy the text at once, so the caller's string may be gone by
    // the time of the step. The explicit length spares the view a terminating zero.
    if (stmt_)
        sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    return *this;
}

int SqlStatement::step() {
    // SQLITE_MISUSE is neither ROW nor DONE, so a statement that failed to compile ends a caller's
    // loop and counts as a failure. It is no damage code either, so the line below reaches for the
    // connection only when there is a statement.
    int rc = stmt_ ? sqlite3_step(stmt_) : SQLITE_MISUSE;
    if (damage_ && isDamageCode(rc)) damage_->note(sqlite3_errmsg(sqlite3_db_handle(stmt_)));
    return rc;
}

std::int64_t SqlStatement::integer(int column) const {
    return sqlite3_column_int64(stmt_, column);
}

std::string SqlStatement::text(int column) const {
    // The text is asked for before its length, because the length then counts the bytes of that
    // same UTF-8 form. The pointer lasts only until the next step or reset, hence the copy; a NULL
    // column gives an empty string.
    const unsigned char* t = sqlite3_column_text(stmt_, column);
    return t ? std::string(reinterpret_cast<const char*>(t),
                           static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)))
             : std::string();
}

void SqlStatement::reset() {
    if (!stmt_) return;
    // Resetting ends the statement's hold on its read but keeps the bound values, so these are
    // cleared separately and fall back to NULL.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

// Carries over what identifies and orders the asset; the pixel size and the favorite mark stay
// behind.
AssetState AssetRow::state() const {
    AssetState s;
    s.rowId = rowId;
    s.localIdentifier = localIdentifier;
    s.date = date;
    s.mediaType = static_cast<AssetMediaType>(mediaType);
    s.sourceType = static_cast<AssetSourceType>(sourceType);
    return s;
}

// A result without a database is a failure, with the reason in error. The unreadable flag marks a
// file that is damaged or not this index; it stays false where the file may yet become usable,
// such as one without tables or of an earlier layout.
LibraryDatabase::OpenResult LibraryDatabase::open(const std::filesystem::path& file, bool writer,
                                                  bool* rebuildDue, Access access) {
    OpenResult result;
    if (rebuildDue) *rebuildDue = false;
    using Reading = Access::Reading;
    const bool readOnly = access.reading == Reading::immutable || access.reading == Reading::readOnly;
    // A read-only way of reading overrides the wish to write, so such a connection creates no
    // file, changes no settings and migrates nothing.
    writer = writer && !readOnly;
    sqlite3* db = nullptr;
    // NOMUTEX leaves out SQLite's own locking of the connection, so threads have to take turns on
    // it.
    int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX |
                (writer ? SQLITE_OPEN_CREATE : 0);
    std::string name = file.string();
    // The parameters are understood only in the URI form. With immutable=1 SQLite skips locks and
    // change detection, so the file must not change while it is open. The last form names a shared
    // in-memory database, which connections of this process reach by using the same name.
    if (access.reading != Reading::readWrite) {
        flags |= SQLITE_OPEN_URI;
        name = fileUri(file, access.reading == Reading::immutable  ? "immutable=1"
                             : access.reading == Reading::readOnly ? "mode=ro&readonly_shm=1"
                                                                   : "mode=memory&cache=shared");
    }
    int rc = sqlite3_open_v2(name.c_str(), &db, flags, access.vfs);
    if (rc != SQLITE_OK) {
        // SQLite usually hands back a connection even when opening fails, and its message has to
        // be copied before the close below.
        result.error = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        result.unreadable = rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT;
        sqlite3_close(db);
        return result;
    }
    // From here on the object owns the connection, so each early return closes it.
    std::unique_ptr<LibraryDatabase> database(new LibraryDatabase(db));
    // A statement that meets another connection's lock retries for up to 5000 ms before it gives
    // up as busy.
    sqlite3_busy_timeout(db, 5000);
    sqlite3_extended_result_codes(db, 0);

    // The message is copied while the database still exists; the return from open then destroys
    // it.
    auto fail = [&](bool unreadable) {
        result.error = database->lastError();
        result.unreadable = unreadable;
        return std::move(result);
    };
    auto isDamage = [&] {
        int code = sqlite3_errcode(db);
        return code == SQLITE_NOTADB || code == SQLITE_CORRUPT;
    };

    // Reading the version is the first access to the file, so a file that is
    // no database fails here.
    int version = -1;
    {
        SqlStatement s(db, "PRAGMA user_version");
        if (!s.isValid() || s.step() != SQLITE_ROW) return fail(isDamage());
        version = static_cast<int>(s.integer(0));
    }
    // Settings that write to the file come only once it is known to be ours.
    auto configure = [&] {
        if (!writer) return true;
        // FULL: a committed change survives a power cut, so files moved into
        // place after the commit always have their rows.
        return database->exec("PRAGMA journal_mode=WAL") && database->exec("PRAGMA synchronous=FULL");
    };
    // Zero is what SQLite reports where no version was ever set: a new, empty file or a database
    // made by something else. The table count tells the two apart.
    if (version == 0) {
        std::int64_t tables = -1;
        {
            SqlStatement s(db, "SELECT count(*) FROM sqlite_master");
            if (!s.isValid() || s.step() != SQLITE_ROW) return fail(isDamage());
            tables = s.integer(0);
        }
        if (tables != 0) {
            result.error = "the file holds tables of something else";
            result.unreadable = true;
            return result;
        }
        if (!writer) {
            result.error = "the index has no tables yet";
            return result;
        }
        // The settings come first because SQLite cannot change to write-ahead logging inside a
        // transaction, and createSchema opens one.
        if (!configure() || !database->createSchema()) return fail(isDamage());
        if (rebuildDue) *rebuildDue = true;
    } else if (version != 1 && version != schemaVersion) {
        result.error = "the index has an unknown layout (version " + std::to_string(version) + ")";
        result.unreadable = true;
        return result;
    } else {
        SqlStatement s(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND "
                           "name IN ('meta', 'asset', 'resource', 'journal', 'asset_kind')");
        if (!s.isValid() || s.step() != SQLITE_ROW) return fail(isDamage());
        // The first layout has four of the named tables and the second adds asset_kind. A version
        // 2 file with four is refused, and so is a version 1 file that already has five.
        if (s.integer(0) != (version == 1 ? 4 : 5)) {
            result.error = "the index lacks some of its tables";
            result.unreadable = true;
            return result;
        }
        if (!configure()) return fail(isDamage());
        if (version == 1) {
            // The writer brings an index of the first layout up to date
            // before anything reads it; a reader never sees one.
            if (!writer) {
                result.error = "the index is of an earlier layout";
                return result;
            }
            if (!database->migrateFromFirstLayout()) return fail(isDamage());
        }
        // Set with the schema, cleared by the commit of the filling: an index
        // whose filling was cut short is filled again.
        SqlStatement due(db, "SELECT value FROM meta WHERE key = 'rebuildDue'");
        // DONE means that the mark has no row, which counts as not due; anything but ROW and DONE
        // is an error.
        int rc = due.isValid() ? due.step() : SQLITE_ERROR;
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) return fail(isDamage());
        if (rebuildDue) *rebuildDue = rc == SQLITE_ROW && due.integer(0) != 0;
    }
    result.database = std::move(database);
    return result;
}

// Tries the mapping on the platform's default file layer, without a database connection. It
// answers false only for the three shared-memory errors, and then fills why; whatever else keeps
// the test from running counts as usable. The file is created if it does not exist.
bool LibraryDatabase::sharedMemoryUsable(const std::filesystem::path& file, std::string* why) {
    sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    if (!vfs || vfs->iVersion < 1) return true;
    // The name as SQLite hands it to its file layer (with its empty parameters).
    const char* name = sqlite3_create_filename(file.c_str(), "", "", 0, nullptr);
    if (!name) return true;
    // The file layer builds its handle in memory that the caller supplies and aligns. The extra
    // unit rounds up: with units of 16 bytes, a size of 120 gives 7 + 1 units, or 128 bytes.
    std::vector<std::max_align_t> storage(static_cast<std::size_t>(vfs->szOsFile) / sizeof(std::max_align_t) +
                                          1);
    auto* handle = reinterpret_cast<sqlite3_file*>(storage.data());
    int outFlags = 0;
    int rc = vfs->xOpen(vfs, name, handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MAIN_DB,
                        &outFlags);
    bool usable = true;
    if (rc == SQLITE_OK) {
        // Shared-memory methods exist from version 2 of the method table on, so the version is
        // tested before the pointer is read.
        if (handle->pMethods && handle->pMethods->iVersion >= 2 && handle->pMethods->xShmMap) {
            void volatile* region = nullptr;
            // The fourth argument asks for the region to be made if it is lacking, which forces
            // the file to be opened, sized and mapped rather than merely looked for.
            rc = handle->pMethods->xShmMap(handle, 0, 32768, 1, &region);
            if (rc == SQLITE_OK) {
                // The zero leaves the shared-memory file in place, since other connections may be
                // using it.
                handle->pMethods->xShmUnmap(handle, 0);
            } else if (isSharedMemoryCode(rc)) {
                usable = false;
                if (why) *why = sqlite3_errstr(rc);
            }
        }
        if (handle->pMethods) handle->pMethods->xClose(handle);
    }
    // The file layer may hold on to the name while the handle is open, so it is freed after the
    // close.
    sqlite3_free_filename(name);
    return usable;
}

LibraryDatabase::~LibraryDatabase() {
    // The statements go first: sqlite3_close refuses to close a connection that still has
    // unfinalized ones.
    statements_.clear();
    sqlite3_close(db_);
}

std::string LibraryDatabase::lastError() const {
    return sqlite3_errmsg(db_);
}

// There is one statement for each SQL text, handed out reset and unbound. Asking for the same text
// again cuts short a read still running on it, so a loop over a statement must not call a method
// that uses the same one.
SqlStatement& LibraryDatabase::statement(const char* sql) {
    auto& slot = statements_[sql];
    if (!slot) slot = std::make_unique<SqlStatement>(db_, sql, &damage_);
    slot->reset();
    return *slot;
}

// The text may hold several statements, as the schema does; SQLite runs them in order and stops at
// the first that fails.
bool LibraryDatabase::exec(const char* sql) {
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    if (isDamageCode(rc)) damage_.note(sqlite3_errmsg(db_));
    return rc == SQLITE_OK;
}

bool LibraryDatabase::checkpoint() {
    return exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

// Until endBulkWrites, changes to assets leave asset_kind alone and commit recounts it. The last
// commit must therefore come before endBulkWrites, which clears the flag that commit looks at.
bool LibraryDatabase::beginBulkWrites() {
    // Statements prepared with the triggers are prepared again without them.
    int enabled = -1;
    if (sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, &enabled) != SQLITE_OK || enabled != 0) {
        // If the triggers could not be switched off they are put back on and the flag stays unset,
        // so the caller can go on with ordinary writes and the counts still hold.
        sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_TRIGGER, 1, nullptr);
        return false;
    }
    bulkWrites_ = true;
    // A negative size is in KiB, so this is 64 MiB.
    exec("PRAGMA cache_size = -65536"); // only the speed depends on it
    return true;
}

void LibraryDatabase::endBulkWrites() {
    bulkWrites_ = false;
    sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_TRIGGER, 1, nullptr);
    exec("PRAGMA cache_size = -2000");
}

// Stops at the first problem found. An answer other than "ok", the error of a failed step
// included, is noted as damage and passed to the caller.
bool LibraryDatabase::passesIntegrityCheck(std::string* problem) {
    SqlStatement s(db_, "PRAGMA quick_check(1)", &damage_);
    int rc = s.isValid() ? s.step() : SQLITE_ERROR;
    std::string answer = rc == SQLITE_ROW ? s.text(0) : lastError();
    if (answer == "ok") return true;
    damage_.note(answer);
    if (problem) *problem = answer;
    return false;
}

// One transaction covers tables, triggers and version, so an interruption leaves a file with
// version 0 and no tables, which the next writer's open fills afresh.
bool LibraryDatabase::createSchema() {
    if (!exec("BEGIN IMMEDIATE")) return false;
    if (!exec(schemaSql) || !exec(assetKindSql) || !exec(setSchemaVersionSql)) {
        rollback();
        return false;
    }
    return commit();
}

// The triggers count later changes only, so the assets already there are counted once here: three
// assets of media type 1 and source type 1 become the row (1, 1, 3).
bool LibraryDatabase::migrateFromFirstLayout() {
    if (!exec("BEGIN IMMEDIATE")) return false;
    if (!exec(assetKindSql) || !exec(countAssetKindsSql) || !exec(setSchemaVersionSql)) {
        rollback();
        return false;
    }
    return commit();
}

// The snapshot begins with the first query after this, and the queries up to the end of the
// transaction see that same state.
bool LibraryDatabase::beginRead() {
    return exec("BEGIN");
}
// Takes the write lock at once, so a competing writer shows up here and not halfway through the
// changes.
bool LibraryDatabase::beginWrite() {
    return exec("BEGIN IMMEDIATE");
}
// A false return can leave the transaction open, with its changes pending; rollback ends it.
bool LibraryDatabase::commit() {
    // Without the triggers the counts are taken afresh, in the same commit.
    if (bulkWrites_ && (!exec("DELETE FROM asset_kind") || !exec(countAssetKindsSql))) return false;
    return exec("COMMIT");
}
void LibraryDatabase::rollback() {
    // Some errors make SQLite roll back by itself, and a second ROLLBACK would then be an error.
    // The test also makes a call after a successful commit do nothing.
    if (!sqlite3_get_autocommit(db_)) exec("ROLLBACK");
}

// A failed read gives 0, which is also the value of a fresh index.
std::uint64_t LibraryDatabase::sequence() {
    auto& s = statement("SELECT value FROM meta WHERE key = 'sequence'");
    std::uint64_t value = s.step() == SQLITE_ROW ? static_cast<std::uint64_t>(s.integer(0)) : 0;
    s.reset();
    return value;
}

// Inside a write transaction the new number takes effect with the commit and is undone by a
// rollback. Nothing is returned if the update fails or the row is missing.
std::optional<std::uint64_t> LibraryDatabase::bumpSequence() {
    auto& s = statement("UPDATE meta SET value = value + 1 WHERE key = 'sequence' RETURNING value");
    std::optional<std::uint64_t> value;
    if (s.step() == SQLITE_ROW) value = static_cast<std::uint64_t>(s.integer(0));
    // The update is complete only once the statement has run to its end, so it is stepped on past
    // the returned row.
    while (value && s.step() == SQLITE_ROW) {
    }
    s.reset();
    return value;
}

// Appends to out. With kinds (1, 1, 90) and (2, 1, 10), a query for media type 1 keeps the media
// filter and reserves 90; one for source 1 alone fails no kind and scans unfiltered, reserving
// 100. Counts and rows come from two statements, so they are sure to agree only within one
// transaction. On false, out may hold part of the rows.
bool LibraryDatabase::fetchEntries(const AssetQuery& query, std::vector<AssetEntry>& out) {
    // A filter no asset of the library fails is left out, so the scan reads
    // the index alone; the counts also size the result.
    const auto sources = static_cast<std::int64_t>(query.sourceTypes);
    bool mediaFilter = false;
    bool sourceFilter = false;
    std::int64_t matching = 0;
    {
        auto& k = statement(assetKindsSql);
        int rc;
        while ((rc = k.step()) == SQLITE_ROW) {
            bool mediaFails = query.mediaType && k.integer(0) != static_cast<std::int64_t>(*query.mediaType);
            bool sourceFails = sources != 0 && (k.integer(1) & sources) == 0;
            mediaFilter = mediaFilter || mediaFails;
            sourceFilter = sourceFilter || sourceFails;
            if (!mediaFails && !sourceFails) matching += k.integer(2);
        }
        k.reset();
        if (rc != SQLITE_DONE) {
            // Without the counts every filter asked for is applied.
            mediaFilter = query.mediaType.has_value();
            sourceFilter = sources != 0;
            matching = 0;
        }
    }
    // Bounded: a damaged count must not ask for memory the rows never need.
    out.reserve(out.size() + static_cast<std::size_t>(std::clamp<std::int64_t>(matching, 0, 1 << 21)));
    bool filtered = mediaFilter || sourceFilter;
    auto& s = statement(filtered ? (query.ascending ? fetchAscendingSql : fetchDescendingSql)
                                 : (query.ascending ? fetchAllAscendingSql : fetchAllDescendingSql));
    if (filtered) {
        s.bind(1, mediaFilter ? static_cast<std::int64_t>(*query.mediaType) : std::int64_t(-1));
        s.bind(2, sourceFilter ? sources : std::int64_t(0));
    }
    int rc;
    while ((rc = s.step()) == SQLITE_ROW)
        out.push_back(AssetEntry{s.integer(0), s.integer(1)});
    s.reset();
    // The loop also ends on an error; DONE alone shows that the last row was reached.
    return rc == SQLITE_DONE;
}

// A missing row and a failed read both give an empty result.
std::optional<AssetRow> LibraryDatabase::asset(std::int64_t rowId) {
    auto& s = statement(assetColumns);
    s.bind(1, rowId);
    std::optional<AssetRow> row;
    if (s.step() == SQLITE_ROW) row = readAsset(s);
    s.reset();
    return row;
}

std::optional<AssetRow> LibraryDatabase::asset(std::string_view localIdentifier) {
    auto& s = statement(assetByIdentifierSql);
    s.bind(1, localIdentifier);
    std::optional<AssetRow> row;
    if (s.step() == SQLITE_ROW) row = readAsset(s);
    s.reset();
    return row;
}

// Lists the lowest id first. A read that fails midway returns the rows it had so far.
std::vector<ResourceRow> LibraryDatabase::resources(std::int64_t assetRowId) {
    auto& s = statement(resourcesSql);
    s.bind(1, assetRowId);
    std::vector<ResourceRow> rows;
    while (s.step() == SQLITE_ROW) {
        ResourceRow r;
        r.rowId = s.integer(0);
        r.type = static_cast<int>(s.integer(1));
        r.typeIdentifier = s.text(2);
        r.path = s.text(3);
        r.pixelWidth = static_cast<int>(s.integer(4));
        r.pixelHeight = static_cast<int>(s.integer(5));
        rows.push_back(std::move(r));
    }
    s.reset();
    return rows;
}

std::int64_t LibraryDatabase::assetCount() {
    auto& s = statement("SELECT count(*) FROM asset");
    std::int64_t n = s.step() == SQLITE_ROW ? s.integer(0) : 0;
    s.reset();
    return n;
}

// Stops at the first row, where assetCount has to go through them all.
bool LibraryDatabase::hasAssets() {
    auto& s = statement("SELECT 1 FROM asset LIMIT 1");
    bool any = s.step() == SQLITE_ROW;
    s.reset();
    return any;
}

std::vector<std::string> LibraryDatabase::assetIdentifiers() {
    auto& s = statement("SELECT identifier FROM asset");
    std::vector<std::string> out;
    while (s.step() == SQLITE_ROW)
        out.push_back(s.text(0));
    s.reset();
    return out;
}

// Gives one pair for each resource, so an asset with several files appears several times and one
// without resources does not appear.
std::vector<std::pair<std::string, std::string>> LibraryDatabase::resourcePaths() {
    auto& s = statement("SELECT resource.path, asset.identifier FROM resource JOIN asset ON asset.id = "
                        "resource.asset_id");
    std::vector<std::pair<std::string, std::string>> out;
    while (s.step() == SQLITE_ROW)
        out.emplace_back(s.text(0), s.text(1));
    s.reset();
    return out;
}

// Belongs in the transaction that fills the index: committed earlier, it would hide a filling that
// was cut short.
bool LibraryDatabase::finishRebuild() {
    auto& s = statement("UPDATE meta SET value = 0 WHERE key = 'rebuildDue'");
    bool ok = s.step() == SQLITE_DONE;
    s.reset();
    return ok;
}

// An identifier that is already present breaks the UNIQUE rule and gives an empty result; SQLite
// undoes that statement alone and the transaction stays open.
std::optional<std::int64_t> LibraryDatabase::insertAsset(const AssetRow& row) {
    auto& s = statement("INSERT INTO asset(identifier, media_type, source_type, creation_date, pixel_width, "
                        "pixel_height, favorite) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    s.bind(1, row.localIdentifier)
        .bind(2, std::int64_t(row.mediaType))
        .bind(3, std::int64_t(row.sourceType))
        .bind(4, row.date)
        .bind(5, std::int64_t(row.pixelWidth))
        .bind(6, std::int64_t(row.pixelHeight))
        .bind(7, std::int64_t(row.favorite ? 1 : 0));
    bool ok = s.step() == SQLITE_DONE;
    s.reset();
    if (!ok) return std::nullopt;
    // Still the asset's number although the insert trigger has written to asset_kind: SQLite
    // restores the value when a trigger ends.
    return sqlite3_last_insert_rowid(db_);
}

// Fails if the path is already recorded, for this asset or another.
bool LibraryDatabase::insertResource(std::int64_t assetRowId, const ResourceRow& row) {
    auto& s =
        statement("INSERT INTO resource(asset_id, type, type_identifier, path, pixel_width, pixel_height) "
                  "VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
    s.bind(1, assetRowId)
        .bind(2, std::int64_t(row.type))
        .bind(3, row.typeIdentifier)
        .bind(4, row.path)
        .bind(5, std::int64_t(row.pixelWidth))
        .bind(6, std::int64_t(row.pixelHeight));
    bool ok = s.step() == SQLITE_DONE;
    s.reset();
    return ok;
}

// An id that matches no row is a success too: the result tells that the statement ran, not that
// something was deleted.
bool LibraryDatabase::deleteResource(std::int64_t resourceRowId) {
    auto& s = statement("DELETE FROM resource WHERE id = ?1");
    s.bind(1, resourceRowId);
    bool ok = s.step() == SQLITE_DONE;
    s.reset();
    return ok;
}

// Resources go before the asset they refer to. These are two statements, so a surrounding write
// transaction is needed for both to hold or neither.
bool LibraryDatabase::deleteAsset(std::int64_t assetRowId) {
    auto& r = statement("DELETE FROM resource WHERE asset_id = ?1");
    r.bind(1, assetRowId);
    bool ok = r.step() == SQLITE_DONE;
    r.reset();
    if (!ok) return false;
    auto& s = statement("DELETE FROM asset WHERE id = ?1");
    s.bind(1, assetRowId);
    ok = s.step() == SQLITE_DONE;
    s.reset();
    return ok;
}

// The update trigger watches media and source type alone, so this leaves the counts by kind as
// they are.
bool LibraryDatabase::setFavorite(std::int64_t assetRowId, bool favorite) {
    auto& s = statement("UPDATE asset SET favorite = ?2 WHERE id = ?1");
    s.bind(1, assetRowId).bind(2, std::int64_t(favorite ? 1 : 0));
    bool ok = s.step() == SQLITE_DONE;
    s.reset();
    return ok;
}

bool LibraryDatabase::setPixelSize(std::int64_t assetRowId, int width, int height) {
    auto& s = statement("UPDATE asset SET pixel_width = ?2, pixel_height = ?3 WHERE id = ?1");
    s.bind(1, assetRowId).bind(2, std::int64_t(width)).bind(3, std::int64_t(height));
    bool ok = s.step() == SQLITE_DONE;
    s.reset();
    return ok;
}

bool LibraryDatabase::addJournal(const JournalRow& row) {
    auto& s = statement(
        "INSERT INTO journal(operation, source, destination, asset_identifier) VALUES(?1, ?2, ?3, ?4)");
    s.bind(1, std::int64_t(row.operation))
        .bind(2, row.source)
        .bind(3, row.destination)
        .bind(4, row.assetIdentifier);
    bool ok = s.step() == SQLITE_DONE;
    s.reset();
    return ok;
}

bool LibraryDatabase::clearJournal() {
    auto& s = statement("DELETE FROM journal");
    bool ok = s.step() == SQLITE_DONE;
    s.reset();
    return ok;
}

// Returns the entries by rising id, so that they can be worked through in a fixed order.
std::vector<JournalRow> LibraryDatabase::journal() {
    auto& s = statement("SELECT operation, source, destination, asset_identifier FROM journal ORDER BY id");
    std::vector<JournalRow> rows;
    while (s.step() == SQLITE_ROW) {
        JournalRow r;
        // Only 2 reads as a removal; any other number is taken as a move into place.
        r.operation =
            s.integer(0) == 2 ? JournalRow::Operation::remove : JournalRow::Operation::moveIntoPlace;
        r.source = s.text(1);
        r.destination = s.text(2);
        r.assetIdentifier = s.text(3);
        rows.push_back(std::move(r));
    }
    s.reset();
    return rows;
}

} // namespace photos::detail
