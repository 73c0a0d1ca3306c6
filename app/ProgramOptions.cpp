/*
 * Turns the command line into options or a one-line refusal, and holds the help text. The parser
 * walks the arguments once, left to right, and stops at the first one it cannot accept, so a
 * result carries either options or an error. Values are stored as text: whether a device, picture
 * or path exists is not checked here.
 */
#include "app/ProgramOptions.h"

#include <cctype>

namespace {

bool looksLikeURL(const std::string& text) {
    const auto colon = text.find("://");
    if (colon == std::string::npos || colon == 0) return false;
    for (std::size_t i = 0; i < colon; ++i) {
        const char c = text[i];
        // The cast matters: isalnum is undefined for a negative char, which a UTF-8 byte can be.
        const bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
        if (!ok || (i == 0 && !std::isalpha(static_cast<unsigned char>(c)))) return false;
    }
    return true;
}

} // namespace

ParsedOptions ProgramOptions::parse(const std::vector<std::string>& arguments) {
    ProgramOptions options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        std::optional<std::string>* target = nullptr;
        std::string name = a;
        std::optional<std::string> inlineValue;
        // Only "--" arguments are split, so a URL with '=' in it stays whole. The first '='
        // splits: "--scene=a=b" gives the value "a=b".
        if (a.rfind("--", 0) == 0) {
            if (const auto eq = a.find('='); eq != std::string::npos) {
                name = a.substr(0, eq);
                inlineValue = a.substr(eq + 1);
            }
        }
        if (name == "--device")
            target = &options.device;
        else if (name == "--scene")
            target = &options.scene;
        else if (name == "--screenshot")
            target = &options.screenshot;
        if (target) {
            // Without '=', the next argument is the value whatever it looks like: "--device
            // --help" names a device "--help". A repeated option keeps its last value.
            if (inlineValue) {
                *target = *inlineValue;
            } else if (i + 1 < arguments.size()) {
                *target = arguments[++i];
            } else {
                return {std::nullopt, name + " needs a value"};
            }
            // Catches "--device=" as well as an empty next argument.
            if ((*target)->empty()) return {std::nullopt, name + " needs a value"};
            continue;
        }
        // Flags are compared with the whole argument, so "--help=x" ends as an unknown option.
        if (a == "--quit-after-first-frame") {
            options.quitAfterFirstFrame = true;
        } else if (a == "--intents") {
            options.listIntents = true;
        } else if (a == "--help" || a == "-h") {
            options.help = true;
        } else if (a.rfind("-", 0) == 0) {
            return {std::nullopt, "unknown option " + a};
        } else if (!looksLikeURL(a)) {
            return {std::nullopt, "not a URL: " + a};
        } else if (options.url) {
            return {std::nullopt, "one URL at most"};
        } else {
            options.url = a;
        }
    }
    return {options, {}};
}

std::string ProgramOptions::usage() {
    return "usage: vantorelle [--device NAME|PATH] [--scene IMAGE[,DEPTH]] [--screenshot PATH]\n"
           "                  [--quit-after-first-frame] [--intents] [URL]\n"
           "  --device NAME|PATH      the phone or pad to be (resources/devices/NAME.json)\n"
           "  --scene IMAGE[,DEPTH]   what the cameras look at; DEPTH is a grey PNG (16-bit:\n"
           "                          millimetres, 8-bit: 255 near); without it the picture's\n"
           "                          centre, an ellipse half its width and height across, is a\n"
           "                          subject at 1.2 m before a plane at 5 m; a landscape\n"
           "                          picture's top lies on the sensor's top edge, so it shows\n"
           "                          on its side until the device is turned a quarter\n"
           "  --screenshot PATH       write a PNG of the window once the viewfinder shows\n"
           "  --quit-after-first-frame  quit once the first viewfinder frame is painted\n"
           "  --intents               print the app intents the program contains\n"
           "  URL                     vantorelle://mode.photo or vantorelle://mode.selfie\n"
           "Keys: Volume Up/Down or +/- press the shutter; arrow keys tilt and turn the device.\n";
}
