#include "platform/foundation/UserDefaults.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/SafeFile.h"
#include "platform/foundation/UserFolders.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace foundation {

namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

// Changes made within this window share one file write.
constexpr auto writeDelay = std::chrono::milliseconds(50);

bool isPlainFileName(const std::string& name) {
    if (name.empty() || name.size() > 200) return false;
    if (name.front() == '.') return false; // no ".", "..", hidden files
    for (char c : name)
        if (c == '/' || static_cast<unsigned char>(c) < 0x20) return false;
    return true;
}

// "de_DE.UTF-8@euro" -> "de-DE"; "C", "POSIX" and "" give "".
std::string languageTagFromLocale(std::string locale) {
    if (auto at = locale.find('@'); at != std::string::npos) locale.erase(at);
    if (auto dot = locale.find('.'); dot != std::string::npos) locale.erase(dot);
    if (locale.empty() || locale == "C" || locale == "POSIX") return {};
    for (char& c : locale)
        if (c == '_') c = '-';
    return locale;
}

std::shared_ptr<const Dictionary> makeGlobalDomain() {
    Array languages;
    auto add = [&](const std::string& tag) {
        if (tag.empty()) return;
        for (const Value& v : languages)
            if (*v.ifString() == tag) return;
        languages.emplace_back(tag);
    };
    const char* language = std::getenv("LANGUAGE");
    if (language && *language) {
        std::string list = language;
        std::size_t start = 0;
        while (start <= list.size()) {
            std::size_t end = list.find(':', start);
            if (end == std::string::npos) end = list.size();
            add(languageTagFromLocale(list.substr(start, end - start)));
            start = end + 1;
        }
    }
    if (languages.empty()) {
        for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
            const char* v = std::getenv(var);
            if (v && *v) {
                add(languageTagFromLocale(v));
                break;
            }
        }
    }
    if (languages.empty()) languages.emplace_back("en");
    return std::make_shared<const Dictionary>(Dictionary{{"AppleLanguages", Value(std::move(languages))}});
}

/// Empty when the user has no configuration folder (no home).
fs::path xdgConfigDirectory() {
    const fs::path config = userFolder(UserFolder::config);
    return config.empty() ? config : config / "vantorelle";
}

std::string timestamp() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
    return buf;
}

bool writeAll(int fd, const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// Temporary file beside the target, flushed to disk, renamed into place: a
// reader sees the old file or the new one, never half of one.
bool writeFileAtomically(const fs::path& path, const Data& bytes, std::string* error) {
    static std::atomic<unsigned> counter{0};
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) {
        *error = "cannot create " + path.parent_path().string() + ": " + ec.message();
        return false;
    }
    const fs::path tmp = path.parent_path() / ("." + path.filename().string() + ".tmp-" +
                                               std::to_string(::getpid()) + "-" + std::to_string(counter++));
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = "cannot create " + tmp.string() + ": " + std::strerror(errno);
        return false;
    }
    bool ok = writeAll(fd, bytes.data(), bytes.size());
    if (!ok) *error = "cannot write " + tmp.string() + ": " + std::strerror(errno);
    if (ok && ::fsync(fd) != 0) {
        ok = false;
        *error = "cannot flush " + tmp.string() + ": " + std::strerror(errno);
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        *error = "cannot close " + tmp.string() + ": " + std::strerror(errno);
    }
    if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) {
        ok = false;
        *error = "cannot rename " + tmp.string() + " to " + path.string() + ": " + std::strerror(errno);
    }
    if (!ok) ::unlink(tmp.c_str());
    return ok;
}

// Moves an unreadable file out of the way without replacing anything already
// there; gives the new path, or nothing.
std::optional<fs::path> moveAside(const fs::path& path, std::string* error) {
    const std::string base = path.string() + ".corrupt-" + timestamp();
    for (int i = 0; i < 1000; ++i) {
        fs::path target = i == 0 ? fs::path(base) : fs::path(base + "-" + std::to_string(i));
        // link + unlink never overwrites an existing file.
        if (::link(path.c_str(), target.c_str()) == 0) {
            ::unlink(path.c_str());
            return target;
        }
        if (errno == EEXIST) continue;
        // Filesystems without hard links: check, then rename.
        if (errno == EPERM || errno == EOPNOTSUPP || errno == EXDEV) {
            std::error_code ec;
            if (fs::exists(target, ec)) continue;
            if (::rename(path.c_str(), target.c_str()) == 0) return target;
        }
        *error = std::strerror(errno);
        return std::nullopt;
    }
    *error = "no free name";
    return std::nullopt;
}

