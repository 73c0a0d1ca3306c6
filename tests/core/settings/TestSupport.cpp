/*
 * Implements the scoped test helpers: each constructor puts a replacement in place, and the
 * destructor undoes it even when a test ends early.
 */
#include "tests/core/settings/TestSupport.h"

#include "platform/foundation/UserDefaults.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

TempConfigDir::TempConfigDir() {
    // mkdtemp replaces the six X characters in place with a unique suffix, so it needs a writable
    // buffer that ends with them.
    std::string pattern = (std::filesystem::temp_directory_path() / "vt-settings-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    reopen();
}

TempConfigDir::~TempConfigDir() {
    // Points the user defaults away from the folder before deleting it, so that they no longer
    // refer to a folder that is gone.
    foundation::UserDefaults::setConfigDirectoryForTesting({});
    std::error_code ignored;
    // The overload with an error code does not throw on a failed removal, which would be fatal in
    // a destructor.
    std::filesystem::remove_all(path_, ignored);
}

void TempConfigDir::reopen() const {
    foundation::UserDefaults::setConfigDirectoryForTesting(path_);
}

// Installing returns the scheduler that was active, and the destructor puts it back. Nested
// schedulers must therefore end in reverse order, as scoped objects do.
ScopedThreadedScheduler::ScopedThreadedScheduler(unsigned workers)
    : previous_(dispatch::Scheduler::install(std::make_shared<dispatch::ThreadedScheduler>(workers))) {}

ScopedThreadedScheduler::~ScopedThreadedScheduler() {
    dispatch::Scheduler::install(previous_);
}
