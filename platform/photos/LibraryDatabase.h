#pragma once
// The library's SQLite index: assets, their resource files, the journal of
// file moves of the last committed change, a change counter, and how many
// assets there are of each media and source type. Every statement is a
// prepared constant; values are bound, never spliced into SQL. One connection
// is used by one thread at a time (the caller serialises).

#include "platform/photos/AssetQuery.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace photos::detail {

/// Whether SQLite found the file damaged, and its words when it first did
/// (later calls replace SQLite's last message).
struct Damage {
    bool found = false;
    std::string reason;
    void note(std::string text) {
        if (found) return;
        found = true;
        reason = std::move(text);
    }
};

class SqlStatement {
public:
    /// `damage` (optional) is noted when a step finds the file damaged.
    SqlStatement(sqlite3* db, const char* sql, Damage* damage = nullptr);
    ~SqlStatement();
    SqlStatement(const SqlStatement&) = delete;
    SqlStatement& operator=(const SqlStatement&) = delete;

    bool isValid() const { return stmt_ != nullptr; }
    SqlStatement& bind(int index, std::int64_t value);
    SqlStatement& bind(int index, std::string_view value);
    /// SQLITE_ROW, SQLITE_DONE or an error code.
    int step();
    std::int64_t integer(int column) const;
    std::string text(int column) const;
    /// Ready for the next use (bindings cleared).
    void reset();

private:
    sqlite3_stmt* stmt_ = nullptr;
    Damage* damage_ = nullptr;
};

struct AssetRow {
    std::int64_t rowId = 0;
    std::string localIdentifier;
    int mediaType = 1;
    unsigned sourceType = 1;
    std::int64_t date = 0;
    int pixelWidth = 0;
    int pixelHeight = 0;
    bool favorite = false;

    AssetState state() const;
};

struct ResourceRow {
    std::int64_t rowId = 0;
    int type = 1;
    std::string typeIdentifier;
    std::string path; // relative to the library root
    int pixelWidth = 0;
    int pixelHeight = 0;
};

struct JournalRow {
    enum class Operation { moveIntoPlace = 1, remove = 2 };
    Operation operation = Operation::moveIntoPlace;
    std::string source;      // relative; empty for remove
    std::string destination; // relative
    std::string assetIdentifier;
};

/// How the index file is reached.
struct IndexAccess {
    /// SQLite's file layer by name; its default when null.
    const char* vfs = nullptr;
    enum class Reading {
        readWrite,
        /// Nothing will change the file and no log is to be read: SQLite
        /// takes no lock and makes no file ("immutable").
        immutable,
        /// Read through the log and its shared memory left beside the
        /// file, changing neither ("mode=ro", "readonly_shm").
        readOnly,
        /// An index in this process's memory, by name, shared by the
        /// connections that name it and gone with the last of them.
        memory,
    };
    Reading reading = Reading::readWrite;
};

class LibraryDatabase {
public:
    struct OpenResult {
        std::unique_ptr<LibraryDatabase> database;
        /// The file is there but is no index this library can use (not a
        /// database, damaged, or of an unknown layout).
        bool unreadable = false;
        std::string error;
    };

    using Access = IndexAccess;

    /// Opens (and for the writer creates) the index. `rebuildDue` tells
    /// whether it must still be filled from the library's files: made now, or
    /// made earlier by a process that stopped before the filling committed.
    static OpenResult open(const std::filesystem::path& file, bool writer, bool* rebuildDue = nullptr,
                           Access access = {});
    /// Whether SQLite's default file layer can map the shared memory of the
    /// file's write-ahead log (its -shm). False, with the reason, only where
    /// it cannot open, size or map it. Asked of the file layer itself, so a
    /// connection never fails half-way on it: one that has leaves the file
    /// locked for every later connection of the process.
    static bool sharedMemoryUsable(const std::filesystem::path& file, std::string* why);
    ~LibraryDatabase();
    LibraryDatabase(const LibraryDatabase&) = delete;
    LibraryDatabase& operator=(const LibraryDatabase&) = delete;

    std::string lastError() const;
    /// SQLite found the file damaged in some statement since it was opened.
    bool isDamaged() const { return damage_.found; }
    /// SQLite's message when it first found the file damaged.
    std::string damageReason() const { return damage_.reason; }
    /// SQLite's check of every page of the file (not of indexes against their
    /// tables, which would cost ten times as much); the first problem found.
    bool passesIntegrityCheck(std::string* problem);
    /// Folds the write-ahead log into the index file and empties it.
    bool checkpoint();
    /// For transactions that add rows by the ten thousand (the index filled
    /// from the library's files): room for 64 MiB of pages instead of
    /// SQLite's 2 MiB, so that each page is written once, at the commit, not
    /// spilled and read back; and the counts of asset kinds taken once at
    /// each commit instead of by a trigger at every row. Until it is ended.
    bool beginBulkWrites();
    void endBulkWrites();

    bool beginRead();
    bool beginWrite();
    bool commit();
    void rollback();

    std::uint64_t sequence();
    /// Writer: counts one more change; gives the new value.
    std::optional<std::uint64_t> bumpSequence();

    /// The user library in the query's order (in a read transaction: the
    /// counts of asset kinds decide which filters the scan needs).
    bool fetchEntries(const AssetQuery& query, std::vector<AssetEntry>& out);
    std::optional<AssetRow> asset(std::int64_t rowId);
    std::optional<AssetRow> asset(std::string_view localIdentifier);
    std::vector<ResourceRow> resources(std::int64_t assetRowId);
    std::int64_t assetCount();
    /// At least one asset row (without counting them all).
    bool hasAssets();
    /// Every asset identifier, and every resource path with its asset's identifier.
    std::vector<std::string> assetIdentifiers();
    std::vector<std::pair<std::string, std::string>> resourcePaths();
    /// Records, in the current transaction, that the index holds the files.
    bool finishRebuild();

    std::optional<std::int64_t> insertAsset(const AssetRow& row);
    bool insertResource(std::int64_t assetRowId, const ResourceRow& row);
    bool deleteResource(std::int64_t resourceRowId);
    bool deleteAsset(std::int64_t assetRowId);
    bool setFavorite(std::int64_t assetRowId, bool favorite);
    bool setPixelSize(std::int64_t assetRowId, int width, int height);

    bool addJournal(const JournalRow& row);
    bool clearJournal();
    std::vector<JournalRow> journal();

private:
    explicit LibraryDatabase(sqlite3* db) : db_(db) {}
    SqlStatement& statement(const char* sql);
    bool exec(const char* sql);
    bool createSchema();
    bool migrateFromFirstLayout();

    sqlite3* db_;
    Damage damage_;
    std::map<const char*, std::unique_ptr<SqlStatement>> statements_;
    bool bulkWrites_ = false;
};

} // namespace photos::detail