// --- Typed-getter conversions ---------------------------------------------

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool stringBool(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size() && isSpace(s[i]))
        ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    while (i < s.size() && s[i] == '0')
        ++i;
    if (i >= s.size()) return false;
    const char c = s[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

std::int64_t stringInteger(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size() && isSpace(s[i]))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    // Accumulate as a negative number so INT64_MIN fits; saturate on overflow.
    constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
    std::int64_t acc = 0;
    bool overflow = false;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        const int digit = s[i] - '0';
        if (acc < (min + digit) / 10) {
            overflow = true;
            break;
        }
        acc = acc * 10 - digit;
    }
    if (overflow) return negative ? min : std::numeric_limits<std::int64_t>::max();
    if (negative) return acc;
    return acc == min ? std::numeric_limits<std::int64_t>::max() : -acc;
}

double stringDouble(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size() && isSpace(s[i]))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    // Only decimal numbers: no "inf", "nan" or hex forms.
    const bool digitFirst = i < s.size() && s[i] >= '0' && s[i] <= '9';
    const bool dotDigit = i + 1 < s.size() && s[i] == '.' && s[i + 1] >= '0' && s[i + 1] <= '9';
    if (!digitFirst && !dotDigit) return 0;
    double d = 0;
    const auto [ptr, ec] = std::from_chars(s.data() + i, s.data() + s.size(), d, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        // Overflow saturates to infinity, underflow to zero; tell them apart
        // by the exponent's sign.
        const auto e = s.find_first_of("eE", i);
        d = (e != std::string::npos && e + 1 < s.size() && s[e + 1] == '-')
                ? 0.0
                : std::numeric_limits<double>::infinity();
    } else if (ec != std::errc()) {
        return 0;
    }
    (void)ptr;
    return negative ? -d : d;
}

std::string numberString(const Value& v) {
    if (auto b = v.ifBool()) return *b ? "1" : "0";
    if (auto i = v.ifInteger()) return std::to_string(*i);
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, *v.ifReal());
    return ec == std::errc() ? std::string(buf, end) : std::string("0");
}

// --- Domains -----------------------------------------------------------------

// What tells one version of a file from the next: another process replaces
// the file by renaming a new one over it, so the inode changes even when the
// size and time do not.
struct FileStamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};

    static FileStamp of(const fs::path& path) {
        FileStamp stamp;
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return stamp;
        stamp.exists = true;
        stamp.device = st.st_dev;
        stamp.inode = st.st_ino;
        stamp.size = st.st_size;
        stamp.modified = st.st_mtim;
        return stamp;
    }

    bool operator==(const FileStamp& o) const {
        return exists == o.exists && device == o.device && inode == o.inode && size == o.size &&
               modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
    }
};

struct Domain {
    std::string name;
    fs::path path;          // empty: kept in memory only
    bool canPersist = true; // false when writing would clobber a file we could not read
    std::shared_ptr<const Dictionary> global;

    mutable std::mutex mutex;
    Dictionary values;
    Dictionary registered;
    std::uint64_t generation = 0;        // bumped by every change
    std::uint64_t writtenGeneration = 0; // generation last on disk
    // The keys changed since the last write: each key's value (null once
    // removed) and the generation of its change. They are laid over the file
    // whenever another process has replaced it, so that its other keys stay.
    std::map<std::string, std::pair<Value, std::uint64_t>> pending;
    // The changed keys a failed write has already named: each change that
    // cannot be saved is reported once, not at every retry.
    std::set<std::string> reportedUnsaved;
    bool scheduled = false; // guarded by the registry's writer mutex
    bool retired = false;   // the registry let go of it: never written again
    FileStamp stamp;        // the file as last read or written

