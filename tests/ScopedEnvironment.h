/*
 * Changes the process's environment for as long as an object lives: the constructor records each
 * variable's value just before changing it, and the destructor replays that record.
 */
#pragma once
// Environment variables set (or, with nullopt, unset) for one scope and put
// back as they were after it, last set first.

#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testenv {

class ScopedEnvironment {
public:
    using Vars = std::vector<std::pair<const char*, std::optional<std::string>>>;

    ScopedEnvironment(std::initializer_list<Vars::value_type> vars) : ScopedEnvironment(Vars(vars)) {}
    explicit ScopedEnvironment(const Vars& vars) {
        for (const auto& [name, value] : vars) {
            const char* old = std::getenv(name);
            // Copies both texts, since setenv or unsetenv may invalidate what getenv returned.
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            if (value)
                ::setenv(name, value->c_str(), 1);
            else
                ::unsetenv(name);
        }
    }
    ~ScopedEnvironment() {
        // Backwards, so that a name listed twice ends at its first saved value: with A unset,
        // setting 1 then 2 saves nullopt and 1, and undoing sets 1, then unsets A.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

} // namespace testenv
