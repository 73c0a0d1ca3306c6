#include "platform/foundation/MountTable.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace foundation {

std::string mountType(int fd, const std::filesystem::path& mountinfo) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return {};
    const std::string device = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    std::ifstream in(mountinfo);
    std::string line, type;
    // id parent major:minor root mount-point options [optional fields...] - type source super-options
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, numbers, field;
        if (!(fields >> id >> parent >> numbers) || numbers != device) continue;
        while (fields >> field && field != "-") {
        }
        if (field == "-" && fields >> field) type = field;
    }
    return type;
}

bool modesSetByMountType(std::string_view type) {
    static constexpr std::array<std::string_view, 5> kKernel = {"vfat", "msdos", "exfat", "ntfs", "ntfs3"};
    // FUSE: a driver on a block device mounts as fuseblk (ntfs-3g and
    // exfat-fuse do, their default mode 0777), as fuseblk.<its name> when it
    // gives one; on anything else as fuse.<its name>.
    static constexpr std::array<std::string_view, 5> kFuse = {"exfat", "exfat-fuse", "ntfs", "ntfs-3g",
                                                              "lowntfs-3g"};
    const auto in = [](const auto& list, std::string_view name) {
        return std::find(list.begin(), list.end(), name) != list.end();
    };
    if (in(kKernel, type) || type == "fuseblk" || type.starts_with("fuseblk.")) return true;
    return type.starts_with("fuse.") && in(kFuse, type.substr(5));
}

} // namespace foundation