    std::mutex writeMutex; // one write of this file at a time, newest snapshot last

    const Value* lookup(const std::string& key) const {
        if (auto it = values.find(key); it != values.end()) return &it->second;
        if (auto it = global->find(key); it != global->end()) return &it->second;
        if (auto it = registered.find(key); it != registered.end()) return &it->second;
        return nullptr;
    }

    void load() {
        if (path.empty()) {
            canPersist = false;
            return;
        }
        stamp = FileStamp::of(path);
        Data bytes;
        std::string error;
        switch (readRegularFile(path, maxPlistFileSize, bytes, &error)) {
        case SafeReadResult::missing:
            return;
        case SafeReadResult::refused:
        case SafeReadResult::failed:
            // Left where it is: it may be the user's, and only a file we could
            // parse is ever replaced.
            canPersist = false;
            std::fprintf(
                stderr,
                "vantorelle: user defaults file %s cannot be read (%s); starting empty, changes will "
                "not be saved\n",
                path.c_str(), error.c_str());
            return;
        case SafeReadResult::ok:
            break;
        }
        auto parsed = parsePlist(bytes, &error);
        if (parsed && parsed->ifDictionary()) {
            values = std::move(*parsed->ifDictionary());
            return;
        }
        if (parsed) error = "the top level is not a dictionary";
        std::string moveError;
        if (auto aside = moveAside(path, &moveError)) {
            std::fprintf(
                stderr,
                "vantorelle: user defaults file %s cannot be parsed (%s); moved aside to %s, starting "
                "empty\n",
                path.c_str(), error.c_str(), aside->c_str());
            stamp = FileStamp::of(path);
        } else {
            canPersist = false;
            std::fprintf(stderr,
                         "vantorelle: user defaults file %s cannot be parsed (%s) nor moved aside (%s); "
                         "starting empty, changes will not be saved\n",
                         path.c_str(), error.c_str(), moveError.c_str());
        }
    }

    // Records the change of `key` to what `values` now holds for it.
    void recordChange(const std::string& key) {
        const auto it = values.find(key);
        pending[key] = {it != values.end() ? it->second : Value(), generation};
    }

    // Another process may have replaced the file since it was read: its
    // contents are taken, with this process's pending changes laid over
    // them (they are newer than any file and win at the next write).
    // Called with `mutex` held.
    void rereadIfChanged() {
        if (path.empty() || !canPersist) return;
        if (FileStamp::of(path) == stamp) return;
        values.clear();
        load();
        for (const auto& [key, change] : pending) {
            if (change.first.isNull())
                values.erase(key);
            else
                values[key] = change.first;
        }
    }

    // Names the changed keys that a write could not save and that no earlier
    // report named. Called with `mutex` held.
    void reportFailedWrite(const std::string& error, bool atExit) {
        std::string keys;
        int named = 0, more = 0;
        for (const auto& [key, change] : pending) {
            if (!atExit && reportedUnsaved.count(key)) continue;
            reportedUnsaved.insert(key);
            if (named == 8) {
                ++more;
                continue;
            }
            keys += (named++ ? ", " : "") + key;
        }
        if (more > 0) keys += " and " + std::to_string(more) + " more";
        if (atExit)
            std::fprintf(stderr,
                         "vantorelle: user defaults %s not saved at exit; the changes to %s are lost: %s\n",
                         name.c_str(), keys.empty() ? "its values" : keys.c_str(), error.c_str());
        else if (named > 0)
            std::fprintf(stderr, "vantorelle: user defaults %s not saved (changes to %s): %s\n", name.c_str(),
                         keys.c_str(), error.c_str());
    }

    // Writes the current values when they changed since the last write; at
    // exit a failure is the last word on the changes, so it is always said.
    bool flush(bool atExit = false) {
        std::lock_guard writeLock(writeMutex);
        return write(atExit);
    }

