#include "platform/widgetkit/ExtensionLoader.h"

#include "platform/widgetkit/Extension.h"

#include <dlfcn.h>
#include <fstream>
#include <sstream>

namespace widgetkit {

namespace fs = std::filesystem;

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
