/*
 * The code is printed as its number, the description unescaped between quotes.
 */
#include "platform/vision/VisionError.h"

namespace vision {

std::string toString(const VisionError& error) {
    return "Error Domain=vision Code=" + std::to_string(int(error.code)) + " \"" + error.description + "\"";
}

} // namespace vision