    // The last write of a domain the registry lets go of: what is pending
    // is written now and nothing later, so that a write scheduled before
    // cannot make its folder again once that is gone.
    void retire() {
        std::lock_guard writeLock(writeMutex);
        write(false);
        std::lock_guard lock(mutex);
        retired = true;
    }

    // Called with `writeMutex` held.
    bool write(bool atExit) {
        Dictionary snapshot;
        std::uint64_t snapshotGeneration;
        {
            std::lock_guard lock(mutex);
            if (generation == writtenGeneration) return true;
            if (retired) return false;
            rereadIfChanged();
            if (!canPersist) return false;
            snapshot = values;
            snapshotGeneration = generation;
        }
        const Data bytes = writePlist(Value(std::move(snapshot)), PlistFormat::binary);
        std::string error;
        const bool ok = writeFileAtomically(path, bytes, &error);
        std::lock_guard lock(mutex);
        if (ok) {
            writtenGeneration = snapshotGeneration;
            stamp = FileStamp::of(path);
            std::erase_if(pending,
                          [&](const auto& entry) { return entry.second.second <= snapshotGeneration; });
            reportedUnsaved.clear();
        } else {
            reportFailedWrite(error, atExit);
        }
        return ok;
    }
};

class Registry {
public:
    static Registry& shared() {
        // Never destroyed: the exit hook below still needs it.
        static Registry* registry = [] {
            auto* r = new Registry;
            std::atexit([] { Registry::shared().shutdown(); });
            return r;
        }();
        return *registry;
    }

    std::uint64_t epoch() const { return epoch_.load(); }

    std::shared_ptr<Domain> domain(const std::string& name) {
        std::lock_guard lock(mutex_);
        auto& slot = domains_[name];
        if (!slot) {
            slot = std::make_shared<Domain>();
            slot->name = name;
            if (isPlainFileName(name)) {
                const fs::path dir = directoryLocked();
                if (!dir.empty())
                    slot->path = dir / (name + ".plist");
                else if (!std::exchange(saidNoFolder_, true))
                    // Without a home: the library's line says why.
                    std::fputs("vantorelle: user defaults are kept only while the program runs: no folder to "
                               "keep them in\n",
                               stderr);
            }
            slot->global = global_;
            slot->load();
        }
        return slot;
    }

    fs::path directory() {
        std::lock_guard lock(mutex_);
        return directoryLocked();
    }

    void reroot(const fs::path& dir) {
        std::map<std::string, std::shared_ptr<Domain>> previous;
        {
            std::lock_guard lock(mutex_);
            overrideDirectory_ = dir;
            previous.swap(domains_);
            global_ = makeGlobalDomain();
            epoch_.fetch_add(1);
        }
        for (auto& [name, d] : previous)
            d->retire();
    }

    // Makes every scheduled write now, after the one the writer thread may
    // be making.
    void runScheduledWrites() {
        std::vector<std::shared_ptr<Domain>> due;
        {
            std::unique_lock lock(writerMutex_);
            idle_.wait(lock, [this] { return !writing_; });
            for (auto& [time, weak] : queue_)
                if (auto d = weak.lock()) {
                    d->scheduled = false;
                    due.push_back(std::move(d));
                }
            queue_.clear();
        }
        for (auto& d : due)
            d->flush();
    }

    void scheduleWrite(const std::shared_ptr<Domain>& domain) {
        std::lock_guard lock(writerMutex_);
        if (domain->scheduled || stopping_) return;
        domain->scheduled = true;
        queue_.push_back({SteadyClock::now() + writeDelay, domain});
        if (!writer_.joinable()) writer_ = std::thread([this] { writerLoop(); });
        wake_.notify_one();
    }

private:
    Registry() : global_(makeGlobalDomain()) {}

    fs::path directoryLocked() const {
        return overrideDirectory_.empty() ? xdgConfigDirectory() : overrideDirectory_;
    }

    void flushAll(bool atExit = false) {
        std::vector<std::shared_ptr<Domain>> all;
        {
            std::lock_guard lock(mutex_);
            for (auto& [name, d] : domains_)
                all.push_back(d);
        }
        for (auto& d : all)
            d->flush(atExit);
    }

