#include "PhotosTestSupport.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <sys/wait.h>

namespace photos::test {

namespace fs = std::filesystem;

TemporaryFolder::TemporaryFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vantorelle-photos-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buffer.data();
}

TemporaryFolder::~TemporaryFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::set<std::string> filesBelow(const fs::path& folder) {
    std::set<std::string> out;
    std::error_code ec;
    if (!fs::exists(folder, ec)) return out;
    for (const auto& e : fs::recursive_directory_iterator(folder, ec))
        if (e.is_regular_file()) out.insert(fs::relative(e.path(), folder).string());
    return out;
}

std::optional<std::string> runCommand(const std::string& command) {
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string out;
    std::array<char, 4096> buffer{};
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        out.append(buffer.data(), n);
    int status = ::pclose(pipe);
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return out;
}

bool haveTool(const std::string& name) {
    return runCommand("command -v " + name).has_value();
}

Date dateAt(double seconds) {
    // 2024-01-01 00:00:00 UTC plus the seconds, to the microsecond.
    return Date(std::chrono::seconds(1704067200)) +
           std::chrono::microseconds(static_cast<std::int64_t>(seconds * 1e6));
}

// ---------------------------------------------------------------------------

void LibraryTest::SetUp() {
    folder_ = std::make_unique<TemporaryFolder>();
    prompt_ = std::make_shared<SettablePhotoLibraryPrompt>(AuthorizationStatus::authorized, true);
    library_ = openLibrary();
    ASSERT_TRUE(library_);
}

void LibraryTest::TearDown() {
    closeLibrary();
    folder_.reset();
}

std::shared_ptr<PhotoLibrary> LibraryTest::openLibrary(PhotoLibrary::Options options) {
    options.rootPath = root();
    if (options.prompt.expired()) options.prompt = prompt_;
    PhotosError error;
    auto library = PhotoLibrary::open(std::move(options), &error);
    EXPECT_TRUE(library) << error.message;
    return library;
}

void LibraryTest::closeLibrary() {
    drain();
    library_.reset();
}

void LibraryTest::reopen() {
    closeLibrary();
    library_ = openLibrary();
}

AuthorizationStatus LibraryTest::grant(AccessLevel level) {
    std::optional<AuthorizationStatus> answer;
    library_->requestAuthorization(level, [&](AuthorizationStatus s) { answer = s; });
    drain();
    EXPECT_TRUE(answer.has_value());
    return answer.value_or(AuthorizationStatus::notDetermined);
}

std::string LibraryTest::addPhoto(std::optional<Date> date, std::optional<Bytes> bytes) {
    static const Bytes jpeg = makeJpeg(64, 48);
    std::string identifier;
    auto error = library_->performChangesAndWait([&](ChangeRequests& changes) {
        auto& request = changes.creationRequestForAsset();
        request.addResource(AssetResourceType::photo, bytes ? *bytes : jpeg);
        if (date) request.setCreationDate(*date);
        identifier = request.localIdentifier();
    });
    EXPECT_FALSE(error) << error->message;
    return identifier;
}

std::string LibraryTest::addVideo(std::optional<Date> date) {
    std::string identifier;
    auto error = library_->performChangesAndWait([&](ChangeRequests& changes) {
        auto& request = changes.creationRequestForAsset();
        request.addResource(AssetResourceType::video, makeMp4());
        request.setPixelSize(1920, 1080);
        if (date) request.setCreationDate(*date);
        identifier = request.localIdentifier();
    });
    EXPECT_FALSE(error) << error->message;
    return identifier;
}

AssetPtr LibraryTest::assetWithIdentifier(const std::string& identifier) {
    return library_->fetchAssets(std::vector<std::string>{identifier}).firstObject();
}

FetchResult<Asset> LibraryTest::userLibrary(const FetchOptions& options) {
    auto collections = library_->fetchAssetCollections(AssetCollectionType::smartAlbum,
                                                       AssetCollectionSubtype::smartAlbumUserLibrary);
    if (collections.empty()) return {};
    return library_->fetchAssets(*collections.firstObject(), options);
}

std::vector<std::string> LibraryTest::identifiers(const FetchResult<Asset>& result) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < result.count(); ++i) {
        auto asset = result.objectAt(i);
        out.push_back(asset ? asset->localIdentifier() : std::string("<gone>"));
    }
    return out;
}

} // namespace photos::test
