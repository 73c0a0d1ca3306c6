#pragma once
// A shader library: functions looked up by name. The application's own
// library (the default library) is filled by the application registering
// its functions at start; Device::makeDefaultLibrary hands out a snapshot.

#include "platform/gpu/Function.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace gpu {

class Library {
public:
    explicit Library(std::map<std::string, FunctionPtr> functions) : functions_(std::move(functions)) {}

    /// The function of that name, or null when the library has none.
    FunctionPtr makeFunction(const std::string& name) const;
    std::vector<std::string> functionNames() const;

private:
    std::map<std::string, FunctionPtr> functions_;
};

using LibraryPtr = std::shared_ptr<Library>;

/// Adds (or replaces) a function of the application's default library.
void registerDefaultLibraryFunction(FunctionPtr function);
/// The registered functions, less those a test hides; null when there are none
/// or a test removed the library.
LibraryPtr defaultLibrarySnapshot();

} // namespace gpu