    void writerLoop() {
        std::unique_lock lock(writerMutex_);
        while (!stopping_) {
            if (queue_.empty()) {
                wake_.wait(lock);
                continue;
            }
            const auto due = queue_.front().first;
            if (SteadyClock::now() < due) {
                wake_.wait_until(lock, due);
                continue;
            }
            std::shared_ptr<Domain> d = queue_.front().second.lock();
            queue_.pop_front();
            if (!d) continue;
            d->scheduled = false;
            writing_ = true;
            lock.unlock();
            d->flush();
            lock.lock();
            writing_ = false;
            idle_.notify_all();
        }
    }

    // Pending changes reach the disk when the process exits normally.
    void shutdown() {
        {
            std::lock_guard lock(writerMutex_);
            stopping_ = true;
            wake_.notify_one();
        }
        if (writer_.joinable()) writer_.join();
        flushAll(true);
    }

    std::mutex mutex_;
    fs::path overrideDirectory_;
    bool saidNoFolder_ = false; // the line on settings kept in memory only, said once
    std::map<std::string, std::shared_ptr<Domain>> domains_;
    std::shared_ptr<const Dictionary> global_;
    std::atomic<std::uint64_t> epoch_{1};

    std::mutex writerMutex_;
    std::condition_variable wake_;
    std::condition_variable idle_; // the writer finished a write
    bool writing_ = false;
    std::deque<std::pair<SteadyClock::time_point, std::weak_ptr<Domain>>> queue_;
    std::thread writer_;
    bool stopping_ = false;
};

} // namespace

struct UserDefaults::Impl {
    std::string name;
    std::mutex mutex;
    std::shared_ptr<Domain> cached;
    std::uint64_t epoch = 0;

    // The domain of the current configuration directory (re-resolved after
    // the directory changes).
    std::shared_ptr<Domain> domain() {
        Registry& registry = Registry::shared();
        std::lock_guard lock(mutex);
        const std::uint64_t current = registry.epoch();
        if (!cached || epoch != current) {
            cached = registry.domain(name);
            epoch = current;
        }
        return cached;
    }

    // `mutate` changes the values and adds the keys it changed to its second
    // argument.
    template <class F> void change(F&& mutate) {
        auto d = domain();
        bool changed;
        {
            std::lock_guard lock(d->mutex);
            d->rereadIfChanged();
            std::vector<std::string> keys;
            mutate(d->values, keys);
            changed = !keys.empty();
            if (changed) ++d->generation;
            for (const auto& key : keys)
                d->recordChange(key);
        }
        if (changed && d->canPersist) Registry::shared().scheduleWrite(d);
    }

    // Calls `convert` with the key's value (nullptr when it has none) under
    // the domain's lock.
    template <class F> auto read(const std::string& key, F&& convert) {
        auto d = domain();
        std::lock_guard lock(d->mutex);
        d->rereadIfChanged();
        return convert(d->lookup(key));
    }
};

UserDefaults& UserDefaults::standard() {
    static auto* defaults = [] {
        const Dictionary info = Bundle::mainInfoDictionary();
        const Value* id = info.count("CFBundleIdentifier") ? &info.at("CFBundleIdentifier") : nullptr;
        return new UserDefaults(id && id->ifString() ? *id->ifString()
                                                     : std::string("com.merrowfield.vantorelle"));
    }();
    return *defaults;
}

std::shared_ptr<UserDefaults> UserDefaults::suite(const std::string& name) {
    if (!isPlainFileName(name)) return nullptr;
    return std::make_shared<UserDefaults>(name);
}

void UserDefaults::setConfigDirectoryForTesting(const std::filesystem::path& configDir) {
    Registry::shared().reroot(configDir);
}

void UserDefaults::runScheduledWritesForTesting() {
    Registry::shared().runScheduledWrites();
}

std::filesystem::path UserDefaults::configDirectory() {
    return Registry::shared().directory();
}

UserDefaults::UserDefaults(std::string domainName) : impl_(std::make_unique<Impl>()) {
    impl_->name = std::move(domainName);
}

UserDefaults::~UserDefaults() = default;

