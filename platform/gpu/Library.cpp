/*
 * Keeps the registered functions in one process-wide map and hands out filtered copies of it as
 * Library objects. Registration and snapshots meet under the registry mutex, so a library already
 * handed out does not change when more functions are registered. The scoped test helpers raise
 * counters or add hidden names while they live, and a snapshot consults these when it is taken.
 */
#include "platform/gpu/Library.h"

#include "platform/gpu/internal/TestState.h"
#include "platform/gpu/Testing.h"

#include <mutex>

namespace gpu {

namespace internal {
// Counters rather than flags, so that scopes may nest or overlap: the condition holds until the
// last one ends.
std::atomic<int> noDeviceCount{0};
std::atomic<int> noDefaultLibraryCount{0};
std::atomic<int> commandBufferFailureCount{0};

namespace {
std::mutex& hiddenMutex() {
    static std::mutex m;
    return m;
}
// A multiset, so a name hidden by two scopes stays hidden until both have ended.
std::multiset<std::string>& hiddenNames() {
    static std::multiset<std::string> names;
    return names;
}
} // namespace

void hideFunctions(const std::string& name) {
    std::lock_guard lock(hiddenMutex());
    hiddenNames().insert(name);
}

void unhideFunction(const std::string& name) {
    std::lock_guard lock(hiddenMutex());
    auto it = hiddenNames().find(name);
    // Erasing by iterator removes one entry; erasing by name would also drop those of other
    // scopes.
    if (it != hiddenNames().end()) hiddenNames().erase(it);
}

bool isFunctionHidden(const std::string& name) {
    std::lock_guard lock(hiddenMutex());
    return hiddenNames().count(name) > 0;
}
} // namespace internal

namespace {
std::mutex& registryMutex() {
    static std::mutex m;
    return m;
}
// Function-local, so the map is constructed on first use even when a static initialiser elsewhere
// registers a function.
std::map<std::string, FunctionPtr>& registry() {
    static std::map<std::string, FunctionPtr> functions;
    return functions;
}
} // namespace

FunctionPtr Library::makeFunction(const std::string& name) const {
    auto it = functions_.find(name);
    return it == functions_.end() ? nullptr : it->second;
}

std::vector<std::string> Library::functionNames() const {
    std::vector<std::string> names;
    // The map is ordered, so the names come out sorted.
    for (const auto& [name, f] : functions_)
        names.push_back(name);
    return names;
}

void registerDefaultLibraryFunction(FunctionPtr function) {
    if (!function) return;
    std::lock_guard lock(registryMutex());
    // std::move is only a cast here: name() is read before the assignment empties the pointer.
    registry()[function->name()] = std::move(function);
}

LibraryPtr defaultLibrarySnapshot() {
    if (internal::noDefaultLibraryCount.load() > 0) return nullptr;
    std::map<std::string, FunctionPtr> functions;
    {
        // The lock covers only the copy. Filtering follows after its release, so the registry and
        // hidden-name mutexes are never held together.
        std::lock_guard lock(registryMutex());
        functions = registry();
    }
    for (auto it = functions.begin(); it != functions.end();) {
        if (internal::isFunctionHidden(it->first))
            it = functions.erase(it);
        else
            ++it;
    }
    if (functions.empty()) return nullptr;
    return std::make_shared<Library>(std::move(functions));
}

namespace testing {

ScopedNoDevice::ScopedNoDevice() {
    ++internal::noDeviceCount;
}
ScopedNoDevice::~ScopedNoDevice() {
    --internal::noDeviceCount;
}

ScopedHiddenFunctions::ScopedHiddenFunctions(std::vector<std::string> names) : names_(std::move(names)) {
    for (const auto& n : names_)
        internal::hideFunctions(n);
}
ScopedHiddenFunctions::~ScopedHiddenFunctions() {
    for (const auto& n : names_)
        internal::unhideFunction(n);
}

ScopedNoDefaultLibrary::ScopedNoDefaultLibrary() {
    ++internal::noDefaultLibraryCount;
}
ScopedNoDefaultLibrary::~ScopedNoDefaultLibrary() {
    --internal::noDefaultLibraryCount;
}

ScopedCommandBufferFailure::ScopedCommandBufferFailure() {
    ++internal::commandBufferFailureCount;
}
ScopedCommandBufferFailure::~ScopedCommandBufferFailure() {
    --internal::commandBufferFailureCount;
}

} // namespace testing

} // namespace gpu
