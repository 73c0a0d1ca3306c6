/*
 * Puts one language in AppleLanguages for an object's lifetime and then restores the former value,
 * or removes the key if there was none, resetting the main bundle after each change.
 */
#include "SettingsTestSupport.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/UserDefaults.h"

ScopedLanguage::ScopedLanguage(const std::string& code) {
    auto& defaults = foundation::UserDefaults::standard();
    previous_ = defaults.object("AppleLanguages");
    defaults.set("AppleLanguages", foundation::Array{code});
    foundation::Bundle::resetMain();
}

ScopedLanguage::~ScopedLanguage() {
    auto& defaults = foundation::UserDefaults::standard();
    if (previous_)
        defaults.set("AppleLanguages", *previous_);
    else
        defaults.removeObject("AppleLanguages");
    foundation::Bundle::resetMain();
}