std::optional<Value> UserDefaults::object(const std::string& key) const {
    return impl_->read(key, [](const Value* v) { return v ? std::optional<Value>(*v) : std::nullopt; });
}

bool UserDefaults::boolForKey(const std::string& key) const {
    return impl_->read(key, [](const Value* v) {
        if (!v) return false;
        if (auto b = v->asBool()) return *b;
        if (auto s = v->ifString()) return stringBool(*s);
        return false;
    });
}

std::int64_t UserDefaults::integerForKey(const std::string& key) const {
    return impl_->read(key, [](const Value* v) -> std::int64_t {
        if (!v) return 0;
        if (auto i = v->asInteger()) return *i;
        if (auto s = v->ifString()) return stringInteger(*s);
        return 0;
    });
}

double UserDefaults::doubleForKey(const std::string& key) const {
    return impl_->read(key, [](const Value* v) -> double {
        if (!v) return 0;
        if (auto x = v->asDouble()) return *x;
        if (auto s = v->ifString()) return stringDouble(*s);
        return 0;
    });
}

float UserDefaults::floatForKey(const std::string& key) const {
    return static_cast<float>(doubleForKey(key));
}

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
    return impl_->read(key, [](const Value* v) -> std::optional<std::string> {
        if (!v) return std::nullopt;
        if (auto s = v->ifString()) return *s;
        if (v->isNumber()) return numberString(*v);
        return std::nullopt;
    });
}

std::optional<Array> UserDefaults::arrayForKey(const std::string& key) const {
    return impl_->read(key, [](const Value* v) -> std::optional<Array> {
        if (v && v->ifArray()) return *v->ifArray();
        return std::nullopt;
    });
}

std::optional<Dictionary> UserDefaults::dictionaryForKey(const std::string& key) const {
    return impl_->read(key, [](const Value* v) -> std::optional<Dictionary> {
        if (v && v->ifDictionary()) return *v->ifDictionary();
        return std::nullopt;
    });
}

std::optional<Data> UserDefaults::dataForKey(const std::string& key) const {
    return impl_->read(key, [](const Value* v) -> std::optional<Data> {
        if (v && v->ifData()) return *v->ifData();
        return std::nullopt;
    });
}

namespace {

bool assign(Dictionary& values, const std::string& key, const Value& value) {
    if (value.isNull()) return values.erase(key) > 0;
    auto it = values.find(key);
    if (it == values.end()) {
        values.emplace(key, value);
        return true;
    }
    if (it->second == value) return false;
    it->second = value;
    return true;
}

} // namespace

void UserDefaults::set(const std::string& key, Value value) {
    impl_->change([&](Dictionary& values, std::vector<std::string>& changed) {
        if (assign(values, key, value)) changed.push_back(key);
    });
}

void UserDefaults::setValues(const Dictionary& newValues) {
    impl_->change([&](Dictionary& values, std::vector<std::string>& changed) {
        for (const auto& [key, value] : newValues)
            if (assign(values, key, value)) changed.push_back(key);
    });
}

void UserDefaults::removeObject(const std::string& key) {
    impl_->change([&](Dictionary& values, std::vector<std::string>& changed) {
        if (values.erase(key) > 0) changed.push_back(key);
    });
}

void UserDefaults::registerDefaults(const Dictionary& defaults) {
    auto d = impl_->domain();
    std::lock_guard lock(d->mutex);
    for (const auto& [key, value] : defaults)
        d->registered[key] = value;
}

Dictionary UserDefaults::dictionaryRepresentation() const {
    auto d = impl_->domain();
    std::lock_guard lock(d->mutex);
    d->rereadIfChanged();
    Dictionary merged = d->registered;
    for (const auto& [key, value] : *d->global)
        merged[key] = value;
    for (const auto& [key, value] : d->values)
        merged[key] = value;
    return merged;
}

bool UserDefaults::synchronize() {
    return impl_->domain()->flush();
}

const std::string& UserDefaults::domainName() const {
    return impl_->name;
}

std::filesystem::path UserDefaults::filePath() const {
    return impl_->domain()->path;
}

} // namespace foundation
