#pragma once
// What the mount table (/proc/self/mountinfo) says of the mount that holds a
// file: statfs gives one type number for every FUSE file system, the table
// names the driver.

#include <filesystem>
#include <string>
#include <string_view>

namespace foundation {

/// The type of the mount that holds the descriptor's file, as `mountinfo`
/// names it ("ext4", "vfat", "fuseblk", "fuse.exfat"): the last mount of the
/// file's device. Empty when the table cannot be read or lists no mount of it.
std::string mountType(int fd, const std::filesystem::path& mountinfo = "/proc/self/mountinfo");

/// Whether a mount of that type takes its files' modes from its options
/// (umask, dmask, fmask) rather than from chmod: FAT, exFAT and NTFS, by the
/// kernel's drivers or through FUSE (`fuseblk`, the exFAT and NTFS drivers'
/// own types).
bool modesSetByMountType(std::string_view type);

} // namespace foundation
