#pragma once
// The interface's language for one test: "AppleLanguages" in the standard
// user defaults, and the main bundle made again to read it. Both are as they
// were once the object goes.

#include "platform/foundation/Bundle.h"
#include "platform/foundation/UserDefaults.h"

#include <optional>
#include <string>

namespace testlanguage {

class ScopedInterfaceLanguage {
public:
    ScopedInterfaceLanguage() : previous_(foundation::UserDefaults::standard().object("AppleLanguages")) {}
    explicit ScopedInterfaceLanguage(const std::string& code) : ScopedInterfaceLanguage() { use(code); }
    ~ScopedInterfaceLanguage() {
        auto& defaults = foundation::UserDefaults::standard();
        if (previous_)
            defaults.set("AppleLanguages", *previous_);
        else
            defaults.removeObject("AppleLanguages");
        foundation::Bundle::resetMain();
    }
    ScopedInterfaceLanguage(const ScopedInterfaceLanguage&) = delete;
    ScopedInterfaceLanguage& operator=(const ScopedInterfaceLanguage&) = delete;

    void use(const std::string& code) {
        foundation::UserDefaults::standard().set("AppleLanguages", foundation::Array{code});
        foundation::Bundle::resetMain();
    }

private:
    std::optional<foundation::Value> previous_;
};

} // namespace testlanguage
