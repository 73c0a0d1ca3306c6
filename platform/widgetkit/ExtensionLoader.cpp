#include "platform/widgetkit/ExtensionLoader.h"

#include "platform/foundation/PropertyList.h"
#include "platform/foundation/SafeFile.h"
#include "platform/widgetkit/Extension.h"

#include <dlfcn.h>

namespace widgetkit {

namespace fs = std::filesystem;

namespace {

// The oldest platform the extension runs on, from its Info.plist: nothing
// when the file or the key is absent; an error when the file cannot be read
// or the value is no version. Read before the plug-in is opened, so that an
// extension that cannot run here runs none of its code.
std::variant<std::optional<OSVersion>, std::string> minimumPlatform(const fs::path& info) {
    foundation::Data bytes;
    std::string error;
    const auto read = foundation::readRegularFile(info, foundation::maxPlistFileSize, bytes, &error);
    if (read == foundation::SafeReadResult::missing) return std::optional<OSVersion>();
    if (read != foundation::SafeReadResult::ok) return "Info.plist cannot be read (" + error + ")";
    const auto plist = foundation::parsePlist(bytes, &error);
    if (!plist || !plist->ifDictionary())
        return "Info.plist cannot be read (" +
               (plist ? std::string("the top level is not a dictionary") : error) + ")";
    const foundation::Value* value = plist->find(std::string(minimumPlatformKey));
    if (!value) return std::optional<OSVersion>();
    const std::string* text = value->ifString();
    auto version = text ? OSVersion::parse(*text) : std::nullopt;
    if (!version) return std::string("Info.plist: ") + minimumPlatformKey + " is not a version";
    return version;
}

} // namespace

std::variant<LoadedExtension, std::string> loadExtension(const fs::path& given, OSVersion platform) {
    std::error_code ec;
    fs::path folder = given;
    if (!fs::exists(folder / (std::string(extensionFolderName) + ".so"), ec) &&
        fs::is_directory(given / extensionFolderName, ec))
        folder = given / extensionFolderName;
    const fs::path library = folder / (std::string(extensionFolderName) + ".so");
    const std::string where = folder.string() + ": ";
    if (!fs::is_directory(folder, ec)) return where + "no such folder";
    if (!fs::is_regular_file(library, ec)) return where + "no " + library.filename().string();
    const auto minimum = minimumPlatform(folder / "Info.plist");
    if (auto* error = std::get_if<std::string>(&minimum)) return where + *error;
    if (const auto& from = std::get<std::optional<OSVersion>>(minimum); from && platform < *from)
        return where + "runs from " + from->toString() + " on, the platform is " + platform.toString();

    // The plug-in stays loaded for the life of the process.
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle) {
        const char* error = ::dlerror();
        return where + "not a loadable shared library (" + (error ? error : "unknown error") + ")";
    }
    auto entry = reinterpret_cast<ExtensionMainFunction>(::dlsym(handle, WIDGETKIT_EXTENSION_ENTRY_NAME));
    if (!entry) return where + "no entry " WIDGETKIT_EXTENSION_ENTRY_NAME;

    Platform::setVersion(platform);
    const std::string folderText = folder.string();
    HostContext context;
    context.extensionFolder = folderText.c_str();
    context.platformVersion = platform;
    WidgetBundle* bundle = entry(&context);
    if (!bundle)
        return where + "built for another interface version (the host has " +
               std::to_string(extensionInterfaceVersion) + ")";
    LoadedExtension loaded;
    loaded.folder = folder;
    loaded.resources = folder / "Resources";
    loaded.bundle.reset(bundle);
    return loaded;
}

} // namespace widgetkit
